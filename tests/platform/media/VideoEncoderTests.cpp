#include "media/VideoEncoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "MovieFixtures.h"
#include "foundation/Exception.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"

namespace {

using namespace platform::media;
using platform::imaging::PixelBuffer;
using platform::imaging::PixelFormat;

struct QualityCase {
    std::uint32_t quality;
    QualityTarget target;
};
void PrintTo(const QualityCase& c, std::ostream* os) {
    *os << "quality " << c.quality;
}

class QualityTable : public testing::TestWithParam<QualityCase> {};

TEST_P(QualityTable, CodecQualityGivesTheRateFactorOfTheEntryAtOrBelow) {
    EXPECT_EQ(qualityTargetForCodecQuality(GetParam().quality), GetParam().target) << GetParam().quality;
}

INSTANTIATE_TEST_SUITE_P(Table, QualityTable,
                         testing::Values(QualityCase{0, {35, false}}, QualityCase{100, {35, false}},
                                         QualityCase{256, {28, false}}, QualityCase{511, {28, false}},
                                         QualityCase{512, {23, false}}, QualityCase{767, {23, false}},
                                         QualityCase{768, {18, false}}, QualityCase{1022, {18, false}},
                                         QualityCase{1023, {12, false}}, QualityCase{1024, {0, true}},
                                         QualityCase{5000, {0, true}}));

PixelBuffer solid(int width, int height, std::uint32_t argb) {
    PixelBuffer buffer(PixelFormat::ARGB32, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer.planeData() + buffer.bytesPerRow() * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 4; ++b) row[4 * x + b] = static_cast<std::uint8_t>(argb >> (24 - 8 * b));
    }
    return buffer;
}

// Encodes one frame at lossless quality and decodes it back.
PixelBuffer roundTrip(const PixelBuffer& frame, int width, int height, ScalingMode scaling) {
    fixtures::TemporaryFolder folder;
    const RegisteredComponent* h264 = ComponentRegistry::shared().imageCompressor(fourCC("avc1"));
    VideoEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.timeScale = 2500;
    settings.frameRate = {25, 1};
    settings.quality = {0, true};
    settings.scaling = scaling;
    VideoEncoder encoder(*h264, settings);
    MovieWriter writer(folder.file("one.mov"), MovieContainer::QuickTimeMovie);
    const std::size_t track = writer.addTrack(encoder.trackFormat());
    auto packets = encoder.encode(frame, 0, 100);
    for (auto& p : encoder.finish()) packets.push_back(std::move(p));
    for (const EncodedPacket& p : packets)
        writer.appendSample(track, {p.data, p.decodeTime, p.displayTime, p.duration, p.isKeyFrame});
    writer.finish();
    auto movie = Movie::open(folder.file("one.mov"));
    FrameDecoder decoder(movie, 0);
    auto decoded = decoder.nextFrame();
    if (!decoded) throw std::runtime_error("no frame");
    return std::move(decoded->buffer);
}

int red(const PixelBuffer& b, int x, int y) {
    return static_cast<int>((b.argbAt(x, y) >> 16) & 0xFF);
}

TEST(VideoEncoder, LetterboxKeepsTheWholeFrameBetweenBlackBars) {
    const PixelBuffer out = roundTrip(solid(64, 32, 0xFFE01010), 64, 64, ScalingMode::Letterbox);
    EXPECT_LT(red(out, 32, 4), 40);    // bar above
    EXPECT_GT(red(out, 32, 32), 180);  // picture
    EXPECT_LT(red(out, 32, 60), 40);   // bar below
}

TEST(VideoEncoder, StretchAndTrimFillTheWholeFrame) {
    for (const ScalingMode mode : {ScalingMode::StretchToProductionAperture, ScalingMode::Trim}) {
        const PixelBuffer out = roundTrip(solid(64, 32, 0xFFE01010), 64, 64, mode);
        EXPECT_GT(red(out, 32, 4), 180);
        EXPECT_GT(red(out, 32, 60), 180);
    }
}

// The stream is converted with the matrix it is tagged with (BT.709 from 720 lines, BT.601
// below), whatever size the frame arrives at: the colours read back are the colours given.
TEST(VideoEncoder, ColoursSurviveWhateverSizeTheFramesArriveAt) {
    const struct {
        int fromWidth, fromHeight, toWidth, toHeight;
    } cases[] = {{1280, 720, 320, 180}, {320, 180, 320, 180}, {1280, 720, 1280, 720}, {320, 180, 1280, 720}};
    const std::uint32_t colour = 0xFF30C040;  // a saturated green, where the two matrices differ most
    for (const auto& c : cases) {
        const PixelBuffer out = roundTrip(solid(c.fromWidth, c.fromHeight, colour), c.toWidth, c.toHeight,
                                          ScalingMode::StretchToProductionAperture);
        const std::uint32_t p = out.argbAt(c.toWidth / 2, c.toHeight / 2);
        for (const int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<int>((p >> shift) & 0xFF), static_cast<int>((colour >> shift) & 0xFF), 3)
                << c.fromWidth << " x " << c.fromHeight << " to " << c.toWidth << " x " << c.toHeight << ", bits "
                << shift;
    }
}

TEST(VideoEncoder, RefusesBadTimesAndUnusableSettings) {
    const RegisteredComponent* h264 = ComponentRegistry::shared().imageCompressor(fourCC("avc1"));
    VideoEncoderSettings settings;
    settings.width = 64;
    settings.height = 48;
    settings.timeScale = 2500;
    settings.frameRate = {25, 1};
    VideoEncoder encoder(*h264, settings);
    const PixelBuffer frame = solid(64, 48, 0xFF808080);
    EXPECT_THROW(encoder.encode(frame, 0, 0), platform::Exception);
    encoder.encode(frame, 100, 100);
    EXPECT_THROW(encoder.encode(frame, 100, 100), platform::Exception);

    settings.frameRate = {0, 1};
    EXPECT_THROW(VideoEncoder(*h264, settings), platform::Exception);
    settings.frameRate = {25, 1};
    settings.pass = EncoderPass::Last;  // a statistics file but no bit rate
    settings.statisticsPath = "/nonexistent/stats";
    EXPECT_THROW(VideoEncoder(*h264, settings), platform::Exception);
}

VideoEncoderSettings smallH264() {
    VideoEncoderSettings settings;
    settings.width = 64;
    settings.height = 48;
    settings.timeScale = 3000;
    settings.frameRate = {30, 1};
    return settings;
}

// Encoding runs a few frames behind the caller: whatever `encode` has not answered yet,
// `finish` does, each frame exactly once with the duration it was sent with.
TEST(VideoEncoder, EveryFrameComesOutOnceWithItsOwnDuration) {
    const RegisteredComponent* h264 = ComponentRegistry::shared().imageCompressor(fourCC("avc1"));
    VideoEncoder encoder(*h264, smallH264());
    std::map<std::int64_t, std::int64_t> sent;
    std::vector<EncodedPacket> packets;
    std::int64_t time = 0;
    for (int i = 0; i < 40; ++i) {
        const std::int64_t duration = 100 + 50 * (i % 3);
        for (EncodedPacket& p : encoder.encode(solid(64, 48, 0xFF000000u | (0x050301u * i)), time, duration))
            packets.push_back(std::move(p));
        sent[time] = duration;
        time += duration;
    }
    for (EncodedPacket& p : encoder.finish()) packets.push_back(std::move(p));
    std::map<std::int64_t, std::int64_t> received;
    for (const EncodedPacket& p : packets)
        EXPECT_TRUE(received.emplace(p.displayTime, p.duration).second) << p.displayTime;
    EXPECT_EQ(received, sent);
    EXPECT_GT(encoder.averageBitRate(), 0);
    EXPECT_TRUE(encoder.finish().empty());
    EXPECT_THROW(encoder.encode(solid(64, 48, 0xFF000000u), time, 100), platform::Exception);
}

TEST(VideoEncoder, AnEncoderLeftUnfinishedDropsItsQueuedFrames) {
    const RegisteredComponent* h264 = ComponentRegistry::shared().imageCompressor(fourCC("avc1"));
    const auto started = std::chrono::steady_clock::now();
    {
        VideoEncoder encoder(*h264, smallH264());
        for (int i = 0; i < 10; ++i) encoder.encode(solid(64, 48, 0xFF808080u), 100 * i, 100);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
