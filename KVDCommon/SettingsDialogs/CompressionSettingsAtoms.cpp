#include "SettingsDialogs/CompressionSettingsAtoms.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "QuickTime/FourCharCode.h"

namespace {

constexpr OSStatus kParamErr = -50;

class Writer {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void fixed(double v) { u32(static_cast<std::uint32_t>(std::llround(std::clamp(v, 0.0, 65535.0) * 65536.0))); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    Reader(platform::Value::Data data, std::size_t need, OSType type) : data_(std::move(data)) {
        if (data_.size() < need)
            ErrorException::raise(QTAtomSettingsException, kParamErr, "Settings atom %@ holds %d bytes, needs %d",
                                  printableOSType(type), static_cast<int>(data_.size()), static_cast<int>(need));
    }
    std::uint8_t u8() { return data_[at_++]; }
    std::uint16_t u16() {
        const auto hi = u8();
        return static_cast<std::uint16_t>(hi << 8 | u8());
    }
    std::uint32_t u32() {
        const std::uint32_t hi = u16();
        return hi << 16 | u16();
    }
    double fixed() { return u32() / 65536.0; }
    bool has(std::size_t bytes) const { return data_.size() - at_ >= bytes; }

private:
    platform::Value::Data data_;
    std::size_t at_ = 0;
};

void add(QTCocoaAtom root, const char (&type)[5], const Writer& w) {
    root.addChildType(fourCharCode(type)).setData(w.bytes());
}

// The reader of an atom when the container has one.
std::optional<Reader> atom(QTCocoaAtomContainer& container, const char (&type)[5], std::size_t need) {
    const auto found = container.root().findDescendantOfType(fourCharCode(type), Die::No);
    if (!found) return std::nullopt;
    return Reader(found->getData(), need, fourCharCode(type));
}

}  // namespace

std::shared_ptr<QTCocoaAtomContainer> videoSettingsContainer(const VideoCompressionSettings& s) {
    auto container = QTCocoaAtomContainer::create();
    const auto root = container->root();
    Writer spatial;
    spatial.u32(s.codecType);
    spatial.u32(s.codec);
    spatial.u16(static_cast<std::uint16_t>(s.depth));
    spatial.u32(s.spatialQuality);
    add(root, "sptl", spatial);
    Writer temporal;
    temporal.u32(s.temporalQuality);
    temporal.fixed(s.frameRate);
    temporal.u32(static_cast<std::uint32_t>(s.keyFrameRate));
    add(root, "tprl", temporal);
    Writer rate;
    rate.u32(s.dataRate);
    rate.u32(s.frameDuration);
    rate.u32(s.minSpatialQuality);
    rate.u32(s.minTemporalQuality);
    add(root, "drat", rate);
    Writer passes;
    passes.u8(s.multipass ? 1 : 0);
    passes.u8(s.maxPasses);
    add(root, "mpes", passes);
    return container;
}

std::shared_ptr<QTCocoaAtomContainer> soundSettingsContainer(const SoundCompressionSettings& s) {
    auto container = QTCocoaAtomContainer::create();
    const auto root = container->root();
    Writer format;
    format.u32(s.format);
    add(root, "ssct", format);
    Writer rate;
    rate.fixed(s.sampleRate);
    add(root, "ssrt", rate);
    Writer size;
    size.u16(s.sampleSize);
    add(root, "ssss", size);
    Writer channels;
    channels.u16(s.channels);
    add(root, "sscc", channels);
    return container;
}

VideoCompressionSettings readVideoSettings(QTCocoaAtomContainer& container, VideoCompressionSettings s) {
    if (auto r = atom(container, "sptl", 14)) {
        s.codecType = r->u32();
        s.codec = r->u32();
        s.depth = static_cast<std::int16_t>(r->u16());
        s.spatialQuality = r->u32();
    }
    if (auto r = atom(container, "tprl", 12)) {
        s.temporalQuality = r->u32();
        s.frameRate = r->fixed();
        s.keyFrameRate = static_cast<std::int32_t>(r->u32());
    }
    // Only the leading fields are required: they are what the preset summary reads.
    if (auto r = atom(container, "drat", 4)) {
        s.dataRate = r->u32();
        if (r->has(12)) {
            s.frameDuration = r->u32();
            s.minSpatialQuality = r->u32();
            s.minTemporalQuality = r->u32();
        }
    }
    if (auto r = atom(container, "mpes", 1)) {
        s.multipass = r->u8() != 0;
        if (r->has(1)) s.maxPasses = r->u8();
    }
    return s;
}

SoundCompressionSettings readSoundSettings(QTCocoaAtomContainer& container, SoundCompressionSettings s) {
    if (auto r = atom(container, "ssct", 4)) s.format = r->u32();
    if (auto r = atom(container, "ssrt", 4)) s.sampleRate = r->fixed();
    if (auto r = atom(container, "ssss", 2)) s.sampleSize = r->u16();
    if (auto r = atom(container, "sscc", 2)) s.channels = r->u16();
    return s;
}
