#pragma once
// What the benchmarks share: the conversion job they all time (the same work as the FFmpeg
// command line beside them) and a free pair of loopback ports for a server of their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/Value.h"

namespace bench {

using platform::Value;

// A port the kernel hands out as free; the one above it must be free as well, since the server
// listens on base + 1 and would announce its end on base (where nobody listens).
inline int freePortBase() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        ::close(fd);
        const int base = bound ? ntohs(address.sin_port) : 0;
        if (base > 0 && base + 1 <= 65535 && !PortAllocator::serverOnPort(base) &&
            !PortAllocator::serverOnPort(base + 1))
            return base;
    }
    return 0;
}

// What a benchmark that talks to servers does first: ignores SIGPIPE, registers the protocol's
// classes and finds a free port pair. Answers the base port, or 0 after saying on standard error
// that there is none.
inline int prepareToTalkToServers() {
    ::signal(SIGPIPE, SIG_IGN);
    registerProtocolArchivableClasses();
    const int base = freePortBase();
    if (base == 0) std::fprintf(stderr, "no free port\n");
    return base;
}

inline Value effect(const char* name, Value::Dictionary attributes) {
    return Value(Value::Dictionary{{"effect", Value(name)}, {"attributes", Value(std::move(attributes))}});
}

inline Value effectChain() {
    Value::Array stack{
        effect("CIGaussianBlur", {{"inputRadius", Value(10.0)}}),
        effect("CIColorControls",
               {{"inputContrast", Value(1.1)}, {"inputBrightness", Value(0.0)}, {"inputSaturation", Value(1.0)}}),
        effect("CIVignette", {{"inputIntensity", Value(1.0)}, {"inputRadius", Value(1.0)}})};
    return Value(Value::Dictionary{{"stack", Value(std::move(stack))}});
}

// The video quality and the sound's rate: the benchmark's own (Normal, 48 kHz) or the factory
// "H264" preset's (High, 44.1 kHz).
struct JobSettings {
    int quality = 512;
    double sampleRate = 48000;
};
inline JobSettings factoryH264Settings() {
    return {768, 44100};
}

inline std::shared_ptr<ExportParameters> benchJob(const std::string& identifier, const std::string& source,
                                                  const std::string& destination, const std::string& temporary,
                                                  int keyFrames, bool effects, bool wholeMovie = false,
                                                  JobSettings settings = {}) {
    auto p = std::make_shared<ExportParameters>();
    p->setIdentifier(identifier);
    p->setSourceMovieFilename(source);
    p->setDestinationMovieFilename(destination);
    p->setTemporaryFileLocation(temporary);
    VideoCompressionSettings video;
    video.codecType = fourCharCode("avc1");
    video.spatialQuality = static_cast<std::uint32_t>(settings.quality);
    video.temporalQuality = static_cast<std::uint32_t>(settings.quality);
    video.frameRate = 30;
    video.keyFrameRate = keyFrames;
    p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
    SoundCompressionSettings sound;
    sound.format = fourCharCode("aac ");
    sound.sampleRate = settings.sampleRate;
    sound.channels = 2;
    p->setAudioSettings(std::make_shared<SavedSettings>(soundSettingsContainer(sound)->asData()));
    p->setFrameRate(30);
    p->setNewScale(platform::Size(640, 360));
    if (effects) p->setEffectStack(effectChain());
    p->setUseConvertMovieToDataRef(wholeMovie);
    return p;
}

}  // namespace bench
