#include "imaging/CIImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ImagingFixtures.h"
#include "foundation/Exception.h"

using namespace imaging_fixtures;

namespace {

// An uncompressed 24-bit BMP (rows stored bottom first), `pixel(x, y)` giving {r, g, b} with y up.
std::filesystem::path writeBMP(const std::string& name, int width, int height,
                               std::array<std::uint8_t, 3> (*pixel)(int x, int y)) {
    const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".bmp");
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t imageBytes = static_cast<std::uint32_t>(rowBytes * height), fileBytes = 54 + imageBytes;
    std::vector<std::uint8_t> d(fileBytes);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    d[0] = 'B';
    d[1] = 'M';
    put32(2, fileBytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    d[26] = 1;
    d[28] = 24;
    put32(34, imageBytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto rgb = pixel(x, y);
            const std::size_t at = 54 + static_cast<std::size_t>(y * rowBytes + 3 * x);
            d[at] = rgb[2];
            d[at + 1] = rgb[1];
            d[at + 2] = rgb[0];
        }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    return path;
}

}  // namespace

TEST(CIImageTests, ReadsALocalImageFileWithYUp) {
    const auto path = writeBMP("h11-two", 2, 2, [](int x, int y) -> std::array<std::uint8_t, 3> {
        return {static_cast<std::uint8_t>(x ? 255 : 0), 0, static_cast<std::uint8_t>(y ? 255 : 0)};
    });
    const auto image = CIImage::imageWithContentsOfURL(platform::URL::fileURL(path.string()));
    std::filesystem::remove(path);
    EXPECT_EQ(image->extent(), platform::Rect(0, 0, 2, 2));
    const Tile tile = render(image, {0, 0, 2, 2});
    expectPixel(tile, 1, 0, {1, 0, 0, 1});
    expectPixel(tile, 0, 1, {0, 0, 1, 1});
}

TEST(CIImageTests, RefusesRemoteURLsAndOversizedPictures) {
    const auto path = writeBMP("h11-wide", 300, 2, [](int, int) -> std::array<std::uint8_t, 3> { return {1, 2, 3}; });
    const auto url = platform::URL::fileURL(path.string());
    EXPECT_NO_THROW(CIImage::imageWithContentsOfURL(url));
    const struct {
        ImageFileLimits limits;
        const char* why;
    } cases[] = {{{.maximumDimension = 299}, "too wide"},
                 {{.maximumPixels = 599}, "too many pixels"},
                 {{.maximumFileBytes = 100}, "file too large"}};
    for (const auto& c : cases) {
        try {
            CIImage::imageWithContentsOfURL(url, c.limits);
            ADD_FAILURE() << c.why;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "CIImage") << c.why;
        }
    }
    std::filesystem::remove(path);
    EXPECT_THROW(CIImage::imageWithContentsOfURL(platform::URL{"", "https://example.com/a.bmp"}), platform::Exception);
    EXPECT_THROW(CIImage::imageWithContentsOfURL(url), platform::Exception);  // gone
}

TEST(CIImageTests, AScriptNamingOtherFilesIsNotReadAsAnImage) {
    const auto picture = writeBMP("h11-named", 2, 2, [](int, int) -> std::array<std::uint8_t, 3> { return {9, 9, 9}; });
    EXPECT_NO_THROW(CIImage::imageWithContentsOfURL(platform::URL::fileURL(picture.string())));
    // A concat script and a playlist naming a readable picture: neither is followed.
    const struct {
        const char* name;
        std::string text;
    } scripts[] = {{"h11-script.ffconcat", "ffconcat version 1.0\nfile '" + picture.filename().string() + "'\n"},
                   {"h11-list.m3u8", "#EXTM3U\n#EXTINF:1,\n" + picture.filename().string() + "\n#EXT-X-ENDLIST\n"}};
    for (const auto& script : scripts) {
        const auto path = std::filesystem::temp_directory_path() / script.name;
        std::ofstream(path) << script.text;
        try {
            CIImage::imageWithContentsOfURL(platform::URL::fileURL(path.string()));
            ADD_FAILURE() << script.name;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "CIImage") << script.name;
        }
        std::filesystem::remove(path);
    }
    std::filesystem::remove(picture);
}
