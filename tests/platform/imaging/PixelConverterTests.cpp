#include "imaging/PixelConverter.h"

#include <gtest/gtest.h>

#include "imaging/BufferPool.h"
#include "imaging/ColorSpace.h"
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

TEST(BufferPoolTests, GivenBackBuffersAreReused) {
    BufferPool pool(PixelFormat::ARGB32, 16, 8, 2);
    const PixelBuffer* first = nullptr;
    {
        auto a = pool.getBuffer();
        first = a.get();
        EXPECT_EQ(a->width(), 16);
        EXPECT_EQ(pool.idleCount(), 0u);
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    EXPECT_EQ(pool.getBuffer().get(), first);
    auto survivor = pool.getBuffer();
    EXPECT_THROW(BufferPool(PixelFormat::ARGB32, 0, 8), platform::Exception);
}

TEST(BufferPoolTests, BuffersOutliveTheirPool) {
    std::shared_ptr<PixelBuffer> kept;
    {
        BufferPool pool(PixelFormat::YUV420Planar, 4, 4);
        kept = pool.getBuffer();
    }
    EXPECT_EQ(kept->planeCount(), 3);
    kept.reset();  // freed, not returned to a pool that is gone
}

namespace {
// A profile of `bytes` bytes whose header declares `size`.
platform::Value::Data profileHeader(std::uint32_t size, const char* space, const char* signature, std::size_t bytes = 0) {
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
