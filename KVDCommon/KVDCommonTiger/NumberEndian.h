#pragma once
// Numbers read from 1 to 8 bytes of data in a given byte order (length fields of counted
// strings, values inside atoms).

#include <cstdint>
#include <span>

// The platform's byte-order codes; any other value is read as the host's order, like Unknown.
enum class ByteOrder : unsigned {
    Unknown = 0,
    LittleEndian = 1,
    BigEndian = 2,
};

enum class Signedness { Unsigned, Signed };

// A 64-bit number, signed or unsigned as it was read.
struct Number64 {
    Signedness signedness = Signedness::Unsigned;
    std::uint64_t bits = 0;

    std::int64_t longLongValue() const { return static_cast<std::int64_t>(bits); }
    std::uint64_t unsignedLongLongValue() const { return bits; }
    bool operator==(const Number64&) const = default;
};

ByteOrder hostByteOrder();

// Big-endian reads the first byte as the most significant, little-endian the last; a signed
// value whose most significant byte is negative is sign-extended. Raises
// NSNumberFromDataException for empty data and for more than 8 bytes.
Number64 numberWithBytes(std::span<const std::uint8_t> data, ByteOrder byteOrder, Signedness signedness);
