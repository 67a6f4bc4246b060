/*
 * Checks conversions between four-character codes, length-prefixed byte strings and UTF-8 text,
 * along with whitespace trimming. The tests are mostly tables whose rows run through one loop of
 * expectations, usually with the row's label or input streamed into the failure message. Input
 * that must be refused takes one of two paths: some functions answer with an empty or zero result,
 * others raise, and those calls go through raisedName so that the exception's name can be
 * compared.
 */
#include "KVDCommonTiger/StringAdditions.h"

#include <gtest/gtest.h>

#include "KVDCommonTiger/ErrorException.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The length byte and the real number of characters are separate so that a test can make them
// disagree: pascal(200, 199) announces one byte more than it holds.
Bytes pascal(std::uint8_t length, size_t characters, std::uint8_t fill = 'a') {
    // Braces make one element holding the length; parentheses would make that many zero bytes.
    Bytes bytes{length};
    bytes.insert(bytes.end(), characters, fill);
    return bytes;
}

// Turns a raised platform::Exception into its name, so one EXPECT_EQ checks both that the call
// raised and which kind it was. An exception of another type is not caught here.
template <class Call>
std::string raisedName(Call call) {
    try {
        call();
    } catch (const platform::Exception& e) {
        return e.name();
    }
    // Matches none of the expected names, so a call that returns normally fails the comparison
    // with a readable message.
    return "(nothing raised)";
}

TEST(StringAdditions, PrintableOSType) {
    struct Case {
        OSType code;
        const char* expected;
    };
    // The last byte matters most here: 0x20 and 0xA9 at the end lead to the hex form, while 0x21,
    // the first value after the space, is enough for quoted text.
    const Case cases[] = {
        {0x6D703476, "'mp4v'"},                                 // mp4v
        {0x61766331, "'avc1'"},                                 // avc1
        {0x4D345620, "0x4d345620"},                             // 'M4V ' ends in a space
        {0, "0x00000000"},           {0x000000FF, "0x0000ff"},  // last byte negative as a signed byte
        {0x616263A9, "0x616263a9"},                             // 'abc©'
        {0x8E61637A, "'\u00E9acz'"},                            // a high byte elsewhere is a Mac OS Roman letter
        {0x61626321, "'abc!'"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, printableOSType(c.code)) << std::hex << c.code;
}

TEST(StringAdditions, BothCodePairsGiveTheFourCharacters) {
    struct Case {
        OSType code;
        // A std::string because the zero code expects four NUL characters, which a C string would
        // cut to none.
        std::string text;
    };
    const Case cases[] = {
        {0x61766331, "avc1"},
        {0x4D345620, "M4V "},
        {0xA9646179, "\u00A9day"},
        {0x8E61DB20, "\u00E9a\u20AC "},
        {0x00000000, std::string(4, '\0')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, osTypeToString(c.code));
        EXPECT_EQ(c.text, stringWithOSType(c.code));
        EXPECT_EQ(c.code, stringToOSType(c.text));
    }
}

// The result 0 means no code, though four NUL characters also give it. Characters are counted, not
// bytes: the last row is six bytes long but holds only three letters.
TEST(StringAdditions, TextThatIsNotFourMacRomanCharactersHasNoCode) {
    for (const char* text : {"abc", "abcde", "", "\u65E5\u672C\u8A9E\u8A9E", "ab\xFF", "\xC3\xA9\xC3\xA9\xC3\xA9"}) {
        EXPECT_EQ(0u, stringToOSType(text)) << text;
    }
}

TEST(StringAdditions, TrimWhitespace) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Trimming has to work on whole characters: U+00A0 is two bytes in UTF-8 and both must go,
    // while the two bytes of U+00E9 must stay together. The space inside "a b" is kept.
    const Case cases[] = {
        {"  a b \r\n", "a b"}, {"\t\n\v\f\r x", "x"}, {"\u00A0\u3000x y\u2028\u2003", "x y"}, {"   ", ""}, {"", ""},
        {"\u00E9", "\u00E9"},  {"x\u00A0", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, trimWhitespace(c.text)) << c.text;
}

TEST(StringAdditions, HandleToString) {
    struct Case {
        const char* what;
        HandleBytes handle;
        std::string expected;
    };
    // The length byte is read as signed, so 200 becomes -56 and gives empty text, and 127 is the
    // longest length that works. Bytes after the announced length, such as the 'd', are ignored.
    const Case cases[] = {
        {"no handle", std::nullopt, ""},
        {"empty handle", Bytes{}, ""},
        {"length 0", Bytes{0}, ""},
        {"length 200 reads as negative", pascal(200, 200), ""},
        {"length 127", pascal(127, 127, 'z'), std::string(127, 'z')},
        {"three letters", Bytes{3, 'a', 'b', 'c', 'd'}, "abc"},
        {"not ASCII", Bytes{1, 0xE9}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, handleToString(c.handle)) << c.what;
    // A positive length that the data cannot satisfy raises instead of giving empty text.
    EXPECT_EQ("PascalStringException", raisedName([] { handleToString(Bytes{3, 'a'}); }));
}

TEST(StringAdditions, PascalStringsAreMacRomanAndBounded) {
    EXPECT_EQ("", stringWithPascalString(Bytes{0}));
    // Unlike handleToString, the length is unsigned here, so 200 gives 200 characters.
    EXPECT_EQ(std::string(200, 'a'), stringWithPascalString(pascal(200, 200)));
    EXPECT_EQ("\u00E9\u00A9\u2122", stringWithPascalString(Bytes{3, 0x8E, 0xA9, 0xAA}));
    EXPECT_EQ("", stringWithPStringHandle(std::nullopt));
    EXPECT_EQ("ab", stringWithPStringHandle(Bytes{2, 'a', 'b'}));

    EXPECT_EQ("PascalStringException", raisedName([] { stringWithPascalString(pascal(200, 199)); }));
    EXPECT_EQ("PascalStringException", raisedName([] { stringWithPascalString(Bytes{}); }));
    // A missing handle is empty text, but a handle that is present without even a length byte
    // raises.
    EXPECT_EQ("PascalStringException", raisedName([] { stringWithPStringHandle(Bytes{}); }));
}

// The length field's width and byte order are arguments: {0, 3} big-endian and {3, 0}
// little-endian both mean 3. The length counts bytes, so the two bytes C3 A9 need a length of 2
// for one letter.
TEST(StringAdditions, CountedStrings) {
    struct Case {
        const char* what;
        Bytes bytes;
        size_t lengthBytes;
        ByteOrder order;
        StringEncoding encoding;
        // Undecodable text gives nullopt, which stays distinct from the empty string of a zero
        // length.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"big-endian length", {0, 3, 'a', 'b', 'c', 'd'}, 2, ByteOrder::BigEndian, StringEncoding::UTF8, "abc"},
        {"little-endian length", {3, 0, 'a', 'b', 'c'}, 2, ByteOrder::LittleEndian, StringEncoding::UTF8, "abc"},
        {"four length bytes", {0, 0, 0, 2, 0xC3, 0xA9}, 4, ByteOrder::BigEndian, StringEncoding::UTF8, "\u00E9"},
        {"Latin-1", {1, 0xE9}, 1, ByteOrder::BigEndian, StringEncoding::ISOLatin1, "\u00E9"},
        {"broken UTF-8", {1, 0xE9}, 1, ByteOrder::BigEndian, StringEncoding::UTF8, std::nullopt},
        {"empty text", {0, 0}, 2, ByteOrder::BigEndian, StringEncoding::ASCII, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, stringWithCountedString(c.bytes, c.lengthBytes, c.order, c.encoding)) << c.what;
    }
}

TEST(StringAdditions, CountedStringsNeverReadPastTheirData) {
    struct Case {
        const char* what;
        Bytes bytes;
        size_t lengthBytes;
        const char* exception;
    };
    // With eight length bytes of FF, adding 8 to the length would wrap round to 7, which is less
    // than the 9 bytes present, so a bounds check on that sum would wrongly pass. The last row has
    // both a bad width and too little data, and expects the width's exception.
    const Case cases[] = {
        {"text shorter than its length", {0, 5, 'a', 'b'}, 2, "PascalStringException"},
        {"data shorter than the length field", {0, 0, 1}, 4, "PascalStringException"},
        {"length near 2^64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 8, "PascalStringException"},
        {"no length field", {1, 'a'}, 0, "NSNumberFromDataException"},
        {"length field too wide", Bytes(12, 0), 9, "NSNumberFromDataException"},
        {"length field too wide for the data", {1, 'a'}, 9, "NSNumberFromDataException"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.exception, raisedName([&] {
                      stringWithCountedString(c.bytes, c.lengthBytes, ByteOrder::BigEndian, StringEncoding::UTF8);
                  }))
            << c.what;
    }
}

}  // namespace
