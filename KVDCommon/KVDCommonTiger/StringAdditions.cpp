#include "KVDCommonTiger/StringAdditions.h"

#include "KVDCommonTiger/ErrorException.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"

namespace {

bool isWhitespaceOrLineEnd(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string fourCharacters(OSType code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        appendUTF8(text, macRomanToUnicode(static_cast<std::uint8_t>(code >> shift)));
    return text;
}

OSType codeFromText(std::string_view text) {
    const auto bytes = encodeText(text, StringEncoding::MacOSRoman);
    if (!bytes || bytes->size() != 4) return 0;
    OSType code = 0;
    for (char c : *bytes) code = (code << 8) | static_cast<std::uint8_t>(c);
    return code;
}

// The text after a length field, checked to lie within `bytes`.
std::span<const std::uint8_t> countedText(std::span<const std::uint8_t> bytes, size_t lengthBytes,
                                          std::uint64_t length) {
    const size_t available = bytes.size() - lengthBytes;
    if (length > available) {
        platform::Exception::raise(
            PascalStringException,
            "A counted string of %llu bytes runs past the end of its data (%zu bytes after the length)", length,
            available);
    }
    return bytes.subspan(lengthBytes, static_cast<size_t>(length));
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        const auto c = nextUTF8Character(text, next);
        if (!c || !isWhitespaceOrLineEnd(*c)) break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        // Back up to the lead byte of the last character.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t next = start;
        const auto c = nextUTF8Character(text, next);
        if (!c || next != end || !isWhitespaceOrLineEnd(*c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string osTypeToString(OSType code) {
    return fourCharacters(code);
}

OSType stringToOSType(std::string_view text) {
    return codeFromText(text);
}

std::string handleToString(const HandleBytes& handle) {
    if (!handle || handle->empty()) return {};
    const auto length = static_cast<std::int8_t>((*handle)[0]);
    if (length < 1) return {};
    const auto text = countedText(*handle, 1, static_cast<std::uint64_t>(length));
    return decodeText(text, StringEncoding::ASCII).value_or(std::string());
}

std::string stringWithOSType(OSType code) {
    return fourCharacters(code);
}

std::string printableOSType(OSType code) {
    const auto last = static_cast<std::int8_t>(code & 0xFF);
    if (last > ' ') return "'" + stringWithOSType(code) + "'";
    if (code == 0) return "0x00000000";
    return platform::format("%#08x", code);
}

std::string stringWithPascalString(std::span<const std::uint8_t> bytes) {
    // Mac OS Roman gives every byte a character, so there is always an answer.
    return stringWithCountedString(bytes, 1, ByteOrder::BigEndian, StringEncoding::MacOSRoman).value_or(std::string());
}

std::string stringWithPStringHandle(const HandleBytes& handle) {
    if (!handle) return {};
    return stringWithPascalString(*handle);
}

std::optional<std::string> stringWithCountedString(std::span<const std::uint8_t> bytes, size_t lengthBytes,
                                                   ByteOrder byteOrder, StringEncoding encoding) {
    if (lengthBytes > 8) platform::Exception::raise(NSNumberFromDataException, "Data too big to turn into an NSNumber");
    if (bytes.size() < lengthBytes) {
        platform::Exception::raise(PascalStringException,
                                   "A counted string needs %zu length bytes but its data holds %zu bytes", lengthBytes,
                                   bytes.size());
    }
    // A length field of 0 bytes raises here, as empty data does.
    const std::uint64_t length = numberWithBytes(bytes.first(lengthBytes), byteOrder, Signedness::Unsigned).bits;
    return decodeText(countedText(bytes, lengthBytes, length), encoding);
}
