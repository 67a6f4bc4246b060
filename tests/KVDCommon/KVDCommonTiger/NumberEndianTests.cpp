#include "KVDCommonTiger/NumberEndian.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "KVDCommonTiger/ErrorException.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NumberEndian, ReadsInTheGivenOrderAndSignExtends) {
    struct Case {
        Bytes data;
        ByteOrder order;
        Signedness signedness;
        std::int64_t signedValue;
        std::uint64_t unsignedValue;
    };
    constexpr auto S = Signedness::Signed;
    constexpr auto U = Signedness::Unsigned;
    const Case cases[] = {
        {{0xFF, 0xFE}, ByteOrder::BigEndian, S, -2, 0xFFFFFFFFFFFFFFFEull},
        {{0xFF, 0xFE}, ByteOrder::BigEndian, U, 65534, 65534},
        {{0xFF, 0xFE}, ByteOrder::LittleEndian, U, 65279, 65279},
        {{0xFF, 0xFE}, ByteOrder::LittleEndian, S, -257, 0xFFFFFFFFFFFFFEFFull},
        {{0x80}, ByteOrder::BigEndian, S, -128, 0xFFFFFFFFFFFFFF80ull},
        {{0x7F}, ByteOrder::BigEndian, S, 127, 127},
        {{0x01, 0x02, 0x03}, ByteOrder::BigEndian, U, 0x010203, 0x010203},
        {{0x01, 0x02, 0x03}, ByteOrder::LittleEndian, U, 0x030201, 0x030201},
        {Bytes(8, 0xFF), ByteOrder::BigEndian, S, -1, 0xFFFFFFFFFFFFFFFFull},
        {Bytes(8, 0xFF), ByteOrder::BigEndian, U, -1, 0xFFFFFFFFFFFFFFFFull},
        {{0x80, 0, 0, 0, 0, 0, 0, 0}, ByteOrder::BigEndian, S, INT64_MIN, 0x8000000000000000ull},
    };
    for (const auto& c : cases) {
        const Number64 n = numberWithBytes(c.data, c.order, c.signedness);
        EXPECT_EQ(c.signedValue, n.longLongValue());
        EXPECT_EQ(c.unsignedValue, n.unsignedLongLongValue());
        EXPECT_EQ(c.signedness, n.signedness);
    }
}

TEST(NumberEndian, UnknownOrderIsTheHostsOrder) {
    const Bytes data{0x12, 0x34};
    const ByteOrder host = std::endian::native == std::endian::little ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
    EXPECT_EQ(host, hostByteOrder());
    const auto expected = numberWithBytes(data, host, Signedness::Unsigned);
    EXPECT_EQ(expected, numberWithBytes(data, ByteOrder::Unknown, Signedness::Unsigned));
    EXPECT_EQ(expected, numberWithBytes(data, static_cast<ByteOrder>(7), Signedness::Unsigned));
}

TEST(NumberEndian, EmptyOrOversizedDataRaises) {
    struct Case {
        Bytes data;
        const char* reason;
    };
    const Case cases[] = {
        {{}, "Data empty, can't be turned into a number"},
        {Bytes(9, 1), "Data too big to turn into an NSNumber"},
    };
    for (const auto& c : cases) {
        try {
            numberWithBytes(c.data, ByteOrder::BigEndian, Signedness::Signed);
            ADD_FAILURE() << "nothing raised for " << c.data.size() << " bytes";
        } catch (const platform::Exception& e) {
            EXPECT_EQ("NSNumberFromDataException", e.name());
            EXPECT_EQ(c.reason, e.reason());
        }
    }
}

}  // namespace
