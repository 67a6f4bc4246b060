// The sliced scaler: every band of the picture is written, the result matches libswscale on one
// thread, and the colour matrix reaches every slice, for pictures thin enough for one slice and
// tall enough for many.
#include "media/detail/FrameScaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using platform::media::detail::ColourDetails;
using platform::media::detail::FrameScaler;
using platform::media::detail::PicturePlanes;

namespace {

// A picture in memory with its own planes.
struct Picture {
    Picture(AVPixelFormat format, int width, int height, std::uint8_t fill) {
        planes.format = format;
        planes.width = width;
        planes.height = height;
        const bool packed = format == AV_PIX_FMT_ARGB;
        for (int p = 0; p < (packed ? 1 : 3); ++p) {
            const int w = packed ? 4 * width : (p == 0 ? width : (width + 1) / 2);
            const int h = p == 0 ? height : (height + 1) / 2;
            bytes[p].assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill);
            planes.data[p] = bytes[p].data();
            planes.linesize[p] = w;
        }
    }
    std::uint8_t& at(int plane, int x, int y) {
        return bytes[plane][static_cast<std::size_t>(y) * static_cast<std::size_t>(planes.linesize[plane]) +
                            static_cast<std::size_t>(x)];
    }
    PicturePlanes planes;
    std::vector<std::uint8_t> bytes[3];
};

// A diagonal luma ramp with chroma varying across, so every row and column differs.
Picture gradient(int width, int height) {
    Picture picture(AV_PIX_FMT_YUV420P, width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.at(0, x, y) = static_cast<std::uint8_t>(16 + (x + 2 * y) % 220);
    for (int y = 0; y < (height + 1) / 2; ++y)
        for (int x = 0; x < (width + 1) / 2; ++x) {
            picture.at(1, x, y) = static_cast<std::uint8_t>(64 + x % 128);
            picture.at(2, x, y) = static_cast<std::uint8_t>(64 + y % 128);
        }
    return picture;
}

// Video-range Y'CbCr of an RGB colour by one matrix's luma weights.
Picture solid(int width, int height, double r, double g, double b, double kr, double kb) {
    const double kg = 1 - kr - kb;
    const double y = kr * r + kg * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
    Picture picture(AV_PIX_FMT_YUV420P, width, height, 0);
    std::fill(picture.bytes[0].begin(), picture.bytes[0].end(),
              static_cast<std::uint8_t>(std::lround(16 + 219 * y / 255)));
    std::fill(picture.bytes[1].begin(), picture.bytes[1].end(),
              static_cast<std::uint8_t>(std::lround(128 + 224 * cb / 255)));
    std::fill(picture.bytes[2].begin(), picture.bytes[2].end(),
              static_cast<std::uint8_t>(std::lround(128 + 224 * cr / 255)));
    return picture;
}

struct Size {
    int sourceWidth, sourceHeight, width, height;
};

class FrameScalerSizes : public testing::TestWithParam<Size> {};

TEST_P(FrameScalerSizes, WritesEveryRowAsOneThreadWould) {
    const Size size = GetParam();
    Picture source = gradient(size.sourceWidth, size.sourceHeight);
    // Sentinel bytes no scaled gradient value can take show a band left unwritten.
    Picture sliced(AV_PIX_FMT_YUV420P, size.width, size.height, 0xFF);
    FrameScaler scaler(SWS_BICUBIC, "Test");
    const ColourDetails colour;
    scaler.scale(source.planes, sliced.planes, colour);

    Picture reference(AV_PIX_FMT_YUV420P, size.width, size.height, 0xFF);
    SwsContext* single = sws_getContext(size.sourceWidth, size.sourceHeight, AV_PIX_FMT_YUV420P, size.width,
                                        size.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    ASSERT_TRUE(single);
    sws_scale(single, source.planes.data, source.planes.linesize, 0, size.sourceHeight, reference.planes.data,
              reference.planes.linesize);
    sws_freeContext(single);

    for (int p = 0; p < 3; ++p) {
        int worst = 0;
        for (std::size_t i = 0; i < sliced.bytes[p].size(); ++i)
            worst = std::max(worst, std::abs(int{sliced.bytes[p][i]} - int{reference.bytes[p][i]}));
        EXPECT_LE(worst, 1) << "plane " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FrameScalerSizes,
                         testing::Values(Size{64, 48, 32, 24},         // one slice
                                         Size{1920, 1080, 640, 360},   // many slices, downscaled
                                         Size{640, 360, 1280, 720}));  // many slices, upscaled

TEST(FrameScaler, TheColourMatrixReachesEverySlice) {
    // Red-ish in BT.709 terms, on a picture tall enough for several slices.
    for (const int height : {48, 720}) {
        Picture source = solid(64, height, 200, 40, 60, 0.2126, 0.0722);
        const auto convert = [&](int space) {
            Picture argb(AV_PIX_FMT_ARGB, 64, height, 0);
            FrameScaler scaler(SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, "Test");
            scaler.scale(source.planes, argb.planes, ColourDetails{space, false, space, true});
            return argb;
        };
        Picture right = convert(SWS_CS_ITU709), wrong = convert(SWS_CS_ITU601);
        for (const int y : {0, height / 2, height - 1}) {
            EXPECT_NEAR(right.at(0, 4 * 10 + 1, y), 200, 3) << height << " row " << y;
            EXPECT_NEAR(right.at(0, 4 * 10 + 2, y), 40, 3) << height << " row " << y;
            EXPECT_NEAR(right.at(0, 4 * 10 + 3, y), 60, 3) << height << " row " << y;
            // Read with BT.601, the same bytes give a visibly different green.
            EXPECT_GT(std::abs(int{wrong.at(0, 4 * 10 + 2, y)} - 40), 8) << height << " row " << y;
        }
    }
}

TEST(FrameScaler, RefusesShapesLibswscaleCannotTake) {
    Picture source = gradient(64, 48);
    Picture destination(AV_PIX_FMT_YUV420P, 64, 48, 0);
    destination.planes.width = 0;
    FrameScaler scaler(SWS_BICUBIC, "Test");
    EXPECT_THROW(scaler.scale(source.planes, destination.planes, ColourDetails{}), platform::Exception);
}

}  // namespace
