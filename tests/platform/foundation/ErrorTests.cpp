#include "foundation/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using platform::Error;

TEST(Error, StatusNamesAndComments) {
    struct Case {
        std::int32_t status;
        const char* name;
        const char* comment;
    };
    const Case cases[] = {
        {0, "noErr", "no error"},
        {-36, "ioErr", "I/O error"},
        {-43, "fnfErr", "file not found"},
        {-50, "paramErr", "error in user parameter list"},
        {-108, "memFullErr", "not enough room in heap zone"},
        {-2010, "invalidMovie", "invalid movie"},
        {-2101, "cannotFindAtomErr", "cannot find the atom"},
        {-8961, "noCodecErr", "the specified codec could not be found"},
        {static_cast<std::int32_t>(0x80008001u), "badComponentInstance", "invalid component instance"},
        {-12345, "", ""},
        {1, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, platform::statusErrorString(c.status)) << c.status;
        EXPECT_EQ(c.comment, platform::statusCommentString(c.status)) << c.status;
    }
}

TEST(Error, LocalizedDescriptionByDomain) {
    struct Case {
        Error error;
        std::string expected;
    };
    const Case cases[] = {
        {Error("NSPOSIXErrorDomain", ENOENT), "The operation couldn\u2019t be completed. No such file or directory"},
        {Error("NSOSStatusErrorDomain", -50), "The operation couldn\u2019t be completed. (OSStatus error -50.)"},
        {Error("Other", 12), "The operation couldn\u2019t be completed. (Other error 12.)"},
        {Error("NSPOSIXErrorDomain", EIO, {{"NSLocalizedDescription", platform::Value("Custom text")}}), "Custom text"},
        // A description key that is not a string is not a description.
        {Error("NSOSStatusErrorDomain", -43, {{"NSLocalizedDescription", platform::Value(3)}}),
         "The operation couldn\u2019t be completed. (OSStatus error -43.)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.error.localizedDescription());
}

TEST(Error, FailureReasonAndSuggestionComeFromTheUserInfo) {
    const Error plain("NSPOSIXErrorDomain", EIO);
    EXPECT_FALSE(plain.localizedFailureReason());
    EXPECT_FALSE(plain.localizedRecoverySuggestion());

    const Error detailed("NSPOSIXErrorDomain", EIO,
                         {{"NSLocalizedFailureReason", platform::Value("reason")},
                          {"NSLocalizedRecoverySuggestion", platform::Value("suggestion")}});
    EXPECT_EQ("reason", detailed.localizedFailureReason().value_or(""));
    EXPECT_EQ("suggestion", detailed.localizedRecoverySuggestion().value_or(""));
    EXPECT_EQ("Error Domain=NSPOSIXErrorDomain Code=5 \"The operation couldn\u2019t be completed. Input/output error\"",
              detailed.description());
}

}  // namespace
