// Writing movies: the file appears only when complete, and what was written reads back.
#include <gtest/gtest.h>

#include <filesystem>

#include "MovieFixtures.h"
#include "foundation/Exception.h"
#include "media/FrameDecoder.h"
#include "media/MediaErrors.h"
#include "media/Movie.h"
#include "media/MovieWriter.h"

using namespace platform;
using namespace platform::media;

namespace {

// Writes movies into temporary folders and checks both what lies on the disk and what reads back.
// The first tests count folder entries while a writer is alive and after it is gone, which shows
// that work goes to a temporary file until the movie is finished. The later ones write with the
// fixtures, reopen the file and check its rates, rotation, time code, lookups by time and pixel
// formats. The last cuts a range out of a movie and recognises the surviving frames by their
// green. Each test has its own folder, so the counts start from zero.
std::size_t entriesIn(const std::string& folder) {
    // The empty braces become a default-made iterator, which is the end of any folder. Counting
    // entries also finds a leftover temporary file whatever its name is.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// A complete format that the QuickTime writer accepts. The refusal tests copy it and change single
// fields, so the changed field explains the exception.
TrackFormat jpegFormat() {
    TrackFormat format;
    format.codecType = fourCC("jpeg");
    format.timeScale = 600;
    format.width = 64;
    format.height = 48;
    return format;
}

}  // namespace

TEST(MovieWriter, LeavesNothingBehindWhenNotFinished) {
    fixtures::TemporaryFolder folder;
    const std::string path = folder.file("out.mov");
    {
        MovieWriter writer(path, MovieContainer::QuickTimeMovie);
        writer.addTrack(jpegFormat());
        EXPECT_EQ(entriesIn(folder.path()), 1u);  // the temporary file only
    }
    // The writer left its scope without finish(), and its destructor removed the temporary file.
    EXPECT_EQ(entriesIn(folder.path()), 0u);
    {
        MovieWriter writer(path, MovieContainer::QuickTimeMovie);
        // A refused finish() must clean up in the same way as a writer that was simply dropped,
        // which the two checks after the scope confirm.
        EXPECT_THROW(writer.finish(), Exception);  // no tracks
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(entriesIn(folder.path()), 0u);
}

TEST(MovieWriter, ReplacesAnOldFileOnlyWhenFinished) {
    fixtures::TemporaryFolder folder;
    fixtures::MovieSpec spec;
    spec.frames = 5;
    const std::string path = fixtures::makeMovie(folder.file("out.mov"), spec);
    // The size serves as the fingerprint of the old file: it must be unchanged after a writer for
    // the same path has been opened, given a track and dropped.
    const auto sizeBefore = std::filesystem::file_size(path);
    {
        MovieWriter writer(path, MovieContainer::QuickTimeMovie);
        writer.addTrack(jpegFormat());
    }
    EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
    spec.frames = 10;
    fixtures::makeMovie(path, spec);
    // The old movie had 5 samples, so a count of 10 proves that the finished file took its place.
    // The single entry below shows that no temporary file stayed beside it.
    EXPECT_EQ(Movie::open(path)->media(0)->sampleCount(), 10u);
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(MovieWriter, RefusesWhatTheContainerCannotHold) {
    fixtures::TemporaryFolder folder;
    MovieWriter writer(folder.file("out.webm"), MovieContainer::WebM);
    EXPECT_THROW(writer.addTrack(jpegFormat()), Exception);  // WebM takes VP8/VP9/AV1 only
    TrackFormat unknown = jpegFormat();
    unknown.codecType = fourCC("zzzz");
    EXPECT_THROW(writer.addTrack(unknown), Exception);
    TrackFormat noSize = jpegFormat();
    // VP8 is a codec WebM takes, so the zero width is the one thing left to refuse.
    noSize.codecType = fourCC("vp08");
    noSize.width = 0;
    EXPECT_THROW(writer.addTrack(noSize), Exception);
    // The same JPEG format that WebM turned down is accepted here, so the refusal depends on the
    // container and not on the format itself.
    MovieWriter later(folder.file("out.mov"), MovieContainer::QuickTimeMovie);
    later.addTrack(jpegFormat());
    EXPECT_THROW(later.appendSample(0, EncodedSample{}), Exception);  // an empty sample
    EXPECT_THROW(later.appendSample(1, EncodedSample{}), Exception);  // no such track
}

TEST(MovieWriter, KeepsRotationTimeCodeAndNTSCRates) {
    fixtures::TemporaryFolder folder;
    fixtures::MovieSpec spec;
    spec.frames = 6;
    spec.rateNumerator = 30000;
    spec.rateDenominator = 1001;
    spec.rotationDegrees = 90;
    spec.timeCode = "01:00:00:00";
    auto movie = Movie::open(fixtures::makeMovie(folder.file("rotated.mov"), spec));
    const Track* video = movie->firstTrackOfType(kVideoMediaType);
    ASSERT_NE(video, nullptr);
    // 30000/1001 must come back as that exact fraction. A rate rounded to 29.97 would drift
    // against the sample times in a long movie.
    EXPECT_EQ(video->info().frameRate, (Rational{30000, 1001}));
    EXPECT_EQ(video->info().rotationDegrees, 90);
    // The coded picture is still 64 by 48. A quarter turn swaps the sides of the size it is shown
    // at.
    EXPECT_EQ(movie->naturalSize(), (Size{48, 64}));
    EXPECT_NE(movie->firstTrackOfType(kTimeCodeMediaType), nullptr);
    EXPECT_EQ(movie->startTimeCode(), "01:00:00:00");
    auto media = movie->media(0);
    ASSERT_EQ(media->sampleCount(), 6u);
    // Six frames last 6006 / 30000 = 0.2002 s. The tolerance is far smaller than one unit of a
    // usual time scale, so the sample durations have to add up exactly.
    EXPECT_NEAR(static_cast<double>(media->duration()) / media->timeScale(), 6 * 1001 / 30000.0, 1e-9);
}

TEST(MovieWriter, FindsSamplesAndKeyFramesByTime) {
    fixtures::TemporaryFolder folder;
    fixtures::MovieSpec spec;  // H.264 with B-frames, a key frame every 12 frames
    auto movie = Movie::open(fixtures::makeMovie(folder.file("clip.mov"), spec));
    auto media = movie->media(0);
    const std::int64_t frame = media->timeScale() / 25;
    // Turns a sample index into the number of the frame it shows. The index alone would mislead,
    // since with B-frames the samples are not in display order. An empty answer becomes -1, which
    // no frame has.
    const auto displayed = [&](std::optional<std::size_t> index) {
        return index ? media->sample(*index).displayTime / frame : -1;
    };
    EXPECT_EQ(displayed(media->sampleAtTime(7 * frame + 1)), 7);
    EXPECT_EQ(displayed(media->nextSample(5 * frame + 1)), 6);
    // Key frames fall at 0, 12 and 24. From frame 5 the next is 12, and from frame 11 the previous
    // is 0.
    EXPECT_EQ(displayed(media->nextSample(5 * frame, SampleKind::KeyFrame)), 12);
    EXPECT_EQ(displayed(media->previousSample(11 * frame, SampleKind::KeyFrame)), 0);
    // Searching backwards from the exact start of a key frame answers that key frame itself, not
    // the one before it.
    EXPECT_EQ(displayed(media->previousSample(12 * frame, SampleKind::KeyFrame)), 12);
    // Frame 24 is the last key frame and lies behind this time, so there is nothing to find. A
    // time outside the movie gives an empty answer, whereas an index out of range, as in the last
    // line, throws.
    EXPECT_EQ(displayed(media->nextSample(25 * frame, SampleKind::KeyFrame)), -1);
    EXPECT_EQ(displayed(media->sampleAtTime(-1)), -1);
    EXPECT_THROW(media->sample(25), Exception);
}

TEST(MovieWriter, DecodesToPlanarYUVAndScaledARGB) {
    fixtures::TemporaryFolder folder;
    fixtures::MovieSpec spec;
    spec.frames = 3;
    auto movie = Movie::open(fixtures::makeMovie(folder.file("clip.mov"), spec));
    FrameDecoder yuv(movie, 0, imaging::PixelFormat::YUV420Planar);
    auto frame = yuv.nextFrame();
    ASSERT_TRUE(frame);
    const imaging::PixelBuffer& b = frame->buffer;
    ASSERT_EQ(b.planeCount(), 3);
    // 4:2:0 halves the chroma planes in both directions, so 64 by 48 becomes 32 by 24, while the
    // luma plane keeps the full size.
    EXPECT_EQ(b.planeWidth(1), 32);
    EXPECT_EQ(b.planeHeight(2), 24);
    // BT.601 video-range luma of RGB (200, 20, 60) and (30, 90, 220).
    const auto luma = [](fixtures::Colour c) { return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255; };
    // Rows are reached through bytesPerRow because they may be padded beyond the 64 visible
    // pixels. For the top colour the formula gives 16 + 17165 / 255, about 83, and for the bottom
    // one about 91.
    EXPECT_NEAR(b.planeData(0)[4 * b.bytesPerRow(0) + 8], luma(fixtures::topColour(0)), 3);
    EXPECT_NEAR(b.planeData(0)[44 * b.bytesPerRow(0) + 8], luma(fixtures::kBottomColour), 3);

    FrameDecoder half(movie, 0, imaging::PixelFormat::ARGB32, Size{32, 24});
    auto small = half.nextFrame();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->buffer.width(), 32);
    // In the half-size picture the border between the colours lies at row 12, so rows 2 and 22 are
    // safely on either side of it.
    EXPECT_NEAR(static_cast<int>(small->buffer.argbAt(4, 2) >> 16 & 0xFF), 200, 10) << "red of the top half";
    EXPECT_NEAR(static_cast<int>(small->buffer.argbAt(4, 22) & 0xFF), 220, 10) << "blue of the bottom half";
    // The movie has no track 5, and the constructor itself refuses it, before a frame is asked
    // for.
    EXPECT_THROW(FrameDecoder(movie, 5), Exception);
}

#include "media/MovieFlattener.h"

// A cut that starts between key frames keeps the pre-roll hidden, so the result shows exactly
// the frames of the range.
TEST(MovieFlattener, CutsARangeAtExactFrames) {
    fixtures::TemporaryFolder folder;
    // H.264 has key frames at 0, 12 and 24, so a cut at frame 5 needs frames 0 to 4 for decoding
    // but must not show them. Motion JPEG can start at any frame and has nothing to hide.
    for (const char* encoder : {"libx264", "mjpeg"}) {
        fixtures::MovieSpec spec;
        spec.videoEncoder = encoder;
        // The view compares the text. Comparing the two character pointers directly would compare
        // addresses.
        spec.videoType = std::string_view(encoder) == "mjpeg" ? fourCC("jpeg") : fourCC("avc1");
        spec.audioEncoder = "pcm_s16le";
        spec.audioType = fourCC("sowt");
        auto source = Movie::open(fixtures::makeMovie(folder.file("source.mov"), spec));
        const std::int32_t scale = source->timeScale();
        const std::string cut = folder.file("cut.mov");
        // The range is a start and a length, not a start and an end: it begins at frame 5 and
        // covers 10 frames, so frame 14 is the last one kept.
        flattenMovie(*source, {{5 * scale / 25, scale}, {10 * scale / 25, scale}}, cut);
        auto result = Movie::open(cut);
        const Track* video = result->firstTrackOfType(kVideoMediaType);
        ASSERT_NE(video, nullptr) << encoder;
        EXPECT_NE(result->firstTrackOfType(kSoundMediaType), nullptr) << encoder;
        FrameDecoder decoder(result, 0);
        const std::int64_t frame = decoder.timeScale() / 25;
        int count = 0;
        while (auto decoded = decoder.nextFrame()) {
            // The result's times begin at 0 again. A pre-roll frame that leaked out would shift
            // the times, the colours or the final count.
            EXPECT_EQ(decoded->displayTime, count * frame) << encoder;
            // Frame 0 of the result must look like source frame 5, whose green is 20 + 5 * 8 = 60.
            EXPECT_NEAR(static_cast<int>(decoded->buffer.argbAt(8, 4) >> 8 & 0xFF), fixtures::topColour(5 + count).g,
                        10)
                << encoder << " frame " << count;
            ++count;
        }
        EXPECT_EQ(count, 10) << encoder;
    }
}
