#include "imaging/CIContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <vector>

#include "ImagingFixtures.h"
#include "foundation/Exception.h"
#include "imaging/CIColor.h"
#include "imaging/PixelBuffer.h"

using namespace imaging_fixtures;
using platform::Rect;

namespace {

// Passes its input through and counts the bands it computed.
class CountingKernel final : public Kernel {
public:
    explicit CountingKernel(std::atomic<int>& calls) : calls_(calls) {}
    void apply(const std::vector<const Tile*>& inputs, Tile& out) const override {
        ++calls_;
        for (int y = out.rect().y; y < out.rect().maxY(); ++y)
            for (int x = out.rect().x; x < out.rect().maxX(); ++x) out.row(y)[x - out.rect().x] = inputs[0]->at(x, y);
    }

private:
    std::atomic<int>& calls_;
};

class FailingKernel final : public Kernel {
public:
    void apply(const std::vector<const Tile*>&, Tile&) const override {
        platform::Exception::raise("Test", "band failed");
    }
};

// Notes the height of every band it is asked for.
class BandRecordingKernel final : public Kernel {
public:
    void apply(const std::vector<const Tile*>&, Tile& out) const override {
        std::lock_guard lock(mutex);
        heights.push_back(out.rect().height);
    }
    mutable std::mutex mutex;
    mutable std::vector<int> heights;
};

}  // namespace

TEST(CIContextTests, GeneratorsAreInfiniteAndCroppingGivesAFiniteExtent) {
    const auto red = CIImage::imageWithColor(CIColor(1, 0, 0, 1));
    EXPECT_TRUE(red->isInfinite());
    const auto cropped = red->imageByCroppingToRect(Rect(-2, 3, 4, 5));
    EXPECT_FALSE(cropped->isInfinite());
    EXPECT_EQ(cropped->extent(), Rect(-2, 3, 4, 5));
    const Tile tile = render(cropped, {-3, 2, 6, 7});
    expectPixel(tile, -2, 3, {1, 0, 0, 1});
    expectPixel(tile, 1, 7, {1, 0, 0, 1});
    expectPixel(tile, -3, 3, {});  // outside the extent: transparent
    expectPixel(tile, 2, 3, {});
    expectPixel(tile, 0, 8, {});
}

TEST(CIContextTests, NothingIsComputedUntilRenderedAndOnlyTheNeededPart) {
    std::atomic<int> calls = 0;
    const auto source = solidImage(8, 8, {0.5f, 0.5f, 0.5f, 1});
    const auto counted = CIImage::make(source->extent(), {source}, std::make_shared<CountingKernel>(calls));
    const auto cropped = counted->imageByCroppingToRect(Rect(20, 20, 4, 4));  // disjoint from the source
    EXPECT_EQ(calls, 0);
    render(cropped, {20, 20, 4, 4});
    EXPECT_EQ(calls, 0);  // an empty region is never asked of the input
    render(counted, {0, 0, 8, 8});
    EXPECT_EQ(calls, 1);
}

TEST(CIContextTests, RenderingIntoABufferFlipsRowsAndWritesOpaquePixels) {
    // Colour from y: row y has red = y / 4; the buffer's top row is the image's highest.
    const auto image = generate(Rect(0, 0, 2, 4), [](float, float y) { return Float4{(y - 0.5f) / 4, 0, 0.5f, 0.5f}; });
    PixelBuffer buffer(PixelFormat::ARGB32, 2, 4);
    CIContext({.threadCount = 2}).render(*image, buffer, Rect(0, 0, 2, 4));
    EXPECT_EQ(buffer.argbAt(0, 0), 0xFFBF0080u);  // 0.75 * 255 = 191.25, 0.5 * 255 + 0.5 = 128
    EXPECT_EQ(buffer.argbAt(1, 3), 0xFF000080u);
    EXPECT_EQ(buffer.argbAt(0, 2), 0xFF400080u);  // 0.25 -> 64
}

TEST(CIContextTests, RenderingAtAnOriginLeavesTheRestOfTheBuffer) {
    const auto white = CIImage::imageWithColor(CIColor(1, 1, 1, 1));
    PixelBuffer buffer(PixelFormat::ARGB32, 4, 4);
    CIContext({.threadCount = 1}).render(*white, buffer, Rect(0, 0, 2, 2), platform::Point{2, 0});
    EXPECT_EQ(buffer.argbAt(3, 3), 0xFFFFFFFFu);  // lower right
    EXPECT_EQ(buffer.argbAt(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(buffer.argbAt(1, 3), 0xFF000000u);
    EXPECT_EQ(buffer.argbAt(3, 1), 0xFF000000u);
}

TEST(CIContextTests, BandSplittingGivesTheSameResultAsOneBand) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<Float4> pixels;
    for (int i = 0; i < 48 * 40; ++i) {
        const float a = unit(random);
        pixels.push_back({unit(random) * a, unit(random) * a, unit(random) * a, a});
    }
    const auto image = imageFromPixels(48, 40, pixels);
    for (const double radius : {1.5, 10.0}) {
        auto blur = makeFilter("CIGaussianBlur", image);
        blur->setValueForKey(radius, "inputRadius");
        auto scale = makeFilter("CILanczosScaleTransform", blur->outputImage());
        scale->setValueForKey(0.7, "inputScale");
        const ImageRef result = scale->outputImage();
        const PixelRect rect = covering(result->extent());
        const Tile one = CIContext({.threadCount = 1, .bandRows = 1000}).renderToTile(*result, rect);
        const Tile many = CIContext({.threadCount = 4, .bandRows = 3}).renderToTile(*result, rect);
        for (int y = rect.y; y < rect.maxY(); ++y)
            for (int x = rect.x; x < rect.maxX(); ++x)
                ASSERT_EQ(one.at(x, y), many.at(x, y)) << radius << " " << x << "," << y;
    }
}

// Bands of their own choosing are one per thread, split further (evenly, so every thread gets
// as many) while taller than 64 rows.
TEST(CIContextTests, ChosenBandsAreEvenPerThreadAndAtMost64RowsTall) {
    struct Case {
        int threads, height, bands, tallest;
    };
    for (const Case c : {Case{4, 100, 4, 25}, Case{8, 1080, 24, 45}, Case{15, 1080, 30, 36}, Case{2, 40, 2, 20}}) {
        const auto kernel = std::make_shared<BandRecordingKernel>();
        const auto image = CIImage::make(Rect(0, 0, 8, static_cast<float>(c.height)), {}, kernel);
        CIContext({.threadCount = c.threads}).renderToTile(*image, {0, 0, 8, c.height});
        EXPECT_EQ(static_cast<int>(kernel->heights.size()), c.bands)
            << c.threads << " threads, " << c.height << " rows";
        EXPECT_EQ(*std::max_element(kernel->heights.begin(), kernel->heights.end()), c.tallest) << c.threads;
    }
}

TEST(CIContextTests, AFailingBandRaisesToTheCaller) {
    const auto image = CIImage::make(Rect(0, 0, 8, 64), {}, std::make_shared<FailingKernel>());
    CIContext context({.threadCount = 3, .bandRows = 4});
    try {
        context.renderToTile(*image, {0, 0, 8, 64});
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "Test");
    }
    // The context stays usable.
    const Tile tile = context.renderToTile(*CIImage::imageWithColor(CIColor(0, 1, 0, 1)), {0, 0, 2, 2});
    expectPixel(tile, 1, 1, {0, 1, 0, 1});
}

TEST(CIContextTests, AnOversizedRegionRaises) {
    const auto red = CIImage::imageWithColor(CIColor(1, 0, 0, 1));
    CIContext context({.threadCount = 1, .bandRows = 1 << 20});
    EXPECT_THROW(context.renderToTile(*red, {0, 0, 1 << 14, 1 << 14}), platform::Exception);
}

TEST(CIContextTests, PixelBufferImagesReadTheTopRowAsTheHighest) {
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::ARGB32, 2, 2);
    buffer->planeData(0)[0 * 4 + 1] = 255;                     // top-left red
    buffer->planeData(0)[buffer->bytesPerRow() + 4 + 3] = 51;  // bottom-right blue 0.2
    const auto image = CIImage::imageWithPixelBuffer(buffer);
    EXPECT_EQ(image->extent(), Rect(0, 0, 2, 2));
    const Tile tile = render(image, {0, 0, 2, 2});
    expectPixel(tile, 0, 1, {1, 0, 0, 1});
    expectPixel(tile, 1, 0, {0, 0, 0.2f, 1});
}

TEST(CIContextTests, PointwiseRunsApplyEveryStepInOrder) {
    // Doubled, then x / 8 added to red, then halved in alpha only: the order shows in the result.
    const auto base = solidImage(4, 2, {0.25f, 0.125f, 0, 1});
    const auto doubled = mapPixels(base, [](const Float4& p) { return p * 2.0f; });
    const auto shifted = mapPixelsAt(doubled, [](const Float4& p, float x, float) {
        return Float4{p.r + x / 8, p.g, p.b, p.a};
    });
    const auto faded = mapPixels(shifted, [](const Float4& p) { return Float4{p.r, p.g, p.b, p.a * 0.5f}; });
    const Tile tile = render(faded, {0, 0, 4, 2});
    expectPixel(tile, 0, 0, {0.5f + 0.0625f, 0.25f, 0, 1.0f});
    expectPixel(tile, 3, 1, {0.5f + 0.4375f, 0.25f, 0, 1.0f});
    expectPixel(render(doubled, {0, 0, 4, 2}), 2, 1, {0.5f, 0.25f, 0, 2});  // the inner images are untouched
}
