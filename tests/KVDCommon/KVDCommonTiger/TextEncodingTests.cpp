/*
 * Checks the translation between encoded bytes and UTF-8 text, from single Mac OS Roman characters
 * to whole buffers. decodeText goes from bytes to text and encodeText back, and both answer with
 * an empty optional when no conversion exists. Sample characters pin individual mappings, while
 * the round trip over the full byte range shows that no byte is lost.
 */
#include "KVDCommonTiger/TextEncoding.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

TEST(TextEncoding, MacRomanCharactersOfHighBytes) {
    struct Case {
        std::uint8_t byte;
        char32_t character;
    };
    const Case cases[] = {
        {0x41, U'A'},      {0x80, U'\u00C4'}, {0x8E, U'\u00E9'}, {0xA5, U'\u2022'}, {0xAA, U'\u2122'},
        {0xB9, U'\u03C0'}, {0xCA, U'\u00A0'}, {0xD5, U'\u2019'}, {0xDB, U'\u20AC'}, {0xDE, U'\uFB01'},
        {0xF0, U'\uF8FF'}, {0xF5, U'\u0131'}, {0xFF, U'\u02C7'},
    };
    for (const auto& c : cases) {
        // The int makes the byte print as a number; a uint8_t would print as a character.
        EXPECT_EQ(c.character, macRomanToUnicode(c.byte)) << std::hex << int{c.byte};
        EXPECT_EQ(c.byte, unicodeToMacRoman(c.character)) << std::hex << int{c.byte};
    }
}

TEST(TextEncoding, EveryMacRomanByteRoundTripsThroughUTF8) {
    std::vector<std::uint8_t> all;
    std::set<char32_t> characters;
    // The counter is an int because a uint8_t wraps from 255 to 0 and would never end the loop.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<std::uint8_t>(b));
        characters.insert(macRomanToUnicode(static_cast<std::uint8_t>(b)));
    }
    EXPECT_EQ(256u, characters.size()) << "two bytes share a character";
    const auto text = decodeText(all, StringEncoding::MacOSRoman);
    // Stops the test here, since the next step dereferences the optional.
    ASSERT_TRUE(text);
    const auto back = encodeText(*text, StringEncoding::MacOSRoman);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(all.begin(), all.end()), *back);
}

TEST(TextEncoding, MalformedOrUnencodableTextHasNoAnswer) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"overlong slash", "\xC0\xAF"}, {"overlong three bytes", "\xE0\x80\xAF"}, {"surrogate", "\xED\xA0\x80"},
        {"truncated", "a\xE2\x82"},     {"above U+10FFFF", "\xF4\x90\x80\x80"},   {"lone continuation", "\x80"},
    };
    // encodeText reads its input as UTF-8, so each malformed sequence must fail there as well as
    // in decodeText. C0 AF, for instance, would spell 0x2F in two bytes where one is enough.
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_FALSE(decodeText(bytes, StringEncoding::UTF8)) << c.what;
        EXPECT_FALSE(encodeText(c.bytes, StringEncoding::MacOSRoman)) << c.what;
    }
    EXPECT_FALSE(decodeText(std::vector<std::uint8_t>{'a', 0x80}, StringEncoding::ASCII));
    EXPECT_FALSE(encodeText("\u65E5", StringEncoding::MacOSRoman));
    // U+0100 is one past U+00FF, the last character of Latin-1.
    EXPECT_FALSE(encodeText("\u0100", StringEncoding::ISOLatin1));
    EXPECT_FALSE(encodeText("\u00E9", StringEncoding::ASCII));
}

TEST(TextEncoding, ValidTextInEachEncoding) {
    EXPECT_EQ("\u00E9", decodeText(std::vector<std::uint8_t>{0xE9}, StringEncoding::ISOLatin1));
    EXPECT_EQ("\U0001F600 \u20AC", decodeText(std::vector<std::uint8_t>{0xF0, 0x9F, 0x98, 0x80, ' ', 0xE2, 0x82, 0xAC},
                                              StringEncoding::UTF8));
    // One character changes size between encodings: three bytes in UTF-8, the single byte DB here.
    EXPECT_EQ(std::string("\xDB"), encodeText("\u20AC", StringEncoding::MacOSRoman));
    EXPECT_EQ(std::string("\xE9"), encodeText("\u00E9", StringEncoding::ISOLatin1));
}

}  // namespace
