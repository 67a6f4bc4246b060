// Rendered pixels converted to the display's profile through Little CMS.
#include <gtest/gtest.h>

#include "ColorProfiles.h"
#include "foundation/Exception.h"
#include "imaging/ColorSpace.h"
#include "imaging/DisplayColorTransform.h"
#include "imaging/PixelBuffer.h"

using namespace platform::imaging;

namespace {

PixelBuffer grey(int level) {
    PixelBuffer buffer(PixelFormat::ARGB32, 4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint8_t* p = buffer.planeData() + y * buffer.bytesPerRow() + 4 * x;
            p[0] = 0xFF;
            p[1] = p[2] = p[3] = static_cast<std::uint8_t>(level);
        }
    return buffer;
}

int channel(const PixelBuffer& b, int shift) {
    return static_cast<int>((b.argbAt(3, 1) >> shift) & 0xFF);
}

TEST(DisplayColorTransform, TheGenericSpaceNeedsNoTransform) {
    EXPECT_EQ(DisplayColorTransform::toDisplay(*ColorSpace::genericRGB()), nullptr);
}

TEST(DisplayColorTransform, AnSRGBDisplayKeepsThePixels) {
    const auto transform = DisplayColorTransform::toDisplay(*ColorSpace::withICCProfile(fixtures::sRGBProfile()));
    ASSERT_NE(transform, nullptr);
    for (int level : {0, 64, 128, 200, 255}) {
        PixelBuffer b = grey(level);
        transform->apply(b);
        EXPECT_NEAR(channel(b, 16), level, 1);
        EXPECT_NEAR(channel(b, 8), level, 1);
        EXPECT_NEAR(channel(b, 0), level, 1);
        EXPECT_EQ(b.argbAt(3, 1) >> 24, 0xFFu);  // still opaque
    }
}

TEST(DisplayColorTransform, ALinearDisplayGetsTheLinearValues) {
    const auto transform = DisplayColorTransform::toDisplay(*ColorSpace::withICCProfile(fixtures::linearRGBProfile()));
    ASSERT_NE(transform, nullptr);
    PixelBuffer b = grey(128);
    transform->apply(b);
    // sRGB 128 is 21.6 % of linear light: about 55 of 255 on a linear display.
    EXPECT_NEAR(channel(b, 16), 55, 3);
    EXPECT_NEAR(channel(b, 8), 55, 3);
    EXPECT_NEAR(channel(b, 0), 55, 3);
    PixelBuffer white = grey(255);
    transform->apply(white);
    EXPECT_NEAR(channel(white, 8), 255, 1);
}

TEST(DisplayColorTransform, AProfileLittleCMSCannotReadIsRefused) {
    auto bytes = fixtures::sRGBProfile();
    // A valid header over a damaged tag table.
    for (std::size_t i = 132; i < bytes.size(); ++i) bytes[i] = 0xEE;
    const auto space = ColorSpace::withICCProfile(bytes);
    EXPECT_THROW(DisplayColorTransform::toDisplay(*space), platform::Exception);
}

}  // namespace
