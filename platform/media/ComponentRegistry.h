#pragma once
// The registry of components: what this FFmpeg build can really do, in the movie toolbox's
// terms. Each entry has a type, subtype and manufacturer code, a name, an information text,
// flags and a version, like a registered QuickTime component:
//   'imco' image compressors: one per video codec whose encoder opened at registration time;
//   'aenc' sound encoders: one per sound format whose encoder opened;
//   'scdi' the two standard compression settings components ('imag' video, 'audi' sound),
//          present when there is at least one compressor of their kind;
//   'spit' movie exporters: FFmpeg muxers that take at least one registered codec, each with
//          its file extension and whether it writes a folder of files (an image sequence).
// So "installed" is true: nothing is listed that the encoder or the muxer of this build lacks.
//
// Threads: `shared()` probes once (std::call_once) and is read-only afterwards, from any
// thread. A registry made from a given list (tests) is immutable after construction.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/FourCharCode.h"

namespace platform::media {

inline constexpr FourCharCode kMovieExportType = fourCC("spit");
inline constexpr FourCharCode kStandardCompressionType = fourCC("scdi");
inline constexpr FourCharCode kStandardCompressionSubTypeImage = fourCC("imag");
inline constexpr FourCharCode kStandardCompressionSubTypeAudio = fourCC("audi");
inline constexpr FourCharCode kImageCompressorType = fourCC("imco");
inline constexpr FourCharCode kSoundEncoderType = fourCC("aenc");
inline constexpr FourCharCode kAppleManufacturer = fourCC("appl");
// The plain movie exporter ('spit' / 'MooV' / 'appl').
inline constexpr FourCharCode kQuickTimeMovieSubType = fourCC("MooV");

// Component flags (the movie-export ones keep QuickTime's bit values).
inline constexpr std::uint32_t kCanMovieExportFiles = 1u << 4;
inline constexpr std::uint32_t kCanMovieExportFromProcedures = 1u << 7;

struct RegisteredComponent {
    FourCharCode type = 0;
    FourCharCode subType = 0;
    FourCharCode manufacturer = 0;
    std::uint32_t flags = 0;
    std::string name;
    std::string info;
    std::uint32_t version = 0;  // major in the high 16 bits, minor in the low 16

    // Compressors and sound encoders: the FFmpeg encoder, the pixel or sample format it is
    // fed, its private options, and the only frame sizes it takes (empty: any even size).
    std::string encoder;
    std::string inputFormat;
    std::vector<std::pair<std::string, std::string>> encoderOptions;
    std::vector<std::pair<int, int>> frameSizes;
    int fixedSampleRate = 0;  // sound encoders limited to one rate and channel count; 0 = any
    int fixedChannels = 0;

    // Movie exporters.
    std::string muxer;
    std::string fileExtension;  // without the dot
    bool writesFolder = false;
    std::vector<FourCharCode> videoCodecs;  // subtypes of registered compressors the muxer takes
    std::vector<FourCharCode> soundCodecs;  // subtypes of registered sound encoders it takes
};

// A search: zero codes match anything; `flags` must equal the component's flags under `flagsMask`.
struct ComponentDescription {
    FourCharCode type = 0;
    FourCharCode subType = 0;
    FourCharCode manufacturer = 0;
    std::uint32_t flags = 0;
    std::uint32_t flagsMask = 0;

    bool matches(const RegisteredComponent& component) const;
};

class ComponentRegistry {
public:
    // The components of this build, probed at first call.
    static const ComponentRegistry& shared();
    // Probes the encoders and muxers of this build (opening each candidate encoder once).
    static std::vector<RegisteredComponent> probeThisBuild();

    explicit ComponentRegistry(std::vector<RegisteredComponent> components);
    ComponentRegistry(const ComponentRegistry&) = delete;
    ComponentRegistry& operator=(const ComponentRegistry&) = delete;

    // In registration order; element addresses are stable for the registry's life.
    const std::vector<RegisteredComponent>& components() const { return components_; }
    std::vector<const RegisteredComponent*> find(const ComponentDescription& description) const;
    // The first match after `previous` (null: from the start), or null.
    const RegisteredComponent* findNext(const ComponentDescription& description,
                                        const RegisteredComponent* previous) const;

    // The image compressor of a codec type, or null.
    const RegisteredComponent* imageCompressor(FourCharCode codecType) const;
    // The name of the compressor whose subtype or manufacturer is `code`; empty when none.
    std::string compressorName(FourCharCode code) const;

private:
    std::vector<RegisteredComponent> components_;
};

}  // namespace platform::media
