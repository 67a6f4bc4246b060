#include "KVDCommonTiger/Version.h"

#include <cctype>
#include <climits>
#include <string_view>

#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/SystemVersion.h"

namespace {

// A part's number as the platform's `intValue` reads it: leading white space, an optional sign,
// then digits up to the first non-digit; 0 when there are none, clamped to the int range.
std::int32_t intValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::string Version::description() const {
    return platform::format("%d.%d.%d", major_, minor_, build_);
}

namespace Utils {

Version systemVersion() {
    Version result;
    const auto text = platform::systemVersion::productVersion();
    if (!text) return result;
    std::int32_t parts[3] = {0, 0, 0};
    std::string_view rest = *text;
    for (int index = 0; index < 3; ++index) {
        const size_t dot = rest.find('.');
        parts[index] = intValue(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    result.setMajor(parts[0]);
    result.setMinor(parts[1]);
    result.setBuild(parts[2]);
    return result;
}

Version quickTimeVersion() {
    Version result;
    const auto packed = platform::systemVersion::quickTimeVersion();
    if (!packed) return result;
    const std::uint32_t high = *packed >> 16;
    result.setMajor(static_cast<std::int32_t>((high >> 8) & 0xF));
    result.setMinor(static_cast<std::int32_t>((high >> 4) & 0xF));
    result.setBuild(static_cast<std::int32_t>(high & 0xF));
    result.setVersion(static_cast<std::int32_t>(*packed));
    return result;
}

bool upgradeQuickTime() {
    return quickTimeVersion().version() < 0x07138000;
}

}  // namespace Utils

std::string applicationName() {
    return applicationName(platform::Bundle::mainBundle());
}

std::string applicationName(const platform::Bundle& bundle) {
    return bundle.objectForInfoDictionaryKey("CFBundleExecutable").stringValue();
}
