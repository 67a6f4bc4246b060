#include "foundation/Format.h"

#include <gtest/gtest.h>

#include "foundation/Exception.h"
#include "foundation/Value.h"

using platform::Exception;
using platform::format;
using platform::Value;

namespace {

struct Named : platform::Object {
    std::string className() const override { return "Named"; }
    std::string description() const override { return "a named thing"; }
};

TEST(Format, ConversionsFollowPrintf) {
    struct Case {
        std::string expected;
        std::string actual;
    };
    const Case cases[] = {
        {"Job 12 of 3", format("Job %d of %i", 12, 3L)},
        {"[Main] [JobQueue] - hi", format("[%@] [%@] - %@", "Main", std::string("JobQueue"), "hi")},
        {"  7|7  |007", format("%3d|%-3d|%03d", 7, 7, 7)},
        {"0x4d345620", format("%#08x", 0x4d345620u)},
        {"0x00000000", format("0x%08x", 0u)},
        {"fffffffe", format("%x", -2)},
        {"1.50 2.5e+00", format("%.2f %.1e", 1.5, 2.5f)},
        {"100%", format("%d%%", 100)},
        {"abc|ab", format("%s|%.2s", "abc", "abc")},
        {"a named thing", format("%@", std::make_shared<Named>())},
        {"(null)", format("%@", std::shared_ptr<Named>())},
        {"42 0.25", format("%@ %@", 42, 0.25)},
        {"x=3", format("x=%@", Value(3))},
        {"'A'", format("'%c'", 65)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.actual);
}

TEST(Format, MismatchedOrMissingArgumentsRaise) {
    EXPECT_THROW(format("%d", "text"), Exception);
    EXPECT_THROW(format("%f", 3), Exception);
    EXPECT_THROW(format("%s", 3), Exception);
    EXPECT_THROW(format("%d and %d", 1), Exception);
    EXPECT_THROW(format("%y", 1), Exception);
    EXPECT_THROW(format("50%"), Exception);
    try {
        format("%d", "text");
    } catch (const Exception& e) {
        EXPECT_EQ("NSInvalidArgumentException", e.name());
    }
}

TEST(Format, ShortestRealTextRoundTrips) {
    EXPECT_EQ("5000", platform::shortestRealText(5000.0f));
    EXPECT_EQ("0.1", platform::shortestRealText(0.1f));
    EXPECT_EQ("0.1", platform::shortestRealText(0.1));
    EXPECT_EQ("29.97", platform::shortestRealText(29.97f));
    EXPECT_EQ("-2.5", platform::shortestRealText(-2.5));
}

TEST(Value, AbsentNumbersReadAsZeroAndStayTestable) {
    Value dict = Value::Dictionary{{"n", 3}, {"s", "text"}, {"b", true}, {"r", 2.5}};
    EXPECT_TRUE(dict["missing"].isNull());
    EXPECT_EQ(0, dict["missing"].integerValue());
    EXPECT_FALSE(dict["missing"].boolValue());
    EXPECT_FALSE(dict["s"].boolValue());
    EXPECT_EQ(0, dict["s"].intValue());
    EXPECT_EQ(3, dict["n"].intValue());
    EXPECT_TRUE(dict["b"].boolValue());
    EXPECT_EQ(2, dict["r"].intValue());
    EXPECT_DOUBLE_EQ(2.5, dict["r"].doubleValue());
    EXPECT_EQ("", dict["n"].stringValue());
    EXPECT_TRUE(Value(std::shared_ptr<Named>()).isNull());
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_NE(Value("1"), Value(1));
}

TEST(Value, DescriptionUsesPropertyListText) {
    Value v = Value::Dictionary{{"name", "Fast clip"}, {"list", Value::Array{1, "a"}}};
    EXPECT_EQ("{\n    list = (\n        1,\n        a\n    );\n    name = \"Fast clip\";\n}", v.description());
    EXPECT_EQ("plain", Value("plain").description());
}

TEST(Value, FileURLPathsArePercentCodedBothWays) {
    const auto url = platform::URL::fileURL("/tmp/My Clip #1.mov");
    EXPECT_EQ("file:///tmp/My%20Clip%20%231.mov", url.absoluteString());
    EXPECT_EQ("/tmp/My Clip #1.mov", url.path());
    EXPECT_TRUE(url.isFileURL());
}

}  // namespace
