#include "DravelServer/Effects/CVPixelBufferCompositor.h"

#include <gtest/gtest.h>

#include "foundation/Exception.h"

using namespace platform::imaging;
using platform::Value;

TEST(CVPixelBufferCompositorTests, DrawsAFilterResultIntoTheBuffer) {
    registerBuiltinFilters();
    CVPixelBufferCompositor compositor(2);
    EXPECT_TRUE(compositor.colorSpace().isGenericRGB());
    auto colour = CIFilter::filterWithName("CIConstantColorGenerator");
    colour->setValueForKey(Value(CIColor::make(0, 1, 0, 1)), "inputColor");
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::ARGB32, 6, 4);
    compositor.drawFilterResultIntoBuffer(*colour, buffer, platform::Rect(0, 0, 6, 4));
    EXPECT_EQ(buffer->argbAt(0, 0), 0xFF00FF00u);
    EXPECT_EQ(buffer->argbAt(5, 3), 0xFF00FF00u);
    try {
        compositor.createBitmapContextCopy(nullptr);
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "Compressor");
        EXPECT_EQ(e.reason(), "Unable to lock the pixel buffer");
    }
    EXPECT_THROW(compositor.createBitmapContextCopy(std::make_shared<PixelBuffer>(PixelFormat::YUV420Planar, 4, 4)),
                 platform::Exception);
}
