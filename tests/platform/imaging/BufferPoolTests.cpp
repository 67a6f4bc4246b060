#include "imaging/BufferPool.h"

#include <gtest/gtest.h>

#include "foundation/Exception.h"

using namespace platform::imaging;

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
