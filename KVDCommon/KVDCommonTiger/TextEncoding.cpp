#include "KVDCommonTiger/TextEncoding.h"

namespace {

// Unicode characters of the Mac OS Roman bytes 0x80 to 0xFF (0xDB is the euro sign, as on every
// system since the euro; 0xF0 is the maker's logo in the private use area).
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

}  // namespace

char32_t macRomanToUnicode(std::uint8_t byte) {
    if (byte < 0x80) return byte;
    return kMacRomanHigh[byte - 0x80];
}

std::optional<std::uint8_t> unicodeToMacRoman(char32_t character) {
    if (character < 0x80) return static_cast<std::uint8_t>(character);
    for (size_t i = 0; i < 128; ++i) {
        if (kMacRomanHigh[i] == character) return static_cast<std::uint8_t>(0x80 + i);
    }
    return std::nullopt;
}

std::optional<char32_t> nextUTF8Character(std::string_view text, size_t& offset) {
    if (offset >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    struct Form {
        unsigned char mask, pattern, payload;
        size_t length;
        char32_t minimum;
    };
    static constexpr Form kForms[] = {
        {0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800}, {0xF8, 0xF0, 0x07, 4, 0x10000}};
    const Form* form = nullptr;
    for (const auto& candidate : kForms) {
        if ((lead & candidate.mask) == candidate.pattern) form = &candidate;
    }
    if (!form) return std::nullopt;
    const size_t length = form->length;
    const char32_t minimum = form->minimum;
    char32_t value = lead & form->payload;
    if (text.size() - offset < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[offset + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    offset += length;
    return value;
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<std::string> decodeText(std::span<const std::uint8_t> bytes, StringEncoding encoding) {
    std::string out;
    out.reserve(bytes.size());
    switch (encoding) {
        case StringEncoding::ASCII:
            for (auto b : bytes) {
                if (b >= 0x80) return std::nullopt;
                out += static_cast<char>(b);
            }
            return out;
        case StringEncoding::UTF8: {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            for (size_t offset = 0; offset < text.size();) {
                if (!nextUTF8Character(text, offset)) return std::nullopt;
            }
            return std::string(text);
        }
        case StringEncoding::ISOLatin1:
            for (auto b : bytes) appendUTF8(out, b);
            return out;
        case StringEncoding::MacOSRoman:
            for (auto b : bytes) appendUTF8(out, macRomanToUnicode(b));
            return out;
    }
    return std::nullopt;
}

std::optional<std::string> encodeText(std::string_view utf8, StringEncoding encoding) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t offset = 0; offset < utf8.size();) {
        const auto c = nextUTF8Character(utf8, offset);
        if (!c) return std::nullopt;
        switch (encoding) {
            case StringEncoding::ASCII:
                if (*c >= 0x80) return std::nullopt;
                out += static_cast<char>(*c);
                break;
            case StringEncoding::UTF8:
                appendUTF8(out, *c);
                break;
            case StringEncoding::ISOLatin1:
                if (*c > 0xFF) return std::nullopt;
                out += static_cast<char>(*c);
                break;
            case StringEncoding::MacOSRoman: {
                const auto byte = unicodeToMacRoman(*c);
                if (!byte) return std::nullopt;
                out += static_cast<char>(*byte);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}
