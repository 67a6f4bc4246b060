#include "imaging/ColorSpace.h"

#include <gtest/gtest.h>

#include "foundation/Exception.h"

using namespace platform::imaging;

namespace {
// A profile of `bytes` bytes whose header declares `size`.
platform::Value::Data profileHeader(std::uint32_t size, const char* space, const char* signature,
                                    std::size_t bytes = 0) {
    platform::Value::Data d(bytes ? bytes : size);
    d[0] = static_cast<std::uint8_t>(size >> 24);
    d[1] = static_cast<std::uint8_t>(size >> 16);
    d[2] = static_cast<std::uint8_t>(size >> 8);
    d[3] = static_cast<std::uint8_t>(size);
    for (int i = 0; i < 4; ++i) {
        d[static_cast<std::size_t>(16 + i)] = static_cast<std::uint8_t>(space[i]);
        d[static_cast<std::size_t>(36 + i)] = static_cast<std::uint8_t>(signature[i]);
    }
    return d;
}
}  // namespace

TEST(ColorSpaceTests, ProfilesAreCheckedBeforeUse) {
    EXPECT_FALSE(ColorSpace::withICCProfile(profileHeader(200, "RGB ", "acsp"))->isGenericRGB());
    const struct {
        platform::Value::Data bytes;
        const char* why;
    } bad[] = {
        {platform::Value::Data(64), "short"},
        {profileHeader(300, "RGB ", "acsp", 200), "size differs"},
        {profileHeader(128, "CMYK", "acsp"), "not RGB"},
        {profileHeader(128, "RGB ", "xxxx"), "no signature"},
    };
    for (const auto& c : bad) EXPECT_THROW(ColorSpace::withICCProfile(c.bytes), platform::Exception) << c.why;
    EXPECT_EQ(ColorSpace::genericRGB(), ColorSpace::genericRGB());
    EXPECT_TRUE(ColorSpace::genericRGB()->isGenericRGB());
}
