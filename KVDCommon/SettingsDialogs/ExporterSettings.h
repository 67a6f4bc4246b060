#pragma once
// A movie exporter's own settings, as its one generic dialog edits them: the video codec and
// sound format among those its muxer takes, and a few allow-listed encoder and muxer options.
// Stored as a settings container in the exporter settings layout: the standard video atoms
// ('sptl', 'tprl', 'drat', 'mpes') and 'envi' when the video is exported, the standard sound
// atoms ('ssct', 'ssrt', 'ssss', 'sscc') and 'enso' when the sound is, and under 'xopt' one
// child per option whose type is the option's code and whose data is its value as text.
//
// Threads: plain values and functions; no shared state.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "media/ComponentRegistry.h"

// One option the generic dialog offers: shown only for the encoders or muxers it names.
struct ExporterOption {
    const char* key;                    // the FFmpeg option name ("preset", "tune", "profile", "movflags")
    const char* atomType;               // its atom under 'xopt'
    const char* label;                  // the strings-table key of its caption
    std::vector<std::string> values;    // the allowed values; "" (the encoder's default) is always allowed
    std::vector<std::string> encoders;  // applies to these video encoders ...
    std::vector<std::string> muxers;    // ... or to these muxers
};

// The whole allow-list.
const std::vector<ExporterOption>& exporterOptions();
// The options that apply to this exporter with this video codec (registry order of the list).
std::vector<const ExporterOption*> exporterOptionsFor(const platform::media::ComponentRegistry& registry,
                                                      const platform::media::RegisteredComponent& exporter,
                                                      OSType videoCodec);

struct ExporterSettings {
    bool exportVideo = true;
    VideoCompressionSettings video;
    bool exportSound = true;
    SoundCompressionSettings sound;
    std::map<std::string, std::string> options;  // option key -> allowed value

    bool operator==(const ExporterSettings&) const = default;
};

// An exporter's starting settings: H.264 and AAC when its muxer takes them, else its first codecs.
ExporterSettings defaultExporterSettings(const platform::media::RegisteredComponent& exporter);

std::shared_ptr<QTCocoaAtomContainer> exporterSettingsContainer(const ExporterSettings& settings);
// `settings` with what the container holds, checked against the exporter: a codec its muxer does
// not take raises QTAtomSettingsException with status -8961; an option not in the allow-list, or
// a value not allowed, with -50.
ExporterSettings readExporterSettings(QTCocoaAtomContainer& container,
                                      const platform::media::RegisteredComponent& exporter, ExporterSettings settings);
