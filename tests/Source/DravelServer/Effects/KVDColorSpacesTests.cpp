/*
 * Feeds a replaceable profile source to the static colour space functions and checks which results
 * end up as generic RGB. A missing source, no data, a raised exception and a ten-byte profile must
 * fall back; a well-formed RGB header must not. The source is shared static state, so the test
 * sets it back to null afterwards.
 */
#include "DravelServer/Effects/KVDColorSpaces.h"

#include <gtest/gtest.h>

#include "foundation/Exception.h"

using platform::Value;

namespace {
// Builds a bare 128-byte ICC header: its big-endian size, the colour space at offset 16 and the
// signature at 36.
Value::Data rgbProfile() {
    Value::Data d(128);
    d[3] = 128;
    const char* rgb = "RGB ";
    const char* acsp = "acsp";
    for (int i = 0; i < 4; ++i) {
        d[static_cast<std::size_t>(16 + i)] = static_cast<std::uint8_t>(rgb[i]);
        d[static_cast<std::size_t>(36 + i)] = static_cast<std::uint8_t>(acsp[i]);
    }
    return d;
}
}  // namespace

TEST(KVDColorSpacesTests, FallsBackToGenericRGB) {
    const struct {
        KVDColorSpaces::ProfileSource source;
        bool generic;
    } cases[] = {
        {nullptr, true},
        {[]() -> std::optional<Value::Data> { return std::nullopt; }, true},
        {[]() -> std::optional<Value::Data> { platform::Exception::raise("ColorSync", "error -171"); }, true},
        {[]() -> std::optional<Value::Data> { return Value::Data(10); }, true},
        {[]() -> std::optional<Value::Data> { return rgbProfile(); }, false},
    };
    for (const auto& c : cases) {
        KVDColorSpaces::setProfileSource(c.source);
        auto space = KVDColorSpaces::currentColorSpace();
        EXPECT_EQ(space->isGenericRGB(), c.generic);
        KVDColorSpaces::releaseColorSpace(space);
    }
    KVDColorSpaces::setProfileSource(nullptr);
    auto generic = KVDColorSpaces::genericColorSpace();
    KVDColorSpaces::releaseColorSpace(generic);
    EXPECT_TRUE(KVDColorSpaces::genericColorSpace()->isGenericRGB());  // still usable
}
