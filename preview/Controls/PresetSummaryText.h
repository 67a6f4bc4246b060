#pragma once
// The two lines of the preset summary as pure functions of what they read from the preset, its
// summary dictionary and the shown recording, so that the wording can be checked by tables.
// The speed change's resulting duration is shown only for a factor above 0 (and a recording of
// known duration): a factor of 0 or below has no duration to divide into.
//
// Threads: any (no widgets); the localised texts come from the main bundle.

#include <map>
#include <optional>
#include <string>

#include "foundation/Time.h"
#include "foundation/Value.h"

class CompressionPreset;
class VideoRecording;

struct PresetSummaryInputs {
    enum class Treatment { Recompress, Copy, Remove };
    Treatment video = Treatment::Recompress;
    Treatment audio = Treatment::Recompress;
    std::string codecName;                 // the preset's video compressor
    std::optional<std::string> frameRate;  // the text of getFPSForPreset, none without one
    platform::Value::Dictionary summary;
    bool changeMovieRate = false;
    double changeMovieRateValue = 1.0;
    std::optional<platform::Time> recordingLength;
    std::map<std::string, std::string> formatNames;  // audio format code text -> name

    static PresetSummaryInputs from(const CompressionPreset& preset, VideoRecording* recording);
};

namespace preset_summary {

// getFPSForPreset: the recording's own rate when the preset follows it, else "%2.2f" of the
// summary's frame rate; none when there is neither.
std::optional<std::string> frameRateText(bool followsSource, VideoRecording* recording,
                                         const platform::Value::Dictionary& summary);
// getChangedMovieDuration: the length divided by the factor (cut to a whole value) as "hh:mm:ss";
// none for a factor of 0 or below or an unknown length.
std::optional<std::string> changedMovieDuration(const PresetSummaryInputs& inputs);
std::string videoLine(const PresetSummaryInputs& inputs);
std::string audioLine(const PresetSummaryInputs& inputs);

}  // namespace preset_summary
