#pragma once
// Arithmetic on the platform's movie times: exact comparison across time scales, conversion to
// another scale with rounding to nearest (halves away from zero), sums and differences that stay
// exact where the scales allow, and frame rates as exact rationals. A time scale must be positive;
// anything else raises NSInvalidArgumentException. Pure functions, safe on any thread.

#include <cstdint>

#include "foundation/Time.h"

namespace platform::media {

// -1, 0 or 1 as a is earlier than, equal to or later than b; exact for any values.
int compareTimes(const Time& a, const Time& b);
bool timeIsEarlier(const Time& a, const Time& b);

// `time` in `scale` units, rounded to nearest; raises NSRangeException if it does not fit.
Time convertTime(const Time& time, std::int32_t scale);
// Sum and difference: in the common scale when both scales divide one that fits 32 bits,
// otherwise in a's scale (b rounded).
Time addTimes(const Time& a, const Time& b);
Time subtractTimes(const Time& a, const Time& b);

Time timeRangeEnd(const TimeRange& range);
// Start inclusive, end exclusive.
bool timeInRange(const Time& time, const TimeRange& range);

// value × numerator ÷ denominator, rounded to nearest (halves away from zero) without
// intermediate overflow; 0 for a zero denominator. Raises NSRangeException when it does not fit.
std::int64_t scaleRounded(std::int64_t value, std::int64_t numerator, std::int64_t denominator);

double secondsOf(const Time& time);
Time timeFromSeconds(double seconds, std::int32_t scale);

struct Rational {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    double value() const { return denominator ? static_cast<double>(numerator) / static_cast<double>(denominator) : 0; }
    bool operator==(const Rational&) const = default;
};

// The exact frame rate meant by a measured one: a rate within 0.01 % of N×1000/1001 is that
// rational (23.976 is 24000/1001), one within 0.01 % of a whole N is N/1, and anything else is
// the given rational reduced (or the nearest thousandth for a double). Zero or negative gives 0/1.
Rational exactFrameRate(Rational measured);
Rational exactFrameRate(double framesPerSecond);

}  // namespace platform::media
