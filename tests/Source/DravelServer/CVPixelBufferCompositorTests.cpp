#include "DravelServer/CVPixelBufferCompositor.h"

#include <gtest/gtest.h>

#include "DravelServer/KVDColorSpaces.h"
#include "DravelServer/PixelBufferPool.h"
#include "foundation/Exception.h"

using namespace platform::imaging;
using platform::Value;

namespace {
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

TEST(PixelBufferPoolTests, AttributesBuffersAndRelease) {
    const Value attributes(PixelBufferPool::defaultPoolAttributes(640, 480));
    EXPECT_EQ(attributes["PixelFormatType"].integerValue(), 32);
    EXPECT_EQ(attributes["Width"].integerValue(), 640);
    EXPECT_EQ(attributes["Height"].integerValue(), 480);
    auto pool = PixelBufferPool::initWithWidthAndHeight(64, 32);
    ASSERT_TRUE(pool);
    const auto a = pool->getBuffer(), b = pool->getBuffer();
    EXPECT_NE(a, b);
    EXPECT_EQ(b->height(), 32);
    pool->releaseBufferPool();
    try {
        pool->getBuffer();
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NoBuffer");
    }
    EXPECT_FALSE(PixelBufferPool::initWithWidthAndHeight(0, 32));
    EXPECT_FALSE(PixelBufferPool::initWithAttributes({{"PixelFormatType", 0x79343230}, {"Width", 8}, {"Height", 8}}));
}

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
