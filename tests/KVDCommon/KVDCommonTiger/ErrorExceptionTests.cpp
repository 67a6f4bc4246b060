#include "KVDCommonTiger/ErrorException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "KVDCommonTiger/NumberEndian.h"
#include "QuickTime/AtomContainer.h"
#include "QuickTime/FourCharCode.h"
#include "QuickTime/QTComponent.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"

namespace {

using platform::Error;

platform::media::RegisteredComponent component(const char* subType) {
    platform::media::RegisteredComponent c;
    c.type = fourCharCode("spit");
    c.subType = stringToOSType(subType);
    c.manufacturer = fourCharCode("appl");
    return c;
}

// Describing it changes errno, as a formatting step might.
struct ErrnoChanger {
    std::string description() const {
        errno = EACCES;
        return "changer";
    }
};

template <class Raise>
ErrorException caught(Raise raise) {
    try {
        raise();
    } catch (const ErrorException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was raised";
    return ErrorException("none", "none", Error("none", 0));
}

TEST(ErrorException, StatusRaisesWithTheStatusInTheOSStatusDomain) {
    const auto e = caught([] { ErrorException::raise(QTAtomException, OSStatus{-50}, "Can't get atom data"); });
    EXPECT_EQ("QTAtomException", e.name());
    EXPECT_EQ("Can't get atom data", e.reason());
    EXPECT_EQ("NSOSStatusErrorDomain", e.error().domain());
    EXPECT_EQ(-50, e.error().code());
    EXPECT_TRUE(e.userInfo().empty());
    EXPECT_EQ("Can't get atom data: The operation couldn\u2019t be completed. (OSStatus error -50.)", e.description());
    EXPECT_EQ(
        "Can't get atom data - The operation couldn\u2019t be completed. (OSStatus error -50.)\n"
        "[paramErr] error in user parameter list",
        e.longDescription());
}

TEST(ErrorException, FormatIsFilledFromTheArguments) {
    const auto e = caught([] {
        ErrorException::raise(QTAtomSettingsException, -2101, "No atom %@ at index %d", std::string("vide"), 3);
    });
    EXPECT_EQ("No atom vide at index 3", e.reason());

    const platform::FormatArg args[] = {platform::FormatArg("x"), platform::FormatArg(7)};
    const auto built =
        ErrorException::exceptionWithName("Built", Error(platform::kPOSIXErrorDomain, EIO), "%@=%d", args);
    EXPECT_EQ("x=7", built.reason());
    EXPECT_EQ(EIO, built.error().code());
}

TEST(ErrorException, RaiseErrnoReadsErrnoBeforeFormatting) {
    errno = ENOENT;
    const auto e = caught([] { ErrorException::raiseErrno("OpenFailed", "Opening %@", ErrnoChanger{}); });
    EXPECT_EQ("NSPOSIXErrorDomain", e.error().domain());
    EXPECT_EQ(ENOENT, e.error().code());
    EXPECT_EQ("Opening changer: The operation couldn\u2019t be completed. No such file or directory", e.description());
    EXPECT_EQ("Opening changer - The operation couldn\u2019t be completed. No such file or directory",
              e.longDescription())
        << "a POSIX error without reason or suggestion gives one line";
}

TEST(ErrorException, LongDescriptionAddsTheErrorsLinesInOrder) {
    struct Case {
        Error error;
        std::string expected;
    };
    const Case cases[] = {
        {Error("MyDomain", 4,
               {{"NSLocalizedDescription", platform::Value("Disk trouble")},
                {"NSLocalizedFailureReason", platform::Value("The disk is full")},
                {"NSLocalizedRecoverySuggestion", platform::Value("Free some space")}}),
         "Writing - Disk trouble\nThe disk is full\nFree some space"},
        {Error("MyDomain", 4, {{"NSLocalizedRecoverySuggestion", platform::Value("Try again")}}),
         "Writing - The operation couldn\u2019t be completed. (MyDomain error 4.)\nTry again"},
        {Error(platform::kOSStatusErrorDomain, -2010, {{"NSLocalizedFailureReason", platform::Value("Bad file")}}),
         "Writing - The operation couldn\u2019t be completed. (OSStatus error -2010.)\nBad file\n"
         "[invalidMovie] invalid movie"},
        // A status the table does not know adds no line of names.
        {Error(platform::kOSStatusErrorDomain, -12345),
         "Writing - The operation couldn\u2019t be completed. (OSStatus error -12345.)"},
    };
    for (const auto& c : cases) {
        const auto e = caught([&] { ErrorException::raise("WriteFailed", c.error, "Writing"); });
        EXPECT_EQ(c.expected, e.longDescription());
        EXPECT_EQ(c.error, e.error());
    }
}

TEST(ErrorException, IsCaughtAsAPlatformException) {
    try {
        ErrorException::raise(QTComponentOpenException, OSStatus{-2003}, "Can't open %@", "exporter");
    } catch (const platform::Exception& e) {
        EXPECT_EQ("QTComponentOpenException", e.name());
        EXPECT_EQ("Can't open exporter", e.reason());
        EXPECT_EQ(
            "Can't open exporter - The operation couldn\u2019t be completed. (OSStatus error -2003.)\n"
            "[cantFindHandler] cannot locate a handler",
            e.longDescription())
            << "the long description is the subclass's through the base";
    }
}

// The names travel to other processes and into logs as text: each is checked against its literal
// spelling on an exception really raised by the code that uses it.
TEST(ErrorException, RaisedExceptionsCarryTheirNamesAsText) {
    const platform::media::ComponentRegistry registry({component("MooV"), component("mpg4")});
    const QTComponent first(&registry.components()[0], registry);
    const QTComponent unregistered(nullptr, registry);
    struct Case {
        const char* name;
        std::function<void()> raise;
    };
    const Case cases[] = {
        {"QTAtomException",
         [] {
             QTCocoaAtomContainer::fromData(std::vector<std::uint8_t>{0, 0, 0, 3});
         }},
        {"QTAtomSettingsException",
         [] {
             auto container = QTCocoaAtomContainer::create();
             container->root().addChildType(stringToOSType("drat")).setData(std::vector<std::uint8_t>(3));
             readVideoSettings(*container);
         }},
        {"QTComponentOpenException", [&] { unregistered.open(); }},
        {"QTComponentCloseException",
         [&] {
             auto other = QTComponent(&registry.components()[1], registry).open();
             first.close(other);
         }},
        {"QTComponentInfoException", [&] { unregistered.getComponentInfo(nullptr, nullptr, nullptr); }},
        {"NSNumberFromDataException", [] { numberWithBytes({}, ByteOrder::BigEndian, Signedness::Unsigned); }},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.name << ": nothing was raised";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), c.name);
        }
    }
}

}  // namespace
