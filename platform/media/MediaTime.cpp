#include "media/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

#include "foundation/Exception.h"

namespace platform::media {

namespace {

__extension__ typedef __int128 Wide;

void checkScale(const Time& t) {
    if (t.scale <= 0) Exception::raise(kInvalidArgumentException, "Time %@ has no positive time scale", toString(t));
}

// Rounds n / d to nearest, halves away from zero; d > 0.
Wide divideRounded(Wide n, Wide d) {
    const Wide q = n / d;
    const Wide r = n % d;
    if (2 * (r < 0 ? -r : r) >= d) return n < 0 ? q - 1 : q + 1;
    return q;
}

std::int64_t narrow(Wide v) {
    if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
        Exception::raise(kRangeException, "Movie time out of range");
    return static_cast<std::int64_t>(v);
}

Time combine(const Time& a, const Time& b, int sign) {
    checkScale(a);
    checkScale(b);
    const std::int64_t common = std::lcm(std::int64_t{a.scale}, std::int64_t{b.scale});
    if (common <= std::numeric_limits<std::int32_t>::max()) {
        const Wide av = Wide{a.value} * (common / a.scale);
        const Wide bv = Wide{b.value} * (common / b.scale);
        return Time{narrow(av + sign * bv), static_cast<std::int32_t>(common), a.flags};
    }
    const Time converted = convertTime(b, a.scale);
    return Time{narrow(Wide{a.value} + sign * Wide{converted.value}), a.scale, a.flags};
}

}  // namespace

int compareTimes(const Time& a, const Time& b) {
    checkScale(a);
    checkScale(b);
    const Wide left = Wide{a.value} * b.scale;
    const Wide right = Wide{b.value} * a.scale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

bool timeIsEarlier(const Time& a, const Time& b) {
    return compareTimes(a, b) < 0;
}

Time convertTime(const Time& time, std::int32_t scale) {
    checkScale(time);
    if (scale <= 0) Exception::raise(kInvalidArgumentException, "Time scale %d is not positive", scale);
    if (scale == time.scale) return time;
    return Time{narrow(divideRounded(Wide{time.value} * scale, time.scale)), scale, time.flags};
}

Time addTimes(const Time& a, const Time& b) {
    return combine(a, b, 1);
}
Time subtractTimes(const Time& a, const Time& b) {
    return combine(a, b, -1);
}

Time timeRangeEnd(const TimeRange& range) {
    return addTimes(range.start, range.duration);
}

bool timeInRange(const Time& time, const TimeRange& range) {
    return compareTimes(time, range.start) >= 0 && compareTimes(time, timeRangeEnd(range)) < 0;
}

double secondsOf(const Time& time) {
    checkScale(time);
    return static_cast<double>(time.value) / time.scale;
}

Time timeFromSeconds(double seconds, std::int32_t scale) {
    if (scale <= 0) Exception::raise(kInvalidArgumentException, "Time scale %d is not positive", scale);
    const double units = std::round(seconds * scale);
    if (!std::isfinite(units) || std::fabs(units) > 9.0e18)
        Exception::raise(kRangeException, "Movie time of %g seconds out of range", seconds);
    return Time{static_cast<std::int64_t>(units), scale, 0};
}

Rational exactFrameRate(Rational measured) {
    if (measured.denominator == 0 || measured.numerator == 0 || (measured.numerator < 0) != (measured.denominator < 0))
        return Rational{0, 1};
    const double rate = measured.value();
    const double ntscN = std::round(rate * 1001.0 / 1000.0);
    if (ntscN >= 1 && std::fabs(rate - ntscN * 1000.0 / 1001.0) <= 1e-4 * (ntscN * 1000.0 / 1001.0))
        return Rational{static_cast<std::int64_t>(ntscN) * 1000, 1001};
    const double whole = std::round(rate);
    if (whole >= 1 && std::fabs(rate - whole) <= 1e-4 * whole) return Rational{static_cast<std::int64_t>(whole), 1};
    std::int64_t n = measured.numerator < 0 ? -measured.numerator : measured.numerator;
    std::int64_t d = measured.denominator < 0 ? -measured.denominator : measured.denominator;
    const std::int64_t g = std::gcd(n, d);
    return Rational{n / g, d / g};
}

Rational exactFrameRate(double framesPerSecond) {
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond) || framesPerSecond > 1e6) return Rational{0, 1};
    return exactFrameRate(Rational{static_cast<std::int64_t>(std::llround(framesPerSecond * 1000.0)), 1000});
}

std::int64_t scaleRounded(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 0) return 0;
    Wide n = Wide{value} * numerator;
    Wide d = denominator;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    return narrow(divideRounded(n, d));
}

}  // namespace platform::media
