// Opening real movies through the layer: attributes, sample index, decoded frames, refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "MovieFixtures.h"
#include "foundation/Exception.h"
#include "media/FrameDecoder.h"
#include "media/MediaErrors.h"
#include "media/Movie.h"

using namespace platform;
using namespace platform::media;

namespace {

// Writes a short movie for each container and codec pair, opens it again and compares its tracks,
// sample index, decoded frames and seeks with what was asked for. A table row is the test
// parameter: the fixture turns it into a movie spec, writes the file into its own temporary folder
// and leaves the path for the test. Times are compared in whole frames, where one frame is a 25th
// of the time scale. Colours are compared as well, because the top half's colour depends on the
// frame number.
struct ContainerCase {
    const char* name;
    MovieContainer container;
    const char* videoEncoder;
    FourCharCode videoType;
    const char* audioEncoder;
    FourCharCode audioType;
    // With 25 frames and a key frame every 12, frames 0, 12 and 24 are key frames, which makes 3.
    // Motion JPEG codes each picture on its own, so its row expects 25.
    int expectedKeyFrames;  // with a key frame every 12 frames
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ContainerCase. Without it a failure would show the struct's raw bytes.
void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.name;
}

// The names become both file names and test name suffixes, so they must be unique and hold only
// letters, digits and underscores. A null audio encoder asks for a movie without sound, and
// DescribesTracks then expects no sound track.
const ContainerCase kContainers[] = {
    {"mov_h264_aac", MovieContainer::QuickTimeMovie, "libx264", fourCC("avc1"), "aac", fourCC("mp4a"), 3},
    {"mp4_h264_aac", MovieContainer::MPEG4, "libx264", fourCC("avc1"), "aac", fourCC("mp4a"), 3},
    {"mov_jpeg_sowt", MovieContainer::QuickTimeMovie, "mjpeg", fourCC("jpeg"), "pcm_s16le", fourCC("sowt"), 25},
    {"avi_mpeg4_pcm", MovieContainer::AVI, "mpeg4", fourCC("mp4v"), "pcm_s16le", fourCC("sowt"), 3},
    {"webm_vp8_opus", MovieContainer::WebM, "libvpx", fourCC("vp08"), "libopus", fourCC("Opus"), 3},
    {"mkv_mpeg4", MovieContainer::Matroska, "mpeg4", fourCC("mp4v"), nullptr, 0, 3},
};

class MovieContainerTest : public ::testing::TestWithParam<ContainerCase> {
protected:
    void SetUp() override {
        const ContainerCase& c = GetParam();
        fixtures::MovieSpec spec;
        spec.container = c.container;
        spec.videoEncoder = c.videoEncoder;
        spec.videoType = c.videoType;
        spec.audioEncoder = c.audioEncoder;
        spec.audioType = c.audioType;
        // The files share one extension whatever the container, so the name cannot tell the reader
        // which format to expect.
        path_ = fixtures::makeMovie(folder_.file(std::string(c.name) + ".movie"), spec);
    }
    fixtures::TemporaryFolder folder_;
    std::string path_;
};

// Alpha must match exactly, while the colours may be off by 10 because lossy codecs and the
// conversion to and from YUV change them a little. In these expressions the shift binds tighter
// than the mask, so each one yields a single channel.
void expectColour(const imaging::PixelBuffer& buffer, int x, int y, fixtures::Colour c, const std::string& what) {
    const std::uint32_t argb = buffer.argbAt(x, y);
    EXPECT_EQ(argb >> 24, 0xFFu) << what;
    EXPECT_NEAR(static_cast<int>(argb >> 16 & 0xFF), c.r, 10) << what;
    EXPECT_NEAR(static_cast<int>(argb >> 8 & 0xFF), c.g, 10) << what;
    EXPECT_NEAR(static_cast<int>(argb & 0xFF), c.b, 10) << what;
}

}  // namespace

TEST_P(MovieContainerTest, DescribesTracks) {
    const ContainerCase& c = GetParam();
    auto movie = Movie::open(path_);
    const Track* video = movie->firstTrackOfType(kVideoMediaType);
    // A missing track has to end the test here, since the following lines dereference the pointer.
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(fourCCToString(video->sampleDescription().codecType), fourCCToString(c.videoType));
    EXPECT_FALSE(video->sampleDescription().codecName.empty());
    EXPECT_EQ(video->sampleDescription().width, 64);
    EXPECT_EQ(video->sampleDescription().height, 48);
    // The rate is compared as an exact fraction, so a reader that answered a rounded
    // floating-point rate would not pass unnoticed.
    EXPECT_EQ(video->info().frameRate, (Rational{25, 1}));
    EXPECT_EQ(movie->naturalSize(), (Size{64, 48}));
    EXPECT_EQ(movie->timeScale(), video->timeScale());
    // The margin is a little over one frame of 0.04 s. Codecs such as AAC work in fixed blocks of
    // samples, so the sound need not end at exactly 1 s.
    EXPECT_NEAR(secondsOf(movie->duration()), 1.0, 0.05);
    EXPECT_FALSE(movie->formatName().empty());
    const Track* sound = movie->firstTrackOfType(kSoundMediaType);
    if (c.audioEncoder) {
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(fourCCToString(sound->sampleDescription().codecType), fourCCToString(c.audioType));
        EXPECT_EQ(sound->sampleDescription().sampleRate, 48000);
        EXPECT_EQ(sound->sampleDescription().channelCount, 2);
        EXPECT_NEAR(secondsOf(sound->duration()), 1.0, 0.05);
    } else {
        // A movie without sound answers a null pointer, not an empty track.
        EXPECT_EQ(sound, nullptr);
    }
}

TEST_P(MovieContainerTest, IndexesSamples) {
    auto movie = Movie::open(path_);
    // The index is searched for because media() and FrameDecoder take a track number, and the
    // order of tracks is not assumed. The search relies on the movie having a video track, as
    // every row of the table does.
    std::size_t videoIndex = 0;
    while (movie->track(videoIndex).mediaType() != kVideoMediaType) ++videoIndex;
    auto media = movie->media(videoIndex);
    ASSERT_EQ(media->sampleCount(), 25u);
    const std::int64_t frame = media->timeScale() / 25;
    std::vector<std::int64_t> times;
    int keys = 0;
    for (std::size_t i = 0; i < media->sampleCount(); ++i) {
        // Samples are stored in decoding order. With B-frames a later picture is decoded before an
        // earlier one, so the display times do not simply rise and are gathered here to be sorted
        // first.
        times.push_back(media->sample(i).displayTime);
        keys += media->sample(i).isKeyFrame;
        EXPECT_EQ(media->sample(i).duration, frame);
        EXPECT_LE(media->sample(i).decodeTime, media->sample(i).displayTime);
    }
    std::sort(times.begin(), times.end());
    // Once sorted, the times must be 0, 1, 2 and so on in frames. At a scale of 600 that is 0, 24,
    // 48; a gap, a duplicate or an offset at the start breaks the match.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], static_cast<std::int64_t>(i) * frame);
    EXPECT_EQ(keys, GetParam().expectedKeyFrames);
    EXPECT_EQ(media->duration(), 25 * frame);
}

TEST_P(MovieContainerTest, DecodesEveryFrame) {
    auto movie = Movie::open(path_);
    std::size_t videoIndex = 0;
    while (movie->track(videoIndex).mediaType() != kVideoMediaType) ++videoIndex;
    // Read-ahead changes the thread frames are decoded on, never which frames come out; it may
    // be switched mid-stream without losing the frames already read ahead.
    for (const int readAhead : {0, 1, 4}) {
        FrameDecoder decoder(movie, videoIndex);
        decoder.setReadAhead(readAhead);
        const std::int64_t frame = decoder.timeScale() / 25;
        int count = 0;
        while (auto decoded = decoder.nextFrame()) {
            // This ends the test if a decoder never reports the end, which would otherwise keep
            // the loop running.
            ASSERT_LT(count, 25);
            const std::string what = "frame " + std::to_string(count) + ", read-ahead " + std::to_string(readAhead);
            // Unlike the sample index, the decoder hands frames out in display order, so the
            // counter gives the expected time directly.
            EXPECT_EQ(decoded->displayTime, count * frame) << what;
            EXPECT_EQ(decoded->duration, frame);
            EXPECT_EQ(decoded->buffer.width(), 64);
            EXPECT_EQ(decoded->buffer.height(), 48);
            EXPECT_EQ(decoded->buffer.bytesPerRow() % imaging::PixelBuffer::kRowAlignment, 0u);
            // The two points lie far from the border between the halves at row 24, where
            // compression may blend the colours.
            expectColour(decoded->buffer, 8, 4, fixtures::topColour(count), "top of " + what);
            expectColour(decoded->buffer, 50, 44, fixtures::kBottomColour, "bottom of " + what);
            ++count;
            // A decoder that began without read-ahead turns it on here, and the others turn it
            // off. Frame 10 must still come next, so a frame lost or repeated in the switch fails
            // the time check on the next round.
            if (count == 10) decoder.setReadAhead(readAhead == 0 ? 3 : 0);
        }
        EXPECT_EQ(count, 25) << "read-ahead " << readAhead;
        // Asking again after the end must go on answering nothing.
        EXPECT_FALSE(decoder.nextFrame());
    }
}

TEST_P(MovieContainerTest, SeeksToAFrameBetweenKeyFrames) {
    auto movie = Movie::open(path_);
    std::size_t videoIndex = 0;
    while (movie->track(videoIndex).mediaType() != kVideoMediaType) ++videoIndex;
    for (const int readAhead : {0, 4}) {
        FrameDecoder decoder(movie, videoIndex);
        decoder.setReadAhead(readAhead);
        const std::int64_t frame = decoder.timeScale() / 25;
        // Frame 17 lies between the key frames at 12 and 24, so for most codecs here decoding
        // starts at 12 and frames 12 to 16 must not come out. The other targets are a jump back, a
        // key frame at the very end and a return to the start.
        for (int target : {17, 3, 24, 0}) {
            // With a scale of 1000 a frame lasts 40 units, so target 17 seeks to 700 and the frame
            // returned must start at 680.
            decoder.seek(target * frame + frame / 2);  // the middle of the frame shows that frame
            auto decoded = decoder.nextFrame();
            ASSERT_TRUE(decoded) << target;
            EXPECT_EQ(decoded->displayTime, target * frame) << "read-ahead " << readAhead;
            expectColour(decoded->buffer, 8, 4, fixtures::topColour(target),
                         "after seeking to " + std::to_string(target));
            // The frames read ahead from here are dropped by the next seek.
            if (target < 24) {
                // Play has to go on from the target without skipping or repeating. Frame 24 is
                // left out of this check because nothing follows it.
                auto following = decoder.nextFrame();
                ASSERT_TRUE(following) << target;
                EXPECT_EQ(following->displayTime, (target + 1) * frame);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, MovieContainerTest, ::testing::ValuesIn(kContainers),
                         [](const auto& param) { return std::string(param.param.name); });
