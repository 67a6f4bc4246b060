#include "imaging/PixelConverter.h"

#include <gtest/gtest.h>

#include "foundation/Exception.h"

using namespace platform::imaging;

namespace {
void fill(PixelBuffer& b, std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            auto* p = b.planeData() + b.bytesPerRow() * static_cast<std::size_t>(y) + 4 * static_cast<std::size_t>(x);
            p[0] = 0;  // the converter writes opaque frames whatever this byte says
            p[1] = r;
            p[2] = g;
            p[3] = bl;
        }
}
}  // namespace

TEST(PixelConverterTests, VideoRangeLevelsOfWhiteAndBlack) {
    struct Case {
        std::uint8_t grey, luma;
    } cases[] = {{255, 235}, {0, 16}};
    PixelConverter converter;
    for (const auto& c : cases) {
        PixelBuffer argb(PixelFormat::ARGB32, 8, 8), yuv(PixelFormat::YUV420Planar, 8, 8);
        fill(argb, c.grey, c.grey, c.grey);
        converter.convert(argb, yuv);
        EXPECT_EQ(yuv.planeData(0)[3 * yuv.bytesPerRow(0) + 5], c.luma);
        EXPECT_EQ(yuv.planeData(1)[1], 128);
        EXPECT_EQ(yuv.planeData(2)[2], 128);
    }
}

TEST(PixelConverterTests, RoundTripAndScalingKeepAFlatColour) {
    PixelConverter toYUV, back(ResamplingFilter::Lanczos);
    PixelBuffer argb(PixelFormat::ARGB32, 8, 8), yuv(PixelFormat::YUV420Planar, 8, 8), small(PixelFormat::ARGB32, 4, 4);
    fill(argb, 200, 100, 50);
    toYUV.convert(argb, yuv);
    back.convert(yuv, small);
    const std::uint32_t p = small.argbAt(2, 1);
    EXPECT_EQ(p >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 200, 3);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 100, 3);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 50, 3);
}
