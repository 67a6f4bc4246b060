/*
 * Runs real sound conversions on generated movies and inspects the resulting files, the delegate's
 * progress and the final status. Conversion happens off the main thread while progress is
 * delivered on it, so tests that expect progress must run the main loop between start and their
 * checks. The last two tests hold the general QuickTime lock on a helper thread, which stalls the
 * conversion at a known point and makes cancelling and timing out repeatable.
 */
#include "DravelServer/Engine/AudioRecompressor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../../../platform/media/MovieFixtures.h"
#include "DravelServer/Engine/QTLock.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "media/EditedMovie.h"
#include "media/Movie.h"

namespace {

using platform::media::kSoundMediaType;

// Records the percentages in arrival order. The onMain flag is sticky: one update from another
// thread leaves it false for the rest of the test.
class MainThreadDelegate final : public AudioRecompressorDelegate {
public:
    void audioProgressUpdate(double percent) override {
        onMain = onMain && platform::isMainThread();
        updates.push_back(percent);
    }
    std::vector<double> updates;
    bool onMain = true;
};

class AudioRecompressorTest : public testing::Test {
protected:
    // The thread running the test counts as the main thread, which the delegate's check and the
    // main run loop rely on.
    void SetUp() override { platform::markMainThread(); }

    std::string source(bool withSound, int frames = 25) {
        fixtures::MovieSpec spec;
        spec.frames = frames;
        if (withSound) {
            spec.audioEncoder = "aac";
            spec.audioType = platform::media::fourCC("mp4a");
        }
        return fixtures::makeMovie(folder.file(withSound ? "sound.mov" : "silent.mov"), spec);
    }

    // Passing nullopt leaves the audio settings unset, which is how a job without sound conversion
    // is expressed.
    std::shared_ptr<ExportParameters> parameters(std::optional<SoundCompressionSettings> sound) {
        auto p = std::make_shared<ExportParameters>();
        p->setTemporaryFileLocation(folder.path());
        if (sound) p->setAudioSettings(std::make_shared<SavedSettings>(soundSettingsContainer(*sound)->asData()));
        return p;
    }

    // Runs the main loop instead of blocking, so work posted to the main thread can be handled.
    // The 30-second limit is measured by the loop's own clock, so that clock must be advancing for
    // a stuck conversion to end in false.
    static bool runMainUntilCompleted(const AudioRecompressor& audio) {
        platform::RunLoop& loop = platform::RunLoop::main();
        return loop.runUntil([&] { return audio.audioConversionCompleted(); }, loop.now() + 30);
    }

    fixtures::TemporaryFolder folder;
    MainThreadDelegate delegate;
};

struct FormatCase {
    const char* format;
    double sampleRate;
    int channels;
    platform::media::FourCharCode trackCodec;
};
// Found by GoogleTest through argument lookup, so a failing case is shown as text such as "lpcm
// 22050 Hz x1" instead of raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.format << " " << c.sampleRate << " Hz x" << c.channels;
}

class AudioRecompressorFormats : public AudioRecompressorTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(AudioRecompressorFormats, ConvertsTheSoundTrackWithProgressOnTheMainThread) {
    const FormatCase& c = GetParam();
    SoundCompressionSettings sound;
    // fourCharCode takes a reference to a five-character array, while the table holds plain
    // pointers. The cast is valid only because each format string is exactly four characters plus
    // the terminator, hence the trailing space in "aac ".
    sound.format = fourCharCode(reinterpret_cast<const char(&)[5]>(*c.format));
    sound.sampleRate = c.sampleRate;
    sound.channels = static_cast<std::uint16_t>(c.channels);
    AudioRecompressor audio(parameters(sound), &delegate, platform::media::EditedMovie::open(source(true)));
    audio.start();
    // The loop has to run first: the progress updates checked below are handled on this thread.
    ASSERT_TRUE(runMainUntilCompleted(audio));
    EXPECT_TRUE(audio.waitForConversion());
    EXPECT_TRUE(audio.conversionSucceeded());
    EXPECT_EQ(audio.numAudioTracksConverted(), 1);
    // Must stop the test here, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(delegate.updates.empty());
    EXPECT_TRUE(delegate.onMain);
    EXPECT_DOUBLE_EQ(delegate.updates.back(), 100.0);
    // Progress may repeat a value but must not go backwards.
    EXPECT_TRUE(std::is_sorted(delegate.updates.begin(), delegate.updates.end()));

    auto converted = platform::media::Movie::open(audio.compressedMovieVars()->pathToMovie());
    ASSERT_EQ(converted->trackCount(), 1u);
    const platform::media::Track* track = converted->firstTrackOfType(kSoundMediaType);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->sampleDescription().sampleRate, static_cast<int>(c.sampleRate));
    EXPECT_EQ(track->sampleDescription().channelCount, c.channels);
    EXPECT_EQ(track->sampleDescription().codecType, c.trackCodec);
    // One second of sound in, one second out (within a codec frame).
    EXPECT_NEAR(platform::media::secondsOf(converted->duration()), 1.0, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioRecompressorFormats,
                         testing::Values(FormatCase{"lpcm", 22050, 1, platform::media::fourCC("sowt")},
                                         FormatCase{"aac ", 44100, 2, platform::media::fourCC("mp4a")},
                                         FormatCase{"lpcm", 48000, 2, platform::media::fourCC("sowt")}));

TEST_F(AudioRecompressorTest, EverySoundTrackIsCopiedAndConvertedAndVideoIsLeftOut) {
    auto file = platform::media::EditedMovie::open(source(true));
    auto movie = platform::media::EditedMovie::makeEmpty(file->timeScale());
    // Inserting track 1 twice gives two separate sound tracks, so a converter that handles just
    // the first one would be caught by the counts below.
    for (std::size_t t : {0, 1, 1}) {  // video, then the sound track twice
        ASSERT_LT(t, file->trackCount());
        // Each segment starts at zero in the file's time scale and covers the track's full
        // duration.
        movie->insertTrackSegment(*file, t, platform::TimeRange{{0, file->timeScale(), 0}, file->track(t).duration()});
    }
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    sound.sampleRate = 32000;
    sound.channels = 1;
    AudioRecompressor audio(parameters(sound), &delegate, movie);
    audio.start();
    ASSERT_TRUE(runMainUntilCompleted(audio));
    EXPECT_TRUE(audio.conversionSucceeded());
    EXPECT_EQ(audio.numAudioTracksConverted(), 2);
    // The intermediate movie already holds sound alone: three tracks went in, two are found here,
    // so the video is dropped before conversion begins.
    auto preaudio = platform::media::EditedMovie::open(audio.audioMovieVars()->pathToMovie());
    EXPECT_EQ(preaudio->trackCount(), 2u);
    auto converted = platform::media::Movie::open(audio.compressedMovieVars()->pathToMovie());
    ASSERT_EQ(converted->trackCount(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
        EXPECT_EQ(converted->track(t).mediaType(), kSoundMediaType);
        EXPECT_EQ(converted->track(t).sampleDescription().sampleRate, 32000);
    }
}

TEST_F(AudioRecompressorTest, SilentSourceCompletesAtOnceWithNothingConverted) {
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    AudioRecompressor audio(parameters(sound), &delegate, platform::media::EditedMovie::open(source(false)));
    // The checks follow without running the main loop, so completion has to be set by the time
    // start returns.
    audio.start();
    EXPECT_TRUE(audio.audioConversionCompleted());  // no thread, no main-thread round trip
    EXPECT_TRUE(audio.conversionSucceeded());
    EXPECT_EQ(audio.numAudioTracksConverted(), 0);
    // No compressed movie is set up when there is no sound to convert, so callers must expect null
    // here even though the conversion succeeded.
    EXPECT_EQ(audio.compressedMovieVars(), nullptr);
}

TEST_F(AudioRecompressorTest, WithoutAudioSettingsNothingIsConverted) {
    AudioRecompressor audio(parameters(std::nullopt), &delegate, platform::media::EditedMovie::open(source(true)));
    audio.start();
    EXPECT_TRUE(audio.audioConversionCompleted());
    EXPECT_EQ(audio.numAudioTracksConverted(), 1);  // copied into "ar-preaudio", never converted
    EXPECT_EQ(audio.compressedMovieVars(), nullptr);
}

TEST_F(AudioRecompressorTest, StopCancelsTheConversionWhichStillCompletes) {
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    AudioRecompressor audio(parameters(sound), &delegate, platform::media::EditedMovie::open(source(true)));
    // The conversion waits for the lock until the stop has been asked for.
    std::atomic<bool> locked{false};
    std::thread holder([&] {
        std::lock_guard lock(QTLock::generalQTLock());
        locked = true;
        while (!audio.isStopped()) std::this_thread::yield();
    });
    while (!locked) std::this_thread::yield();
    // Started only once the holder owns the lock; otherwise the conversion could finish before
    // stop is called and the test would see success.
    audio.start();
    audio.stop();
    // The holder lets go of the lock as soon as it sees isStopped. The main loop is not run by the
    // test after this, so completion must not depend on a later turn of it.
    holder.join();
    EXPECT_TRUE(audio.audioConversionCompleted());
    EXPECT_FALSE(audio.conversionSucceeded());
    EXPECT_EQ(audio.conversionStatus(), AudioOrVideoCompressor::kUserCanceledErr);
    EXPECT_TRUE(delegate.updates.empty());
    // Nothing converted reached "ar-caudio".
    EXPECT_THROW(platform::media::Movie::open(audio.compressedMovieVars()->pathToMovie()), platform::Exception);
}

TEST_F(AudioRecompressorTest, TheWaitGivesUpAfterTenSecondsWithoutProgress) {
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    platform::RunLoop& loop = platform::RunLoop::main();
    // The main run loop is shared by the tests, so its real clock is kept and put back below.
    const auto realClock = loop.clock();
    auto clock = std::make_shared<platform::ManualClock>(1000);
    AudioRecompressor audio(parameters(sound), &delegate, platform::media::EditedMovie::open(source(true)));
    std::atomic<bool> locked{false}, waited{false};
    std::thread holder([&] {
        // Holding the lock keeps the conversion from any progress while time moves on.
        std::lock_guard lock(QTLock::generalQTLock());
        locked = true;
        // Time moves in quarter-second steps, so four passes make up one simulated second and the
        // ten-second limit is reached without really waiting that long.
        while (!waited) {
            clock->advance(0.25);
            std::this_thread::yield();
        }
    });
    while (!locked) std::this_thread::yield();
    // The clock is swapped before start so that the whole wait is measured in simulated time.
    loop.setClock(clock);
    audio.start();
    const double before = clock->now();
    const bool completed = audio.waitForConversion();
    const double after = clock->now();
    // The holder leaves its loop, and thereby frees the lock, only after this flag is set; joining
    // it first would hang.
    waited = true;
    holder.join();
    // Nothing advances the manual clock once the holder has ended. The real one must be back
    // before the loop runs again, or its 30-second deadline could never arrive.
    loop.setClock(realClock);
    EXPECT_FALSE(completed);
    EXPECT_GE(after - before, 10.0);  // ten one-second waits at least (the clock runs freely)
    // The conversion, no longer held back, still ends cleanly.
    EXPECT_TRUE(runMainUntilCompleted(audio));
    EXPECT_TRUE(audio.conversionSucceeded());
}

}  // namespace
