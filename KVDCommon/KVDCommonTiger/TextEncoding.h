#pragma once
// Conversions between the text encodings that QuickTime names and codes come in and our UTF-8
// strings. Mac OS Roman is the encoding of four-character codes and Pascal strings; every one of
// its 256 bytes has a character, so decoding it never fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The platform's encoding numbers.
enum class StringEncoding : unsigned {
    ASCII = 1,
    UTF8 = 4,
    ISOLatin1 = 5,
    MacOSRoman = 30,
};

// The bytes read in `encoding` as UTF-8; none when they are not valid in it (a byte above 0x7F
// in ASCII, a malformed UTF-8 sequence).
std::optional<std::string> decodeText(std::span<const std::uint8_t> bytes, StringEncoding encoding);
// UTF-8 text written in `encoding`; none when a character has no byte there or the text is not
// valid UTF-8.
std::optional<std::string> encodeText(std::string_view utf8, StringEncoding encoding);

char32_t macRomanToUnicode(std::uint8_t byte);
std::optional<std::uint8_t> unicodeToMacRoman(char32_t character);

// UTF-8 helpers: the next character of `text` from `offset` (advanced past it), or none at a
// malformed sequence (overlong forms, surrogates and values above U+10FFFF are malformed).
std::optional<char32_t> nextUTF8Character(std::string_view text, size_t& offset);
void appendUTF8(std::string& out, char32_t character);
