/*
 * Drives the steps of the base compressor one at a time on small generated movies, without running
 * a whole job. In each test that uses a compressor, recompress comes first to hand over the
 * parameters and client; after that the steps read the shared parameters object, so changing it
 * between calls changes the next result. The steps then set up the source, cut or copy tracks,
 * prepare a destination, report progress, merge the final movie and adapt the frame rate.
 * Temporary movies go into a folder inside the fixture's own, where tests can count what remains.
 */
#include "DravelServer/Engine/BaseCompressor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "../../../KVDCommon/QuickTime/MovieTestSupport.h"
#include "../../../support/FakeLogind.h"
#include "QuickTime/QTMovieAdditions.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/VideoSettings.h"
#include "foundation/AtomicFile.h"
#include "foundation/Paths.h"
#include "media/MediaTime.h"

namespace {

using platform::Time;
using platform::TimeRange;

// Keeps the reported percentages and requires that no remaining time is sent with them.
class RecordingClient final : public ClientOperations {
public:
    void feedbackDetailSuccess(const std::string&, const std::string&, bool) override {}
    void serverIsStopping() override {}
    void progressUpdateEta(double percent, const std::optional<std::string>& eta) override {
        percents.push_back(percent);
        EXPECT_FALSE(eta);
    }
    std::vector<double> percents;
};

class BaseCompressorTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; the registration is global and need not be
    // repeated per test.
    static void SetUpTestSuite() { registerEngineArchivableClasses(); }

    void SetUp() override {
        fixtures::MovieSpec spec;
        spec.audioEncoder = "aac";
        spec.audioType = platform::media::fourCC("mp4a");
        source_ = fixtures::makeMovie(folder_.file("source.mov"), spec);
        // Must exist before a compressor asks for a temporary name, because a missing folder makes
        // tempName use the system's temporary directory instead.
        std::filesystem::create_directory(temporary_);
        parameters_ = std::make_shared<ExportParameters>();
        parameters_->setSourceMovieFilename(source_);
        parameters_->setDestinationMovieFilename(folder_.file("out/result.mp4"));
        parameters_->setTemporaryFileLocation(temporary_);
    }

    std::vector<std::string> temporaryFolderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fixtures::TemporaryFolder folder_;
    // Initialised from folder_, so it has to stay declared after it: members are constructed in
    // declaration order.
    std::string temporary_ = folder_.file("tmp");
    std::string source_;
    std::shared_ptr<ExportParameters> parameters_;
};

TEST_F(BaseCompressorTest, TemporaryNamesUseTheJobsFolderOrFallBack) {
    BaseCompressor compressor;
    compressor.recompress(parameters_, nullptr);
    const std::string name = compressor.tempName("ctemp");
    EXPECT_EQ(std::filesystem::path(name).parent_path(), temporary_);
    // rfind with position 0 is a prefix test: it gives 0 only if the name begins with "ctemp".
    EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("ctemp", 0), 0u);
    EXPECT_NE(compressor.tempName("ctemp"), name);  // reserved, so never handed out twice

    const std::string notAFolder = folder_.file("plain");
    platform::writeFileAtomically(notAFolder, std::string_view("x"));
    for (const std::string& folder : {folder_.file("missing"), notAFolder}) {
        // The compressor holds the same parameters object, so this takes effect without another
        // recompress. Both a missing path and a plain file count as unusable folders.
        parameters_->setTemporaryFileLocation(folder);
        EXPECT_EQ(std::filesystem::path(compressor.tempName("inout")).parent_path(),
                  platform::paths::temporaryDirectory());
    }
}

TEST_F(BaseCompressorTest, TrackCopyClipsToTheSelectionInItsOwnTimeScale) {
    BaseCompressor compressor;
    compressor.recompress(parameters_, nullptr);
    const auto source = platform::media::EditedMovie::open(source_);
    struct Case {
        TimeRange selection;
        Time expected;  // the video track's duration in the copy
    };
    // Each range is a start and a duration. In the second case the start is 300/600 = 0.5 s and
    // the length 150/600 = 0.25 s, which lies inside the one-second source and must come out as
    // 1/4 s.
    const Case cases[] = {
        {{Time{0, 1, 0}, Time{0, 1, 0}}, Time{1, 1, 0}},          // no selection: whole tracks
        {{Time{300, 600, 0}, Time{150, 600, 0}}, Time{1, 4, 0}},  // a scale other than the movie's
        {{Time{2, 1, 0}, Time{1, 1, 0}}, Time{0, 1, 0}},          // after the end: an empty segment
    };
    for (const Case& c : cases) {
        parameters_->setSelection(c.selection);
        // Cleared on each pass, so the flag checked below can only have been set by this copy.
        parameters_->setMustBeFlattened(false);
        const auto dest = platform::media::EditedMovie::makeEmpty(600);
        // Starts at a value no copy can produce, which shows that the count is really written.
        int count = -1;
        EXPECT_TRUE(compressor.copyTracksFromTo(source, dest, nullptr, &count));
        EXPECT_EQ(count, 2);
        // Compares the times across scales, as the copy's duration need not be stored with the
        // same denominator as the expected one.
        EXPECT_EQ(platform::media::compareTimes(dest->track(0).duration(), c.expected), 0)
            << platform::toString(c.selection) << " gave " << platform::toString(dest->track(0).duration());
        EXPECT_TRUE(parameters_->mustBeFlattened());
    }
    // A missing source or destination is reported as false, not as an exception.
    EXPECT_FALSE(compressor.copyTracksFromTo(nullptr, platform::media::EditedMovie::makeEmpty(), nullptr));
    EXPECT_FALSE(compressor.copyTracksFromTo(source, nullptr, nullptr));
}

TEST_F(BaseCompressorTest, HandlerChoosesTheTracksCopiedUnchanged) {
    BaseCompressor compressor;
    compressor.recompress(parameters_, nullptr);
    // The parameters also serve as the handler that picks tracks. With sound marked to be copied
    // unchanged, just that track is taken, whereas the null handler in the previous test let both
    // through.
    parameters_->setCopyAudioTracks(true);
    const auto dest = platform::media::EditedMovie::makeEmpty(600);
    int count = 0;
    EXPECT_TRUE(
        compressor.copyTracksFromTo(platform::media::EditedMovie::open(source_), dest, parameters_.get(), &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(dest->track(0).mediaType(), platform::media::kSoundMediaType);
}

TEST_F(BaseCompressorTest, InAndOutPointsMakeAFlatIntermediateThatBecomesTheSource) {
    // Held by pointer so that the compressor can be destroyed in the middle of the test and the
    // cleanup observed.
    auto compressor = std::make_unique<BaseCompressor>();
    compressor->recompress(parameters_, nullptr);
    // Start 5/25 s and duration 11/25 s cover eleven frames at 25 per second, numbers 5 to 15.
    // Starting between key frames means the cut cannot simply begin at a frame that decodes on its
    // own.
    parameters_->setSelection({Time{5, 25, 0}, Time{11, 25, 0}});  // starts between key frames
    compressor->setupSourceDatareferences();
    const std::string flat = parameters_->sourceMovieFilename();
    EXPECT_EQ(std::filesystem::path(flat).filename().string().rfind("inout-flat", 0), 0u);
    EXPECT_EQ(parameters_->originalSourceFilename(), source_);
    // The flat movie is already cut, so the selection must be emptied; keeping it would cut the
    // same range a second time.
    EXPECT_EQ(parameters_->selection().duration.value, 0);
    EXPECT_EQ(compressor->sourceMovieVars()->pathToMovie(), flat);
    // Decodes the intermediate to prove that exactly the selected frames are in it, with none
    // added from the preceding key frame.
    EXPECT_EQ(movietest::fixtureFrames(movietest::decodeFrames(flat)), movietest::range(5, 15));

    compressor->updateNewWidthAndHeight();
    EXPECT_EQ(compressor->newWidth(), 64);
    EXPECT_EQ(compressor->newHeight(), 48);

    EXPECT_EQ(temporaryFolderContents().size(), 2u);  // "inout" and "inout-flat"
    // The destructor removes the temporary movies, so paths into that folder are not usable once
    // the compressor is gone.
    compressor.reset();
    EXPECT_TRUE(temporaryFolderContents().empty());
}

TEST_F(BaseCompressorTest, SupportModeKeepsTheTemporaryMovies) {
    parameters_->setDontRemoveTemporaryFiles(true);
    // A selection that starts at zero but ends early still needs the two intermediates, so there
    // is something to keep.
    parameters_->setSelection({Time{0, 25, 0}, Time{12, 25, 0}});
    {
        // The inner scope ends the compressor's life before the folder is counted.
        BaseCompressor compressor;
        compressor.recompress(parameters_, nullptr);
        compressor.setupSourceDatareferences();
    }
    EXPECT_EQ(temporaryFolderContents().size(), 2u);
}

// Three outcomes depend on the parameters: a folder output, a file output without video settings,
// and a file output with them. Each uses a fresh compressor so that no destination carries over.
TEST_F(BaseCompressorTest, DestinationMovies) {
    {
        // A folder output writes straight into the folder under the user's file name.
        parameters_->setOutputIsAFolder(true);
        parameters_->setDestinationMovieFilename(folder_.file("frames"));
        BaseCompressor compressor;
        compressor.recompress(parameters_, nullptr);
        compressor.setupDestinationDatareferences();
        ASSERT_TRUE(compressor.destinationMovieVars());
        EXPECT_EQ(compressor.destinationMovieVars()->pathToMovie(), folder_.file("frames/source.mov"));
        // The output is written in its final place, so it must not be listed as temporary, or
        // cleanup would delete the user's result.
        EXPECT_TRUE(compressor.temporaryFiles().empty());
    }
    parameters_->setOutputIsAFolder(false);
    parameters_->setDestinationMovieFilename(folder_.file("result.mp4"));
    {
        BaseCompressor compressor;
        compressor.recompress(parameters_, nullptr);
        compressor.setupDestinationDatareferences();
        EXPECT_FALSE(compressor.destinationMovieVars());  // no video settings: no converted movie
    }
    parameters_->setVideoSettings(
        std::make_shared<SavedSettings>(platform::Value::Data{0, 0, 0, 8, 'a', 'b', 'c', 'd'}));
    BaseCompressor compressor;
    compressor.recompress(parameters_, nullptr);
    compressor.setupDestinationDatareferences();
    ASSERT_TRUE(compressor.destinationMovieVars());
    const std::filesystem::path path = compressor.destinationMovieVars()->pathToMovie();
    EXPECT_EQ(path.parent_path(), temporary_);
    // The extension follows the requested result.mp4, not the source, which is a .mov.
    EXPECT_EQ(path.extension(), ".mp4");
    EXPECT_EQ(path.filename().string().rfind("ctemp", 0), 0u);
}

TEST_F(BaseCompressorTest, ProgressReportsPercentAndStopsOnceStopped) {
    FakeLogind logind;
    ASSERT_TRUE(logind.ready());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.systemBusAddress().c_str(), 1);
    auto client = std::make_shared<RecordingClient>();
    BaseCompressor compressor;
    compressor.recompress(parameters_, client);
    // The position is a 16.16 fraction of the whole: 0x8000 / 0x10000 = 0.5, reported as 50
    // percent.
    EXPECT_EQ(compressor.progressProcedure(BaseCompressor::kMovieProgressUpdatePercent, 0, 0x8000), 0);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(client->percents, (std::vector<double>{50.0}));
    // Progress asked logind for an idle inhibitor, and holds it.
    ASSERT_EQ(logind.calls().size(), 1u);
    EXPECT_EQ(logind.calls()[0].what, "idle");
    EXPECT_EQ(logind.calls()[0].mode, "block");
    EXPECT_TRUE(compressor.keepAwake().isHeld());
    compressor.stop();
    // After a stop this procedure returns the cancel code, while movieProgressProc below returns 0
    // for the same arguments. Neither sends the client another percentage, so its list stays at
    // one entry.
    EXPECT_EQ(compressor.progressProcedure(BaseCompressor::kMovieProgressUpdatePercent, 0, 0x10000),
              AudioOrVideoCompressor::kUserCanceledErr);
    EXPECT_EQ(compressor.movieProgressProc(BaseCompressor::kMovieProgressUpdatePercent, 0, 0x10000), 0);
    EXPECT_EQ(client->percents.size(), 1u);
    // Starting again clears the stop, so one compressor can be used for another run.
    compressor.recompress(parameters_, client);
    EXPECT_FALSE(compressor.isStopped());
}

TEST_F(BaseCompressorTest, FinalMergeTakesConvertedTracksAndTheUnchangedOnes) {
    // The "converted" movie: the source's video alone, written as a real file.
    const auto source = platform::media::EditedMovie::open(source_);
    const auto videoOnly = platform::media::EditedMovie::makeEmpty(source->timeScale());
    // Track 0 is the fixture's video, and one second covers its full length.
    videoOnly->insertTrackSegment(*source, 0, {Time{0, 1, 0}, Time{1, 1, 0}});
    const std::string converted = folder_.file("converted.mov");
    videoOnly->flatten(converted);

    // Makes the merge fetch the sound from the original source, as the converted movie has none.
    parameters_->setCopyAudioTracks(true);
    BaseCompressor compressor;
    compressor.recompress(parameters_, nullptr);
    compressor.setupSourceDatareferences();
    // Stands in for the conversion step by giving the compressor a finished file as its
    // destination.
    auto destination = std::make_shared<MovieVars>(converted);
    destination->setupReferencesTo(converted);
    compressor.setDestinationMovieVars(destination);
    const std::shared_ptr<MovieVars> merged = compressor.mergeFinalMovies();
    compressor.completeMergeFinalMovies(merged);
    EXPECT_TRUE(parameters_->mustBeFlattened());

    const auto reopened = platform::media::EditedMovie::open(merged->pathToMovie());
    ASSERT_EQ(reopened->trackCount(), 2u);
    // Converted tracks come first and unchanged ones after them, each still referring to the file
    // it came from.
    EXPECT_EQ(reopened->sourceMovie(0)->path(), converted);
    EXPECT_EQ(reopened->track(1).mediaType(), platform::media::kSoundMediaType);
    EXPECT_EQ(reopened->sourceMovie(1)->path(), source_);
    const std::string flat = folder_.file("final.mov");
    // Flattening gathers the media of both files into one movie, which is then decoded to check
    // all 25 frames, 0 to 24.
    reopened->flatten(flat);
    EXPECT_EQ(movietest::fixtureFrames(movietest::decodeFrames(flat)), movietest::range(0, 24));
    EXPECT_NE(platform::media::Movie::open(flat)->firstTrackOfType(platform::media::kSoundMediaType), nullptr);
}

// A compressor whose insertion of one chosen track fails, as a damaged source track would.
class FailingInsertionCompressor final : public BaseCompressor {
public:
    // Left empty, it compares unequal to every index, so no insertion fails.
    std::optional<std::size_t> failingTrack;

protected:
    // Raises before the base insertion runs, so the chosen track adds nothing to the destination.
    void insertTrackSegment(platform::media::EditedMovie& dest, const platform::media::EditedMovie& source,
                            std::size_t trackIndex, const TimeRange& range) override {
        if (failingTrack == trackIndex) platform::Exception::raise("Test", "Track %zu cannot be inserted", trackIndex);
        BaseCompressor::insertTrackSegment(dest, source, trackIndex, range);
    }
};

// One failed track makes the whole copy return false, but the remaining tracks are still tried.
// With track 0 failing, track 1 is copied and the count is 1; a result taken from the last track
// alone would wrongly report success.
TEST_F(BaseCompressorTest, AFailedVideoOrSoundTrackFailsTheCopyWhereverItComes) {
    const auto source = platform::media::EditedMovie::open(source_);
    ASSERT_EQ(source->track(0).mediaType(), platform::media::kVideoMediaType);
    ASSERT_EQ(source->track(1).mediaType(), platform::media::kSoundMediaType);
    struct Case {
        std::optional<std::size_t> failing;
        bool copied;
        int count;
    };
    const Case cases[] = {
        {std::nullopt, true, 2},
        {0, false, 1},  // the video track, before a sound track that succeeds
        {1, false, 1},  // the last track
    };
    for (const Case& c : cases) {
        FailingInsertionCompressor compressor;
        compressor.recompress(parameters_, nullptr);
        compressor.failingTrack = c.failing;
        const auto dest = platform::media::EditedMovie::makeEmpty(600);
        int count = -1;
        // The 99 is just a label in failure messages for the case in which no track fails.
        EXPECT_EQ(compressor.copyTracksFromTo(source, dest, nullptr, &count), c.copied) << c.failing.value_or(99);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(dest->trackCount(), static_cast<std::size_t>(c.count));
    }
}

// The rate of 10 differs from the source rates used below, so a kept preset and an adopted source
// rate cannot be confused.
VideoCompressionSettings presetVideoSettings() {
    VideoCompressionSettings settings;
    settings.codecType = fourCharCode("jpeg");
    settings.frameRate = 10;
    settings.keyFrameRate = 24;
    settings.temporalQuality = 768;
    return settings;
}

std::shared_ptr<SavedSettings> savedVideoSettings(const VideoCompressionSettings& settings) {
    return std::make_shared<SavedSettings>(videoSettingsContainer(settings)->asData());
}

// Decodes the stored container afresh, so tests see what was written into the saved settings and
// not a cached copy.
VideoCompressionSettings readBack(const SavedSettings& saved) {
    return readVideoSettings(*QTCocoaAtomContainer::fromData(*saved.atomContainer()));
}

TEST_F(BaseCompressorTest, FrameRateFollowsTheSourceWhenAsked) {
    // The settings name this codec, so its compressor must be registered for the cases below to
    // mean anything.
    ASSERT_TRUE(platform::media::ComponentRegistry::shared().imageCompressor(fourCharCode("jpeg")));
    struct Case {
        int numerator, denominator;
        bool limit;
        double rate;  // frames per second in the settings afterwards
    };
    const Case cases[] = {
        {25, 1, true, 25}, {30000, 1001, true, 29.97}, {25, 1, false, 10},  // not asked: the preset's rate stays
    };
    for (const Case& c : cases) {
        fixtures::MovieSpec spec;
        spec.frames = 6;
        spec.rateNumerator = c.numerator;
        spec.rateDenominator = c.denominator;
        parameters_->setSourceMovieFilename(fixtures::makeMovie(folder_.file("rate.mov"), spec));
        // This pointer is kept because the adjusted rate has to be written into the same object,
        // where the job will later read it.
        const auto saved = savedVideoSettings(presetVideoSettings());
        parameters_->setVideoSettings(saved);
        parameters_->setLimitFpsToSourceMovieFps(c.limit);
        BaseCompressor compressor;
        compressor.recompress(parameters_, nullptr);
        // The source has to be set up before the settings are fetched, since its frame rate is
        // read from there.
        compressor.setupSourceDatareferences();
        const auto container = compressor.getSettingsAtomContainer(true);

        EXPECT_EQ(parameters_->videoSettings(), saved);  // the job's own settings object
        const VideoCompressionSettings stored = readBack(*saved);
        EXPECT_NEAR(stored.frameRate, c.rate, 0.001) << c.numerator;
        if (c.limit) {
            // The source's rate as 16.16 with the fraction dropped.
            const float source =
                QTMovie::frameRate(platform::media::EditedMovie::open(parameters_->sourceMovieFilename()).get());
            // Compares in 16.16 units: 25 frames per second becomes 25 * 65536 = 1638400. For
            // 30000/1001 the product has a fraction, which the conversion to an integer drops on
            // both sides.
            EXPECT_EQ(static_cast<std::uint32_t>(stored.frameRate * 65536.0),
                      static_cast<std::uint32_t>(source * 65536.0));
        }
        // Only the frame rate may change; the key frame rate and temporal quality belong to the
        // same group of settings and must survive the rewrite.
        EXPECT_EQ(stored.keyFrameRate, 24);
        EXPECT_EQ(stored.temporalQuality, 768u);
        EXPECT_EQ(readVideoSettings(*container).frameRate, stored.frameRate);
    }
}

TEST_F(BaseCompressorTest, ASourceWithoutFrameRateKeepsThePresetsTemporalSettings) {
    fixtures::MovieSpec spec;
    // Without a video encoder the movie has sound alone, so there is no frame rate to adopt even
    // though the limit is asked for. The whole settings structure must then come back equal.
    spec.videoEncoder = nullptr;
    spec.audioEncoder = "pcm_s16le";
    spec.audioType = platform::media::fourCC("sowt");
    parameters_->setSourceMovieFilename(fixtures::makeMovie(folder_.file("sound.mov"), spec));
    const auto saved = savedVideoSettings(presetVideoSettings());
    parameters_->setVideoSettings(saved);
    parameters_->setLimitFpsToSourceMovieFps(true);
    BaseCompressor compressor;
    compressor.recompress(parameters_, nullptr);
    compressor.setupSourceDatareferences();
    compressor.getSettingsAtomContainer(true);
    EXPECT_EQ(readBack(*saved), presetVideoSettings());
}

TEST_F(BaseCompressorTest, RateCheckNeedsTheSettingsComponent) {
    BaseCompressor compressor;
    compressor.recompress(parameters_, nullptr);
    compressor.setupSourceDatareferences();
    // A registry without components leaves the settings object nothing to work with, so reading
    // its temporal values fails and must surface as an exception.
    const platform::media::ComponentRegistry empty({});
    VideoSettings settings(empty);
    try {
        compressor.performRateCheckOnMainThread(settings);
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "Server");
        EXPECT_NE(e.reason().find("Unable to get the temporal settings values"), std::string::npos) << e.reason();
    }
}

}  // namespace
