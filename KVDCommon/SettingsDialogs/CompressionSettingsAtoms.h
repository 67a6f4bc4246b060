#pragma once
// The standard compression settings as atoms of a settings container, in the byte layout the
// preset summary reads (all numbers big-endian):
//   'sptl' 14 bytes: codec type, codec component (0 = any), depth (16-bit), spatial quality
//   'tprl' 12 bytes: temporal quality, frame rate (unsigned 16.16), key-frame rate (signed)
//   'drat' 16 bytes: data rate (bytes per second), frame duration, min spatial and temporal quality
//   'mpes'  2 bytes: multipass flag, maximum passes
//   'ssct'  4 bytes: the sound format code; 'ssrt' 4 bytes: sample rate (unsigned 16.16);
//   'ssss'  2 bytes: bits per sample; 'sscc' 2 bytes: channels
// The atoms are children of the root. Reading looks for them anywhere below the root, keeps
// the given value for an atom that is missing, and raises QTAtomSettingsException (status -50)
// for one that is too short.
//
// Threads: plain values and functions; no shared state.

#include <cstdint>
#include <memory>

#include "KVDCommonTiger/StringAdditions.h"
#include "QuickTime/AtomContainer.h"

struct VideoCompressionSettings {
    OSType codecType = 0;
    std::uint32_t codec = 0;  // a particular codec component; 0 lets the type choose
    std::int16_t depth = 24;
    std::uint32_t spatialQuality = 512;
    std::uint32_t temporalQuality = 512;
    double frameRate = 0;           // frames per second; 0 keeps the source's
    std::int32_t keyFrameRate = 0;  // frames between key frames; 0 for none forced
    std::uint32_t dataRate = 0;     // bytes per second; 0 for no limit
    std::uint32_t frameDuration = 0;
    std::uint32_t minSpatialQuality = 0;
    std::uint32_t minTemporalQuality = 0;
    bool multipass = false;
    std::uint8_t maxPasses = 0;

    bool operator==(const VideoCompressionSettings&) const = default;
};

struct SoundCompressionSettings {
    OSType format = 0;  // 'lpcm', 'aac ', ...
    double sampleRate = 44100;
    std::uint16_t sampleSize = 16;
    std::uint16_t channels = 2;

    bool operator==(const SoundCompressionSettings&) const = default;
};

// The platform's audio stream description (40 bytes in its own layout).
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

std::shared_ptr<QTCocoaAtomContainer> videoSettingsContainer(const VideoCompressionSettings& settings);
std::shared_ptr<QTCocoaAtomContainer> soundSettingsContainer(const SoundCompressionSettings& settings);
// `settings` with the values of the atoms the container has.
VideoCompressionSettings readVideoSettings(QTCocoaAtomContainer& container, VideoCompressionSettings settings = {});
SoundCompressionSettings readSoundSettings(QTCocoaAtomContainer& container, SoundCompressionSettings settings = {});
