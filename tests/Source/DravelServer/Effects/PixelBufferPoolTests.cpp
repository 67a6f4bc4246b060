/*
 * Checks the default attributes of a pixel buffer pool, then the life of a small pool: two
 * requests give distinct buffers, and a request after release raises NoBuffer.
 */
#include "DravelServer/Effects/PixelBufferPool.h"

#include <gtest/gtest.h>

#include "foundation/Exception.h"

using platform::Value;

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
    // Creation reports bad input by returning an empty result, here for a zero width and for a
    // pixel format other than 32.
    EXPECT_FALSE(PixelBufferPool::initWithWidthAndHeight(0, 32));
    EXPECT_FALSE(PixelBufferPool::initWithAttributes({{"PixelFormatType", 0x79343230}, {"Width", 8}, {"Height", 8}}));
}
