/*
 * Turns a preset and an optional recording into the two text lines of the summary.
 * PresetSummaryInputs::from gathers what is needed from the live objects first; videoLine and
 * audioLine then work from that struct, pick their branch by treatment and add a part for each
 * summary entry that is present. The speed change goes at the end of the audio line whatever the
 * audio treatment, with its duration worked out by changedMovieDuration.
 */
#include "Controls/PresetSummaryText.h"

#include <cmath>

#include "CompressionPreset.h"
#include "SettingsDialogs/AudioSettings.h"
#include "VideoRecording.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"

namespace {

std::string localized(std::string_view key, std::string_view text) {
    return platform::Bundle::mainBundle().localizedString(key, text);
}

// A missing entry and a null one both count as absent, so callers have one pointer to test. The
// pointer leads into the dictionary and is good only as long as that entry exists.
const platform::Value* find(const platform::Value::Dictionary& summary, const char* key) {
    const auto it = summary.find(key);
    if (it == summary.end() || it->second.isNull()) return nullptr;
    return &it->second;
}

// The separator is added only after earlier text, so a line without a codec name begins with the
// sample rate and not with a comma.
void appendPart(std::string& line, const std::string& part) {
    if (!line.empty()) line += ", ";
    line += part;
}

// The format must hold exactly one conversion for a double. snprintf cuts the text at 63
// characters, so a huge value is shortened and cannot overrun the buffer.
std::string printf2(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The localised ", %2.2f times faster, %@" with its two places filled in by substitution (the
// table's text is never used as a printf format); a table text without both places is ignored.
// Without a duration the text ends after the factor.
std::string changeRateText(double factor, const std::optional<std::string>& duration) {
    constexpr std::string_view kDefault = ", %2.2f times faster, %@";
    std::string format = localized("change rate", kDefault);
    if (format.find("%2.2f") == std::string::npos || format.find("%@") == std::string::npos) {
        format = std::string(kDefault);
    }
    const auto at = format.find("%@");
    if (duration) {
        format.replace(at, 2, *duration);
    } else {
        // The separator before the duration's place goes with it: the default text with a factor
        // of 2 becomes ", 2.00 times faster".
        const auto cut = format.rfind(", ", at);
        const auto from = cut == std::string::npos ? at : cut;
        format.erase(from, at + 2 - from);
    }
    format.replace(format.find("%2.2f"), 5, printf2("%2.2f", factor));
    return format;
}

}  // namespace

PresetSummaryInputs PresetSummaryInputs::from(const CompressionPreset& preset, VideoRecording* recording) {
    using T = PresetSummaryInputs::Treatment;
    PresetSummaryInputs inputs;
    // Recompressing is tested first and wins over copying; a preset that does neither drops the
    // track.
    inputs.video = preset.recompressingVideo() ? T::Recompress : preset.copyingVideo() ? T::Copy : T::Remove;
    inputs.audio = preset.recompressingAudio() ? T::Recompress : preset.copyingAudio() ? T::Copy : T::Remove;
    inputs.codecName = preset.videoCompressor().value_or("");
    inputs.summary = preset.summary();
    inputs.frameRate = preset_summary::frameRateText(preset.valueForKey("followFrameRateOfSourceMovie").boolValue(),
                                                     recording, inputs.summary);
    inputs.changeMovieRate = preset.valueForKey("changeMovieRate").boolValue();
    inputs.changeMovieRateValue = preset.changeMovieRateValue();
    if (recording) inputs.recordingLength = recording->length();
    // Names are looked up by audioLine only for recompressed audio, so the other treatments leave
    // the map empty.
    if (inputs.audio == T::Recompress) inputs.formatNames = AudioSettings::availableFormatNames();
    return inputs;
}

namespace preset_summary {

std::optional<std::string> frameRateText(bool followsSource, VideoRecording* recording,
                                         const platform::Value::Dictionary& summary) {
    // The recording's answer is final here, and the summary is not consulted after it. A preset
    // that follows the source with no recording shown falls through to the summary's rate.
    if (followsSource && recording) return recording->videoFPS();
    if (const auto* rate = find(summary, "videoFrameRate"); rate && rate->isNumber()) {
        return printf2("%2.2f", rate->doubleValue());
    }
    return std::nullopt;
}

std::optional<std::string> changedMovieDuration(const PresetSummaryInputs& inputs) {
    // Time is value over scale, so a scale of 0 or below gives no usable length.
    if (!inputs.recordingLength || inputs.recordingLength->scale <= 0) return std::nullopt;
    platform::Time length = *inputs.recordingLength;
    if (inputs.changeMovieRate) {
        const double factor = inputs.changeMovieRateValue;
        // Written as a negated comparison so that NaN is refused along with 0 and negative
        // factors.
        if (!(factor > 0) || !std::isfinite(factor)) return std::nullopt;
        // Only the value is divided and the scale stays: 1000 in scale 600 at a factor of 3
        // becomes 333, still in scale 600.
        length.value = static_cast<std::int64_t>(std::trunc(static_cast<double>(length.value) / factor));
    }
    return VideoRecording::formatQTTimeAsHMS(length);
}

std::string videoLine(const PresetSummaryInputs& inputs) {
    using T = PresetSummaryInputs::Treatment;
    std::string line;
    if (inputs.video == T::Recompress) {
        line = inputs.codecName;
        // An empty rate text is treated like none, so no bare unit appears.
        if (inputs.frameRate && !inputs.frameRate->empty()) {
            line += ", " + *inputs.frameRate + " " + localized("fps", "fps");
        }
        // Being present is enough for the mark; the value is not read.
        if (find(inputs.summary, "videoMultipass")) line += " (MP)";
        // A rate of 0 or below leaves this part out; 24 adds ", KF every 24" in the default
        // wording.
        if (const auto* key = find(inputs.summary, "videoKeyFrameRate"); key && key->doubleValue() > 0) {
            line += ", " + localized("key frame every", "KF every") + " " + printf2("%2.0f", key->doubleValue());
        }
        if (const auto* quality = find(inputs.summary, "videoQuality")) line += ", " + quality->description();
        if (const auto* rate = find(inputs.summary, "videoDataRate")) {
            line += ", " + rate->description() + " " + localized("kbps", "kb/s");
        }
    } else if (inputs.video == T::Copy) {
        line += localized("copy video", "Video will be copied from source");
    } else {
        line += localized("remove video", "No video tracks");
    }
    return line;
}

std::string audioLine(const PresetSummaryInputs& inputs) {
    using T = PresetSummaryInputs::Treatment;
    std::string line;
    if (inputs.audio == T::Recompress) {
        if (const auto* codec = find(inputs.summary, "audioCodecType"); codec && codec->isString()) {
            const auto name = inputs.formatNames.find(codec->stringValue());
            // A code with no known name leaves the line empty, and the parts below then start it.
            if (name != inputs.formatNames.end()) line = name->second;
        }
        if (const auto* rate = find(inputs.summary, "audioSampleRate")) appendPart(line, rate->description() + " Khz");
        if (const auto* channels = find(inputs.summary, "audioChannelCount")) {
            appendPart(line, channels->description() + " channel" + (channels->doubleValue() > 1 ? "s" : ""));
        }
    } else if (inputs.audio == T::Copy) {
        line += localized("copy qudio", "Audio will be copied from source");
    } else {
        line += localized("remove audio", "No audio tracks");
    }
    // A factor of exactly 1 changes nothing and is left out. NaN passes the first comparison but
    // fails the one with 0. The appended text brings its own leading comma.
    if (inputs.changeMovieRate && inputs.changeMovieRateValue != 1.0 && inputs.changeMovieRateValue > 0) {
        line += changeRateText(inputs.changeMovieRateValue, changedMovieDuration(inputs));
    }
    return line;
}

}  // namespace preset_summary
