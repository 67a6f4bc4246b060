#pragma once
// Movie times and time ranges as the movie toolbox counts them (a value in units of a time
// scale, plus flags), and their archive text forms: a time is "value/scale", with "/flags"
// appended only when the flags are not zero; a range is "start+duration", e.g. "0/600+6000/600".
// The parsers accept exactly what the writers produce and raise NSInvalidArgumentException on
// anything else.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct Time {
    std::int64_t value = 0;
    std::int32_t scale = 0;
    std::uint32_t flags = 0;
    bool operator==(const Time&) const = default;
};

struct TimeRange {
    Time start;
    Time duration;
    bool operator==(const TimeRange&) const = default;
};

std::string toString(const Time& time);
std::string toString(const TimeRange& range);
Time timeFromString(std::string_view text);
TimeRange timeRangeFromString(std::string_view text);

}  // namespace platform
