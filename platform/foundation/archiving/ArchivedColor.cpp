#include "foundation/archiving/ArchivedColor.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/archiving/KeyedUnarchiver.h"

namespace platform {

namespace {
constexpr const char* kColorSpaceKey = "NSColorSpace";
constexpr const char* kRGBKey = "NSRGB";
constexpr const char* kWhiteKey = "NSWhite";
constexpr std::int32_t kCalibratedRGB = 1;
constexpr std::int32_t kDeviceRGB = 2;
constexpr std::int32_t kCalibratedWhite = 3;
constexpr std::int32_t kDeviceWhite = 4;

// The components as the platform stores them: numbers separated by blanks, NUL-terminated.
std::vector<float> readComponents(const Value::Data& bytes, const char* key) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    std::vector<float> components;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        float value = 0;
        const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
        if (result.ec != std::errc() || !std::isfinite(value) || components.size() == 4) {
            Exception::raise(kInvalidUnarchiveOperationException, "Bad colour components for key \"%s\"", key);
        }
        components.push_back(value);
        i = static_cast<std::size_t>(result.ptr - text.data());
    }
    return components;
}
}  // namespace

ArchivedColor::ArchivedColor(float red, float green, float blue, float alpha)
    : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

std::string ArchivedColor::description() const {
    return format("NSCalibratedRGBColorSpace %@ %@ %@ %@", red_, green_, blue_, alpha_);
}

void ArchivedColor::encodeWithCoder(KeyedArchiver& coder) const {
    std::string text = shortestRealText(red_) + " " + shortestRealText(green_) + " " + shortestRealText(blue_);
    if (alpha_ != 1.0f) text += " " + shortestRealText(alpha_);
    Value::Data bytes(text.begin(), text.end());
    bytes.push_back(0);
    coder.encodeInt32(kCalibratedRGB, kColorSpaceKey);
    coder.encodeBytes(bytes, kRGBKey);
}

std::shared_ptr<ArchivedColor> ArchivedColor::initWithCoder(KeyedUnarchiver& coder) {
    const std::int32_t space = coder.decodeInt32(kColorSpaceKey);
    if (space == kCalibratedRGB || space == kDeviceRGB) {
        const auto c = readComponents(coder.decodeBytes(kRGBKey), kRGBKey);
        if (c.size() == 3 || c.size() == 4)
            return std::make_shared<ArchivedColor>(c[0], c[1], c[2], c.size() == 4 ? c[3] : 1.0f);
        Exception::raise(kInvalidUnarchiveOperationException, "Bad colour components for key \"%s\"", kRGBKey);
    }
    if (space == kCalibratedWhite || space == kDeviceWhite) {
        const auto c = readComponents(coder.decodeBytes(kWhiteKey), kWhiteKey);
        if (c.size() == 1 || c.size() == 2)
            return std::make_shared<ArchivedColor>(c[0], c[0], c[0], c.size() == 2 ? c[1] : 1.0f);
        Exception::raise(kInvalidUnarchiveOperationException, "Bad colour components for key \"%s\"", kWhiteKey);
    }
    Exception::raise(kInvalidUnarchiveOperationException, "Unsupported colour space %d in an archived colour", space);
}

}  // namespace platform
