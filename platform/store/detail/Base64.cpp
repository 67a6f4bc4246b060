/*
 * Converts bytes to padded Base64 text and back. Encoding appends to a caller's string, taking
 * three bytes to four symbols at a time; decoding shifts six bits per symbol into an accumulator
 * and takes a byte out whenever eight are ready. Both directions derive from kAlphabet, so they
 * cannot disagree.
 */
#include "store/detail/Base64.h"

#include <array>

namespace platform::store::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    // -1 marks characters outside the alphabet, since 0 is the value of 'A'.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = makeDecodeTable();

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

void appendBase64(std::string& out, const std::uint8_t* bytes, std::size_t size) {
    const std::size_t start = out.size();
    // The size is rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize(start + (size + 2) / 3 * 4);
    char* p = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *p++ = kAlphabet[(n >> 18) & 63];
        *p++ = kAlphabet[(n >> 12) & 63];
        *p++ = kAlphabet[(n >> 6) & 63];
        *p++ = kAlphabet[n & 63];
    }
    if (i < size) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < size) n |= std::uint32_t{bytes[i + 1]} << 8;
        *p++ = kAlphabet[(n >> 18) & 63];
        *p++ = kAlphabet[(n >> 12) & 63];
        *p++ = i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        *p++ = '=';
    }
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    int symbols = 0;
    int padding = 0;
    for (const char c : text) {
        if (isSpace(c)) continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        const int value = kDecode[static_cast<unsigned char>(c)];
        // Once padding has begun, only more padding or white space may follow.
        if (value < 0 || padding > 0) return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            // The cast keeps the low eight bits, so older bits still in the accumulator do no
            // harm. "TQ==" gives 19 and 16, thus 1232, and 1232 >> 4 is 77, with four zero bits
            // left over.
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    if (symbols % 4 != 0 || padding > 2) return std::nullopt;
    // Bits left over from the last symbol must be zero in canonical text.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace platform::store::detail
