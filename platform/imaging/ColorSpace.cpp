#include "imaging/ColorSpace.h"

#include "foundation/Exception.h"

namespace platform::imaging {

namespace {
std::uint32_t bigEndian32(const Value::Data& d, std::size_t offset) {
    return std::uint32_t{d[offset]} << 24 | std::uint32_t{d[offset + 1]} << 16 | std::uint32_t{d[offset + 2]} << 8 |
           d[offset + 3];
}
constexpr std::uint32_t fourCC(const char (&c)[5]) {
    return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
           std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint8_t(c[3]);
}
}  // namespace

std::shared_ptr<const ColorSpace> ColorSpace::genericRGB() {
    static const auto generic = std::make_shared<const ColorSpace>("Generic RGB", Value::Data{});
    return generic;
}

std::shared_ptr<const ColorSpace> ColorSpace::withICCProfile(Value::Data profile) {
    if (profile.size() < 128 || profile.size() > kMaximumProfileBytes)
        Exception::raise("ColorSpace", "A colour profile of %zu bytes is out of range", profile.size());
    if (bigEndian32(profile, 0) != profile.size())
        Exception::raise("ColorSpace", "The colour profile's header gives %u bytes, the data has %zu",
                         bigEndian32(profile, 0), profile.size());
    if (bigEndian32(profile, 36) != fourCC("acsp")) Exception::raise("ColorSpace", "Not an ICC colour profile");
    if (bigEndian32(profile, 16) != fourCC("RGB ")) Exception::raise("ColorSpace", "The colour profile is not for RGB");
    return std::make_shared<const ColorSpace>("Display profile", std::move(profile));
}

}  // namespace platform::imaging
