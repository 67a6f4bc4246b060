#include "foundation/Time.h"

#include <gtest/gtest.h>

#include "foundation/Exception.h"

using platform::Time;
using platform::TimeRange;

namespace {

TEST(Time, TextFormsRoundTrip) {
    struct Case {
        Time time;
        const char* text;
    };
    const Case cases[] = {
        {{0, 600, 0}, "0/600"},
        {{5, 600, 1}, "5/600/1"},
        {{-3003, 30000, 0}, "-3003/30000"},
        {{INT64_MAX, INT32_MAX, UINT32_MAX}, "9223372036854775807/2147483647/4294967295"},
        {{INT64_MIN, INT32_MIN, 0}, "-9223372036854775808/-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, platform::toString(c.time));
        EXPECT_EQ(c.time, platform::timeFromString(c.text)) << c.text;
    }
}

TEST(Time, RangeTextFormsRoundTrip) {
    struct Case {
        TimeRange range;
        const char* text;
    };
    const Case cases[] = {
        {{{0, 600, 0}, {6000, 600, 0}}, "0/600+6000/600"},
        {{{-1, 1, 2}, {0, 0, 0}}, "-1/1/2+0/0"},
        {{{600, 600, 0}, {7, 25, 1}}, "600/600+7/25/1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, platform::toString(c.range));
        EXPECT_EQ(c.range, platform::timeRangeFromString(c.text)) << c.text;
    }
}

TEST(Time, BadTextRaisesInvalidArgument) {
    const char* badTimes[] = {"",
                              "0",
                              "0/",
                              "/600",
                              "0/600/",
                              "a/600",
                              "0/600/-1",
                              " 0/600",
                              "0/600 ",
                              "+5/600",
                              "0/6x0",
                              "0/600/1/1",
                              "0//600",
                              "0/4294967296",
                              "99999999999999999999/600",
                              "0.5/600",
                              "0/600+6000/600"};
    for (const char* text : badTimes) {
        try {
            platform::timeFromString(text);
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(platform::kInvalidArgumentException, e.name()) << text;
        }
    }
    const char* badRanges[] = {"",           "0/600",      "0/600+",        "+6000/600",
                               "0/600+6000", "0/600++1/1", "0/600+1/1+1/1", "0/600 + 6000/600"};
    for (const char* text : badRanges) {
        EXPECT_THROW(platform::timeRangeFromString(text), platform::Exception) << text;
    }
}

}  // namespace
