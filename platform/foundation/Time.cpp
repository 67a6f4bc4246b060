#include "foundation/Time.h"

#include <charconv>

#include "foundation/Exception.h"

namespace platform {

std::string toString(const Time& time) {
    std::string text = std::to_string(time.value) + "/" + std::to_string(time.scale);
    if (time.flags != 0) text += "/" + std::to_string(time.flags);
    return text;
}

std::string toString(const TimeRange& range) {
    return toString(range.start) + "+" + toString(range.duration);
}

namespace {

[[noreturn]] void badText(std::string_view text, const char* what) {
    Exception::raise(kInvalidArgumentException, "\"%@\" is not a %s", std::string(text), what);
}

// Reads one whole decimal field; from_chars takes no '+' sign, blanks or leading text.
template <class T>
bool readField(std::string_view field, T& out) {
    if (field.empty()) return false;
    const auto result = std::from_chars(field.data(), field.data() + field.size(), out);
    return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

bool parseTime(std::string_view text, Time& out) {
    const auto first = text.find('/');
    if (first == std::string_view::npos) return false;
    const auto second = text.find('/', first + 1);
    const auto scaleEnd = second == std::string_view::npos ? text.size() : second;
    if (!readField(text.substr(0, first), out.value)) return false;
    if (!readField(text.substr(first + 1, scaleEnd - first - 1), out.scale)) return false;
    out.flags = 0;
    if (second != std::string_view::npos && !readField(text.substr(second + 1), out.flags)) return false;
    return true;
}

}  // namespace

Time timeFromString(std::string_view text) {
    Time time;
    if (!parseTime(text, time)) badText(text, "time");
    return time;
}

TimeRange timeRangeFromString(std::string_view text) {
    const auto plus = text.find('+');
    TimeRange range;
    if (plus == std::string_view::npos || !parseTime(text.substr(0, plus), range.start) ||
        !parseTime(text.substr(plus + 1), range.duration)) {
        badText(text, "time range");
    }
    return range;
}

}  // namespace platform
