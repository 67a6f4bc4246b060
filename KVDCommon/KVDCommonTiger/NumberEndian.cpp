#include "KVDCommonTiger/NumberEndian.h"

#include <bit>

#include "KVDCommonTiger/ErrorException.h"

ByteOrder hostByteOrder() {
    return std::endian::native == std::endian::big ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
}

Number64 numberWithBytes(std::span<const std::uint8_t> data, ByteOrder byteOrder, Signedness signedness) {
    if (data.empty())
        platform::Exception::raise(NSNumberFromDataException, "Data empty, can't be turned into a number");
    if (data.size() > 8) platform::Exception::raise(NSNumberFromDataException, "Data too big to turn into an NSNumber");
    if (byteOrder != ByteOrder::BigEndian && byteOrder != ByteOrder::LittleEndian) byteOrder = hostByteOrder();

    std::uint64_t bits = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t byte = byteOrder == ByteOrder::BigEndian ? data[i] : data[data.size() - 1 - i];
        bits = (bits << 8) | byte;
    }
    const std::uint8_t mostSignificant = byteOrder == ByteOrder::BigEndian ? data.front() : data.back();
    if (signedness == Signedness::Signed && (mostSignificant & 0x80) && data.size() < 8) {
        bits |= ~std::uint64_t{0} << (8 * data.size());
    }
    return Number64{signedness, bits};
}
