// PCM sound cut to the sample: an in or out point inside a PCM packet keeps exactly the sample
// frames between them, through both flatteners, for every PCM layout the movie writer takes.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <set>
#include <vector>

#include "MovieFixtures.h"
#include "media/EditedMovie.h"
#include "media/Movie.h"
#include "media/MovieFlattener.h"

using namespace platform;
using namespace platform::media;

namespace {

// Cuts movies with PCM sound through both flatteners and checks that exactly the samples from the
// in point up to, but not including, the out point survive. The source sound is a ramp from which
// each sample's own index can be read back, so the decoded result tells where its samples came
// from. A test first makes the source and notes where its packets start, then asserts that the cut
// points miss those starts, flattens, and decodes the result. Reading back goes through
// libavformat and libavcodec directly, so an error in the movie layer cannot hide itself.
constexpr int kSampleRate = 48000;
// One video frame covers 48000 / 25 = 1920 samples with no remainder, so a cut at a video frame is
// also a cut at a whole sample.
constexpr int kFrameRate = 25;

// These deleters let unique_ptr release libav objects when a helper throws or returns early. The
// library's free functions take the address of a pointer and null it, so they are given the
// address of the deleter's own copy.
struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The file's first sound stream, opened with libavformat alone.
struct SoundFile {
    std::unique_ptr<AVFormatContext, InputCloser> context;
    // Borrowed from `context`, which owns its streams. It must not be used once the context has
    // been closed.
    AVStream* stream = nullptr;
};

SoundFile openSound(const std::string& path) {
    // A null pointer makes avformat_open_input allocate the context. On failure it leaves nothing
    // to free, so throwing right after it leaks nothing.
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    // Ownership passes to the smart pointer before the next call that can fail, so the later
    // throws close the file.
    SoundFile file{std::unique_ptr<AVFormatContext, InputCloser>(context)};
    if (avformat_find_stream_info(context, nullptr) < 0) throw std::runtime_error("no stream info in " + path);
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !file.stream)
            file.stream = context->streams[i];
    if (!file.stream) throw std::runtime_error("no sound in " + path);
    // Returning moves the owner but not the context itself, so the stream pointer stays valid for
    // the caller.
    return file;
}

// Where the source's sound packets start, in samples: a cut point not among them falls inside
// a packet.
std::set<std::int64_t> packetStarts(const std::string& path) {
    SoundFile file = openSound(path);
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::set<std::int64_t> starts;
    while (av_read_frame(file.context.get(), packet.get()) >= 0) {
        // Timestamps count in the stream's own time base. They are converted to samples here so
        // that they can be compared directly with the cut points.
        if (packet->stream_index == file.stream->index)
            starts.insert(av_rescale_q(packet->pts, file.stream->time_base, AVRational{1, kSampleRate}));
        // One packet object serves the whole loop. Its data has to be released after each read,
        // including packets of other streams, or memory would grow with the file.
        av_packet_unref(packet.get());
    }
    return starts;
}

// The ramp indices of every decoded sample frame, in order, decoded with libavcodec.
std::vector<std::int64_t> decodeRamp(const std::string& path) {
    SoundFile file = openSound(path);
    const AVCodec* decoder = avcodec_find_decoder(file.stream->codecpar->codec_id);
    if (!decoder) throw std::runtime_error("no decoder");
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    // Raw PCM packets do not describe themselves, so the sample rate and channel layout must be
    // copied from the stream before the decoder is opened.
    if (avcodec_parameters_to_context(codec.get(), file.stream->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0)
        throw std::runtime_error("cannot open the decoder");
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::vector<std::int64_t> indices;
    // Takes frames until the decoder has no more to give. A packet may yield several frames or
    // none, so this runs after each packet and once more at the end.
    const auto receive = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            for (int s = 0; s < frame->nb_samples; ++s) indices.push_back(fixtures::rampIndex(*frame, s));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(file.context.get(), packet.get()) >= 0) {
        if (packet->stream_index == file.stream->index && avcodec_send_packet(codec.get(), packet.get()) == 0)
            receive();
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input is over. Frames it still holds come out in
    // the last receive(), and without this step the end of the sound could be missing.
    avcodec_send_packet(codec.get(), nullptr);
    receive();
    return indices;
}

// Exactly the source's samples [in, out): the count, the first and last, and none skipped.
void expectSamples(const std::string& path, std::int64_t in, std::int64_t out, const std::string& what) {
    const std::vector<std::int64_t> indices = decodeRamp(path);
    // A fatal assertion leaves this helper at once, so with a non-empty range front() and back()
    // are never called on an empty vector. It does not end the calling test.
    ASSERT_EQ(static_cast<std::int64_t>(indices.size()), out - in) << what;
    EXPECT_EQ(indices.front(), in) << what;
    EXPECT_EQ(indices.back(), out - 1) << what;
    // The count and both ends could still match if one sample were skipped and another repeated,
    // so the run between them is checked as well. It stops at the first mismatch, because one
    // shift would otherwise report thousands of samples.
    for (std::size_t k = 0; k < indices.size(); ++k)
        if (indices[k] != in + static_cast<std::int64_t>(k)) {
            ADD_FAILURE() << what << ": sample " << k << " is source sample " << indices[k];
            break;
        }
}

enum class Flattener { Movie, EditedMovie };

const char* nameOf(Flattener flattener) {
    return flattener == Flattener::Movie ? "flattenMovie" : "EditedMovie::flatten";
}

// Flattens `range` (in the movie's scale) of every track of `movie` to `destination`.
void flatten(Flattener flattener, const std::shared_ptr<Movie>& movie, const TimeRange& range,
             const std::string& destination, MovieContainer container) {
    // flattenMovie cuts the opened movie directly. The other way builds an edited movie from
    // segments first, and both must keep the same samples.
    if (flattener == Flattener::Movie) {
        flattenMovie(*movie, range, destination, container);
        return;
    }
    const auto source = EditedMovie::fromMovie(movie);
    // The new movie takes the source's time scale, so `range` means the same span in both.
    auto edited = EditedMovie::makeEmpty(movie->timeScale());
    // Picture and sound get the same range, which keeps them in step in the result.
    for (std::size_t t = 0; t < source->trackCount(); ++t) edited->insertTrackSegment(*source, t, range);
    edited->flatten(destination, container);
}

struct Layout {
    // Also the suffix of the test name, so it must be unique within an instantiation.
    const char* name;  // the sample description's code, as text
    const char* encoder;
    FourCharCode type;
};
std::string layoutName(const testing::TestParamInfo<Layout>& layout) {
    return layout.param.name;
}
void PrintTo(const Layout& layout, std::ostream* os) {
    *os << layout.name;
}

class PcmCutTest : public ::testing::TestWithParam<Layout> {
protected:
    // Writes the source, records its packet starts and opens it. A null video encoder gives a
    // movie with sound only. A test calls this before insidePacket.
    std::shared_ptr<Movie> makeSource(const char* videoEncoder) {
        fixtures::MovieSpec spec;
        spec.videoEncoder = videoEncoder;
        spec.videoType = fourCC("jpeg");
        spec.audioEncoder = GetParam().encoder;
        spec.audioType = GetParam().type;
        spec.sound = fixtures::MovieSpec::Sound::Ramp;
        source_ = fixtures::makeMovie(folder_.file("source.mov"), spec);
        starts_ = packetStarts(source_);
        return Movie::open(source_);
    }
    // Until makeSource has filled starts_, this answers true for any sample.
    bool insidePacket(std::int64_t sample) const { return !starts_.contains(sample); }

    fixtures::TemporaryFolder folder_;
    std::string source_;
    std::set<std::int64_t> starts_;
};

// Cuts of an MJPEG + PCM movie at video frames whose times fall inside sound packets; the
// last one ends where the movie does, inside the sound's last packet.
TEST_P(PcmCutTest, FrameCutsOfAMovieKeepExactlyTheirSamples) {
    const auto movie = makeSource("mjpeg");
    const std::int32_t scale = movie->timeScale();
    struct Cut {
        int firstFrame, frameCount;
    };
    for (const Flattener flattener : {Flattener::Movie, Flattener::EditedMovie})
        for (const auto& [first, count] : {Cut{5, 12}, Cut{0, 7}, Cut{13, 12}}) {
            // Cut{5, 12} runs from 5 * 1920 = 9600 to 17 * 1920 = 32640. Cut{13, 12} ends at
            // 48000, the end of the one-second movie.
            const std::int64_t in = std::int64_t{first} * kSampleRate / kFrameRate;
            const std::int64_t out = std::int64_t{first + count} * kSampleRate / kFrameRate;
            ASSERT_TRUE(insidePacket(out)) << "the fixture's packets must straddle the out point " << out;
            // Sample 0 is where the first packet starts, so a cut from frame 0 is let off this
            // check and tests its out point alone.
            ASSERT_TRUE(first == 0 || insidePacket(in)) << "the fixture's packets must straddle the in point " << in;
            // The same cut in the movie's time scale, as a start and a length. expectSamples uses
            // the sample numbers instead, so the flattener has to convert between the two
            // correctly.
            const TimeRange range{{first * scale / kFrameRate, scale, 0}, {count * scale / kFrameRate, scale, 0}};
            const std::string cut = folder_.file("cut.mov");
            flatten(flattener, movie, range, cut, MovieContainer::QuickTimeMovie);
            expectSamples(
                cut, in, out,
                std::string(nameOf(flattener)) + " of frames " + std::to_string(first) + "+" + std::to_string(count));
        }
}

// The layouts differ in byte order, sample width and number type: 16-bit little and big endian,
// 24-bit big endian and 32-bit float. A cut computed with the wrong number of bytes per sample
// would garble the ramp.
INSTANTIATE_TEST_SUITE_P(Layouts, PcmCutTest,
                         ::testing::Values(Layout{"sowt", "pcm_s16le", fourCC("sowt")},
                                           Layout{"twos", "pcm_s16be", fourCC("twos")},
                                           Layout{"in24", "pcm_s24be", fourCC("in24")},
                                           Layout{"fl32", "pcm_f32be", fourCC("fl32")}),
                         layoutName);

// A sound-only movie cut at arbitrary samples, into QuickTime and Matroska (which has no edit
// list to hide extra samples).
class SoundOnlyPcmCutTest : public PcmCutTest {};

TEST_P(SoundOnlyPcmCutTest, SampleCutsKeepExactlyTheirSamples) {
    const auto movie = makeSource(nullptr);
    // Without video the movie's scale is the sample rate, so sample numbers can be used directly
    // as movie times below.
    ASSERT_EQ(movie->timeScale(), kSampleRate);
    struct Cut {
        std::int64_t in, out;
    };
    for (const MovieContainer container : {MovieContainer::QuickTimeMovie, MovieContainer::Matroska})
        for (const Flattener flattener : {Flattener::Movie, Flattener::EditedMovie})
            for (const auto& [in, out] : {Cut{12345, 32345}, Cut{1, 2}, Cut{1023, 1025}}) {
                // Besides a long cut there are cuts of one and two samples. Such a short piece
                // lies well within a packet, so both of its ends have to be trimmed.
                ASSERT_TRUE(insidePacket(in) && insidePacket(out)) << in << " to " << out;
                const TimeRange range{{in, kSampleRate, 0}, {out - in, kSampleRate, 0}};
                const std::string cut = folder_.file(container == MovieContainer::Matroska ? "cut.mkv" : "cut.mov");
                flatten(flattener, movie, range, cut, container);
                // Matroska cannot cover up surplus samples with an edit list, so there the extra
                // ones must really be absent from the file.
                expectSamples(cut, in, out,
                              std::string(nameOf(flattener)) + " to " + cut + " of " + std::to_string(in));
            }
}

// A derived fixture is a test suite of its own and does not inherit the instantiation above. One
// layout is used here, while the tests vary the container and the flattener.
INSTANTIATE_TEST_SUITE_P(Layouts, SoundOnlyPcmCutTest, ::testing::Values(Layout{"sowt", "pcm_s16le", fourCC("sowt")}),
                         layoutName);

}  // namespace
