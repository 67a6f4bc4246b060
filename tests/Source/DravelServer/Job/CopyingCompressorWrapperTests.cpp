/*
 * Runs whole conversion jobs through CopyingCompressorWrapper and judges them by what the client
 * was told and what is left on disk. A job goes in as an ExportParameters with a Recorder; the
 * runner picks a compressor, puts its movie at the destination and reports back, and the test then
 * compares outcomes, folder contents and decoded frames. Some tests slip a FixtureCompressor in
 * through the options to force one result, others export with the real components. Progress pushes
 * and time estimates follow a manual clock, so a test has to advance it to see either.
 */
#include "DravelServer/Job/CopyingCompressorWrapper.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../../../platform/media/MovieFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Job/OldQTRecompressor.h"
#include "DravelServer/Job/SpecialistRecompressor.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/ExporterSettings.h"
#include "foundation/AtomicFile.h"
#include "foundation/Task.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "media/FrameDecoder.h"
#include "media/MediaTime.h"
#include "media/Movie.h"
#include "media/MovieExporter.h"

namespace {

// Records what a job reports, in order.
class Recorder final : public ClientOperations {
public:
    struct Outcome {
        std::string summary, detail;
        bool success;
    };
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override {
        // Progress can arrive from the runner's progress thread while the job runs on another, so
        // the lists share one mutex. Tests read them without it once the job or the progress
        // thread has ended.
        std::lock_guard lock(mutex);
        outcomes.push_back({summary, detail, success});
        events.push_back("outcome");
    }
    void serverIsStopping() override {}
    void progressUpdateEta(double percent, const std::optional<std::string>& eta) override {
        std::lock_guard lock(mutex);
        progress.push_back(percent);
        etas.push_back(eta);
        events.push_back("progress");
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
    std::vector<double> progress;
    std::vector<std::optional<std::string>> etas;
    // Both kinds of report in one sequence; the separate lists could not show that no progress
    // follows the outcome.
    std::vector<std::string> events;
};

// A stopped job: the caller that sends the abort itself gets no outcome from the runner;
// otherwise the runner reports exactly one failure, "Conversion aborted".
void expectAbortReported(const Recorder& recorder, CopyingCompressorWrapper::AbortReport report) {
    if (report == CopyingCompressorWrapper::AbortReport::SentByCaller) {
        EXPECT_TRUE(recorder.outcomes.empty());
        return;
    }
    // An ASSERT leaves only this helper, not the calling test, but it does keep outcomes[0] from
    // being read when the list is empty.
    ASSERT_EQ(recorder.outcomes.size(), 1u);
    EXPECT_EQ(recorder.outcomes[0].summary, "Conversion aborted");
    EXPECT_FALSE(recorder.outcomes[0].success);
}

// StopSelf stops the runner and then still delivers a finished movie, so the abort has to win over
// a good result. ReturnPremade hands back a file that the test made, and Fail raises after a first
// progress report.
enum class Behaviour { WriteMovie, NoMovie, Fail, StopSelf, ReturnPremade };

// A frame-by-frame stand-in that really writes a tiny movie into a temporary file.
class FixtureCompressor final : public BaseCompressor {
public:
    FixtureCompressor(Behaviour behaviour, CopyingCompressorWrapper* runner, std::string premade = {})
        : behaviour_(behaviour), runner_(runner), premade_(std::move(premade)) {}
    std::shared_ptr<MovieVars> run(std::shared_ptr<ExportParameters> p, std::shared_ptr<ClientOperations> c) {
        BaseCompressor::recompress(p, c);
        c->progressUpdateEta(50, std::nullopt);
        if (behaviour_ == Behaviour::Fail)
            platform::Exception::raise("Failed", "Could not convert the movie (err %d)", -2014);
        if (behaviour_ == Behaviour::NoMovie) return nullptr;
        if (behaviour_ == Behaviour::StopSelf) runner_->stop();
        if (behaviour_ == Behaviour::ReturnPremade) {
            // This holder is not registered as a temporary thing, because the file belongs to the
            // test and has to outlive the compressor.
            auto holder = std::make_shared<MovieVars>(premade_);
            holder->setupReferencesTo(premade_);
            return holder;
        }
        const std::string reserved = tempName("ctemp");
        // The movie is written to the reserved name plus ".mov", which is a different path. So the
        // name is registered at once and the movie's holder separately, after the file exists.
        registerTemporaryThing(reserved);
        const std::string path = reserved + ".mov";
        fixtures::MovieSpec spec;
        spec.frames = 6;
        fixtures::makeMovie(path, spec);
        auto holder = std::make_shared<MovieVars>(path);
        holder->setupReferencesTo(path);
        registerTemporaryThing(holder);
        c->progressUpdateEta(100, std::nullopt);
        return holder;
    }

private:
    Behaviour behaviour_;
    CopyingCompressorWrapper* runner_;
    std::string premade_;
};

class RunnerTest : public testing::Test {
protected:
    void SetUp() override {
        // The thread that runs the test counts as the main thread, which matters to the tests that
        // put a job on another one.
        platform::markMainThread();
        registerEngineArchivableClasses();  // the runner's copy of the parameters is an archive round trip
    }

    // Builds a runner whose frame-by-frame factory yields the fixture compressor. sameDevice
    // decides how the result is placed: true lets it be moved, false makes the runner copy it.
    std::unique_ptr<CopyingCompressorWrapper> runner(
        Behaviour behaviour, bool sameDevice = true,
        CopyingCompressorWrapper::AbortReport report = CopyingCompressorWrapper::AbortReport::SentByCaller,
        std::function<void(double)> flattenProgress = {}) {
        CopyingCompressorWrapper::Options options;
        options.flattenProgress = std::move(flattenProgress);
        options.clock = clock;
        options.abortReport = report;
        options.sameDevice = [sameDevice](const std::string&, const std::string&) { return sameDevice; };
        // Nothing exists at this path, so although the parameters ask for a notification, none can
        // be posted and the job's outcome must not depend on it.
        options.notifierPath = folder.file("no-such-notifier");
        // The compressor stops its own runner in the StopSelf case: the slot names it once made.
        auto slot = std::make_shared<CopyingCompressorWrapper*>(nullptr);
        // premade is copied when runner() is called, so a test has to fill it beforehand. The slot
        // is read later, when the job asks for its compressor, and by then it holds the runner's
        // address.
        options.factories.frameByFrame = [behaviour, slot, premade = premade] {
            auto c = std::make_unique<FixtureCompressor>(behaviour, *slot, premade);
            FixtureCompressor* compressor = c.get();
            // The callable keeps a plain pointer taken before the move. It travels in the same
            // object as the owning pointer, so both last equally long.
            return ChosenCompressor{std::move(c), [compressor](auto p, auto cl) { return compressor->run(p, cl); }};
        };
        auto made = std::make_unique<CopyingCompressorWrapper>(options);
        *slot = made.get();
        return made;
    }

    std::shared_ptr<ExportParameters> parameters(const std::string& name) {
        auto p = std::make_shared<ExportParameters>();
        // Temporaries go into the test's own folder, beside the destination, so a file that a job
        // leaves behind shows up in folderContents().
        p->setTemporaryFileLocation(folder.path());
        p->setSourceMovieFilename(source());
        p->setOriginalSourceFilename(source());
        p->setDestinationMovieFilename(folder.file(name));
        p->setUseGrowl(true);
        return p;
    }

    std::string source() {
        // Made on first use and then kept. A test that compares the folder before and after a job
        // calls this before the first listing, or the source itself would count as a new file. A
        // test may also set source_ beforehand to work on another movie.
        if (source_.empty()) {
            fixtures::MovieSpec spec;
            spec.frames = 10;
            spec.audioEncoder = "aac";
            spec.audioType = platform::media::fourCC("mp4a");
            source_ = fixtures::makeMovie(folder.file("source.mov"), spec);
        }
        return source_;
    }

    // Counts the pictures that really decode, not the samples the container claims. A movie
    // without a video track gives 0, so it fails any comparison with a positive count.
    static int decodedFrames(const std::string& path) {
        auto movie = platform::media::Movie::open(path);
        const platform::media::Track* video = movie->firstTrackOfType(platform::media::kVideoMediaType);
        if (!video) return 0;
        // The decoder wants a track index while the lookup returns the track itself, so the index
        // is found by comparing addresses. The loop ends because the track belongs to this same
        // movie.
        std::size_t index = 0;
        while (&movie->track(index) != video) ++index;
        platform::media::FrameDecoder decoder(movie, index);
        int n = 0;
        while (decoder.nextFrame()) ++n;
        return n;
    }

    // A job through a registered exporter ('spit' of this subtype), as the exporter presets make.
    std::shared_ptr<ExportParameters> exporterParameters(const std::string& name, const char* subType) {
        auto p = parameters(name);
        p->setSpecialistCompressorType("spit");
        p->setSpecialistCompressorSubType(subType);
        p->setSpecialistCompressorManufacturer("appl");
        p->setVideoSettings(std::make_shared<SavedSettings>());
        return p;
    }

    // What the folder holds now (names only), to show that a job touched nothing else.
    std::set<std::string> folderContents() {
        // A sorted set, so the order in which the directory is walked does not matter. Only names
        // are compared; a test that cares about a file's contents reads it as well.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            names.insert(std::filesystem::relative(entry.path(), folder.path()).string());
        return names;
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    fixtures::TemporaryFolder folder;
    std::string source_;
    std::string premade;  // what a ReturnPremade compressor answers
};

TEST(RunnerEstimate, FixedTextsForRemainingTimes) {
    // The values sit at the edges of each range. Minutes and hours are cut off, not rounded: 4000
    // s is one hour and 400 s, shown as 6 minutes, and 9000 s is two and a half hours, shown as
    // about 2. At 3650 s the 50 s left over make no full minute, so only the hour appears.
    const struct {
        float remaining;
        std::optional<std::string> text;
    } cases[] = {{0.5f, std::nullopt}, {9.9f, "~ 10s"}, {10, "~ 1m"},    {119.9f, "~ 1m"}, {120, "2m"},
                 {3600, "60m"},        {3650, "1h"},    {4000, "1h 6m"}, {7199, "1h 59m"}, {9000, "~ 2 hrs"}};
    for (const auto& c : cases) EXPECT_EQ(CopyingCompressorWrapper::etaText(c.remaining), c.text) << c.remaining;
}

TEST_F(RunnerTest, EstimateStartsAtTheFirstPushAndWaitsUntilItCanTell) {
    // The options are filled by position: clock first, compressor factories second, abort report
    // third, and the notifier path last.
    CopyingCompressorWrapper r({clock, {}, {}, {}, {}, {}});
    // The estimate uses the total, in which conversion counts for 90 of 100, so 50 / 0.9 stands
    // for half of the job. Half done after 60 s leaves 60 s, and a quarter done leaves 180 s. At 5
    // percent, 4 s is too early to tell, while 6 s gives 6 * 95 / 5 = 114 s, still under two
    // minutes. Without progress there is no estimate, however long it takes.
    const struct {
        double progress, elapsed;
        std::optional<std::string> text;
    } cases[] = {{50 / 0.9, 60, "~ 1m"},
                 {25 / 0.9, 60, "3m"},
                 {5 / 0.9, 4, std::nullopt},
                 {5 / 0.9, 6, "~ 1m"},
                 {0, 600, std::nullopt}};
    for (const auto& c : cases) {
        // Forgets the start time of the previous case, so the next computeETA() call begins a new
        // measurement.
        r.resetProgress();
        EXPECT_EQ(r.computeETA(), std::nullopt);  // the first push starts the clock
        r.setProgress(c.progress);
        clock->advance(c.elapsed);
        EXPECT_EQ(r.computeETA(), c.text) << c.progress << " after " << c.elapsed;
    }
}

TEST_F(RunnerTest, TotalSplitsConversionAndPlacement) {
    CopyingCompressorWrapper r({clock, {}, {}, {}, {}, {}});
    r.setProgress(100);
    EXPECT_DOUBLE_EQ(r.computeTotalProgress(), 90);
    // The copy is given as a fraction and the others as percentages. Placement fills the last ten
    // points: half a copy gives 90 + 5. Flattening fills the same ten, so a full flatten after
    // that half copy makes 100 and not 105.
    r.setCopyProgress(0.5f, 2);
    EXPECT_DOUBLE_EQ(r.computeTotalProgress(), 95);
    r.setFlatteningProgress(100);
    EXPECT_DOUBLE_EQ(r.computeTotalProgress(), 100);
}

TEST_F(RunnerTest, ProgressThreadPushesEveryQuarterSecondOfTheClock) {
    auto recorder = std::make_shared<Recorder>();
    CopyingCompressorWrapper r({clock, {}, {}, {}, {}, {}});
    r.setRealClient(recorder);
    r.setProgress(40);
    r.startProgressTimers();
    for (int i = 1; i <= 3; ++i) {
        // One interval at a time, with a wait for its push, so that the three ticks cannot run
        // together.
        clock->advance(0.25);
        std::unique_lock lock(recorder->mutex);
        ASSERT_TRUE(recorder->changed.wait_for(
            lock, std::chrono::seconds(5), [&] { return recorder->progress.size() >= static_cast<std::size_t>(i); }));
    }
    r.stopProgressTimers();
    EXPECT_FALSE(r.progressThreadRunning());
    // The thread has ended, so the list can be read without the lock, and moving the clock further
    // must add nothing.
    const std::size_t pushed = recorder->progress.size();
    clock->advance(5);
    EXPECT_EQ(recorder->progress.size(), pushed);
    // The client is sent the total: 40 percent of the conversion is 36 of the whole job.
    EXPECT_DOUBLE_EQ(recorder->progress.front(), 36);
}

TEST_F(RunnerTest, JobsEndWithOneOutcomeAndTheRightPlacement) {
    const struct {
        const char* name;
        Behaviour behaviour;
        bool sameDevice;
        bool success;
        const char* detailStart;
    } cases[] = {
        {"moved.mov", Behaviour::WriteMovie, true, true, "Saved to "},
        {"copied.mov", Behaviour::WriteMovie, false, true, "Saved to "},
        {"nothing.mov", Behaviour::NoMovie, true, false,
         "Unable to complete the conversion: The compressor wrote no movie"},
        {"failed.mov", Behaviour::Fail, true, false,
         "Unable to complete the conversion: Could not convert the movie (err -2014)"},
    };
    // The fixture compressor writes 6 frames while the source has 10, so a count of 6 shows that
    // its movie reached the destination and not a copy of the source. The first two cases differ
    // only in sameDevice, and both must end with the copy progress at 1.
    for (const auto& c : cases) {
        auto recorder = std::make_shared<Recorder>();
        auto r = runner(c.behaviour, c.sameDevice);
        auto p = parameters(c.name);
        r->recompress(p, recorder);
        ASSERT_EQ(recorder->outcomes.size(), 1u) << c.name;
        EXPECT_EQ(recorder->outcomes[0].summary, c.success ? "Conversion successful" : "Conversion failed") << c.name;
        // rfind with position 0 can match only at the beginning, so this asks whether the detail
        // starts with the given text.
        EXPECT_EQ(recorder->outcomes[0].detail.rfind(c.detailStart, 0), 0u) << recorder->outcomes[0].detail;
        EXPECT_EQ(recorder->outcomes[0].success, c.success);
        EXPECT_EQ(recorder->events.back(), "outcome") << "no progress after the outcome";
        EXPECT_FALSE(r->progressThreadRunning());
        if (c.success) {
            EXPECT_EQ(recorder->progress.back(), 100);
            EXPECT_EQ(decodedFrames(folder.file(c.name)), 6) << c.name;
            EXPECT_FLOAT_EQ(r->copyProgress(), 1.0f);
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder.file(c.name))) << "no empty placeholder stays: " << c.name;
        }
        // The compressor's temporaries are gone with it.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("ctemp", 0), std::string::npos) << entry.path();
    }
}

TEST_F(RunnerTest, StoppedJobGetsExactlyOneAbortOutcome) {
    for (auto report :
         {CopyingCompressorWrapper::AbortReport::SentByCaller, CopyingCompressorWrapper::AbortReport::SentByRunner}) {
        auto recorder = std::make_shared<Recorder>();
        auto r = runner(Behaviour::StopSelf, true, report);
        // The compressor returns its movie even though the runner has been stopped, and that
        // result must be thrown away. No destination file may exist afterwards, whoever reports
        // the abort.
        r->recompress(parameters("stopped.mov"), recorder);
        expectAbortReported(*recorder, report);
        EXPECT_FALSE(std::filesystem::exists(folder.file("stopped.mov")));
    }
}

// A stop while the result is being flattened into place cancels the flatten: the one outcome is
// "Conversion aborted", and the destination is as it was (absent, or the file that was there).
TEST_F(RunnerTest, AStopDuringTheFlattenLeavesTheDestinationAsItWas) {
    // A long movie with uncompressed sound gives the flatten enough data to report several
    // fractions, so that a stop can fall in the middle.
    fixtures::MovieSpec spec;
    spec.frames = 300;
    spec.audioEncoder = "pcm_s16le";
    spec.audioType = platform::media::fourCC("sowt");
    premade = fixtures::makeMovie(folder.file("premade.mov"), spec);
    platform::writeFileAtomically(folder.file("existing.mov"), std::string(20000, 'm'));
    source();
    for (const std::string name : {"new.mov", "existing.mov"}) {
        const std::set<std::string> before = folderContents();
        // The progress callback has to exist before the runner it will stop, so it goes through
        // this pointer, which stays null until the runner is made.
        CopyingCompressorWrapper* stopping = nullptr;
        std::vector<double> fractions;
        auto r = runner(Behaviour::ReturnPremade, true, CopyingCompressorWrapper::AbortReport::SentByRunner,
                        [&](double fraction) {
                            fractions.push_back(fraction);
                            if (fraction > 0.3 && stopping) stopping->stop();
                        });
        stopping = r.get();
        auto recorder = std::make_shared<Recorder>();
        auto p = parameters(name);
        // Sends the finished movie through the flatten, the only step that calls the progress
        // callback above.
        p->setMustBeFlattened(true);
        r->recompress(p, recorder);
        ASSERT_EQ(recorder->outcomes.size(), 1u) << name;
        EXPECT_EQ(recorder->outcomes[0].summary, "Conversion aborted") << recorder->outcomes[0].detail;
        EXPECT_EQ(recorder->outcomes[0].detail, "Removed " + folder.file(name));
        ASSERT_FALSE(fractions.empty());
        // The stop is requested at the first fraction above 0.3. A last report under 0.5 shows
        // that the flatten ended there and did not run on to the end.
        EXPECT_LT(fractions.back(), 0.5) << "the flatten stopped soon after the stop";
        EXPECT_EQ(folderContents(), before) << name;
        // The listing shows only that the name is still there, so the old file's bytes are
        // compared too.
        if (name == "existing.mov") {
            EXPECT_EQ(platform::readFile(folder.file(name)), std::string(20000, 'm'));
        }
    }
}

// A stop before the job begins is kept: the job ends at once, makes nothing, and the runner's
// next job starts unstopped.
TEST_F(RunnerTest, AStopBeforeTheJobBeginsEndsItAtOnceAndOnlyIt) {
    source();
    const std::set<std::string> before = folderContents();
    auto r = runner(Behaviour::WriteMovie, true, CopyingCompressorWrapper::AbortReport::SentByRunner);
    // No job is running yet, so the runner has to remember this request until recompress() is
    // called.
    r->stop();
    auto recorder = std::make_shared<Recorder>();
    r->recompress(parameters("early.mov"), recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].summary, "Conversion aborted");
    EXPECT_TRUE(recorder->progress.empty());
    EXPECT_EQ(folderContents(), before);

    recorder = std::make_shared<Recorder>();
    // The same runner is used again: the remembered stop must have been used up by the job it
    // ended, or this one would be aborted as well.
    r->recompress(parameters("later.mov"), recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].summary, "Conversion successful") << recorder->outcomes[0].detail;
}

TEST_F(RunnerTest, ExistingFolderAtTheDestinationIsNeverReplaced) {
    // The folder is not empty, so replacing it would lose a file. The compressor would succeed
    // here, which leaves the destination as the one reason for the failure.
    std::filesystem::create_directories(folder.file("tree.mov/inner"));
    platform::writeFileAtomically(folder.file("tree.mov/inner/keep"), std::string("keep"));
    auto recorder = std::make_shared<Recorder>();
    runner(Behaviour::WriteMovie)->recompress(parameters("tree.mov"), recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].summary, "Conversion failed");
    EXPECT_EQ(platform::readFile(folder.file("tree.mov/inner/keep")), "keep");
}

TEST_F(RunnerTest, MissingTurboStickFailsBeforeAnyFileIsMade) {
    CopyingCompressorWrapper::Options options;
    options.turboAvailable = [] { return false; };
    CopyingCompressorWrapper r(options);
    auto p = parameters("turbo.mp4");
    p->setSpecialistCompressorManufacturer("ElGt");
    // This check raises out of recompress() itself, whereas the other failing jobs in these tests
    // return normally and report an outcome. A caller has to be ready for both.
    try {
        r.recompress(p, std::make_shared<Recorder>());
        FAIL() << "no failure";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NoElgato");
        EXPECT_EQ(
            e.reason(),
            "The Elgato Turbo264 device isn't plugged in. Please plug it in before beginning your compression job");
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("turbo.mp4")));
}

// Each exporter of the registry, run as a job through the runner, decoded back.
TEST_F(RunnerTest, EachExporterPathWritesWhatDecodesBack) {
    const struct {
        const char* subType;
        const char* name;
        bool folderOutput;
        bool video;
    } cases[] = {{"MooV", "out.mov", false, true},  {"mpg4", "out.mp4", false, true}, {"M4V ", "out.m4v", false, true},
                 {"3gpp", "out.3gp", false, true},  {"VfW ", "out.avi", false, true}, {"AIFF", "out.aif", false, false},
                 {"WAVE", "out.wav", false, false}, {"grex", "frames", true, true}};
    const auto& registry = platform::media::ComponentRegistry::shared();
    for (const auto& c : cases) {
        // The component is looked up first, so an exporter that is not registered fails under its
        // own subtype and not as a failed job.
        const auto* exporter = registry.findNext(
            {platform::media::kMovieExportType, platform::media::fourCCFromString(c.subType), 0, 0, 0}, nullptr);
        ASSERT_NE(exporter, nullptr) << c.subType;
        auto recorder = std::make_shared<Recorder>();
        auto p = parameters(c.name);
        p->setSpecialistCompressorType("spit");
        p->setSpecialistCompressorSubType(c.subType);
        p->setSpecialistCompressorManufacturer("appl");
        p->setVideoSettings(std::make_shared<SavedSettings>());
        p->setOutputIsAFolder(c.folderOutput);
        CopyingCompressorWrapper r({clock, {}, {}, {}, {}, folder.file("none")});
        r.recompress(p, recorder);
        ASSERT_EQ(recorder->outcomes.size(), 1u) << c.subType;
        EXPECT_EQ(recorder->outcomes[0].summary, "Conversion successful")
            << c.subType << ": " << recorder->outcomes[0].detail;
        if (c.folderOutput) {
            // The destination is a folder here, and the pictures in it are named after the source
            // and numbered from 1. The source has 10 frames, so numbers 1 and 10 are the two ends
            // of the sequence.
            const std::string first =
                platform::media::imageSequenceFileName(folder.file("frames/source.mov"), *exporter, 1);
            EXPECT_TRUE(std::filesystem::exists(first)) << first;
            EXPECT_TRUE(std::filesystem::exists(
                platform::media::imageSequenceFileName(folder.file("frames/source.mov"), *exporter, 10)));
            continue;
        }
        auto movie = platform::media::Movie::open(folder.file(c.name));
        // Works in both directions: the sound-only formats must not contain a video track, and the
        // others must.
        EXPECT_EQ(movie->firstTrackOfType(platform::media::kVideoMediaType) != nullptr, c.video) << c.subType;
        EXPECT_NE(movie->firstTrackOfType(platform::media::kSoundMediaType), nullptr) << c.subType;
        if (c.video) {
            EXPECT_EQ(decodedFrames(folder.file(c.name)), 10) << c.subType;
        }
        EXPECT_GT(recorder->progress.size(), 0u);
        EXPECT_EQ(recorder->progress.back(), 100);
    }
}

TEST_F(RunnerTest, UnknownExporterFailsWithItsText) {
    auto recorder = std::make_shared<Recorder>();
    auto p = parameters("x.mov");
    p->setSpecialistCompressorType("spit");
    // No exporter has this subtype. The job gets as far as looking for one, so the failure arrives
    // as an outcome that spells out all three codes.
    p->setSpecialistCompressorSubType("zzzz");
    p->setSpecialistCompressorManufacturer("appl");
    p->setVideoSettings(std::make_shared<SavedSettings>());
    CopyingCompressorWrapper r({clock, {}, {}, {}, {}, folder.file("none")});
    r.recompress(p, recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].detail,
              "Unable to complete the conversion: No export component of type spit/zzzz, by appl is installed");
    EXPECT_FALSE(std::filesystem::exists(folder.file("x.mov")));
}

TEST_F(RunnerTest, M4VAspectFixKeepsOldProportions) {
    SpecialistRecompressor s(nullptr);
    auto p = std::make_shared<ExportParameters>();
    p->setSpecialistCompressorType("M4V ");
    s.setParameters(p);
    s.setNewSize(320, 240);
    // The movie is 3 to 2, so a width of 320 needs a height of 320 * 480 / 720 = 213.3, cut to 213
    // in place of the 240 that was set. At 640 by 480 the correction does not apply: the same sum
    // would give about 427, yet the height stays at 480.
    s.fixAspectRatio(720, 480);
    EXPECT_EQ(s.newWidth(), 320);
    EXPECT_EQ(s.newHeight(), 213);
    s.setNewSize(640, 480);
    s.fixAspectRatio(720, 480);
    EXPECT_EQ(s.newHeight(), 480);
}

TEST(Notifier, ArgumentVectorAndTheToolParsesIt) {
    // Only the last part of the path becomes the message, so the notice shows clip.mov and not the
    // folders above it.
    const auto arguments = GrowlCMDLineNotifier::arguments(false, "/movies/out/clip.mov");
    EXPECT_EQ(arguments, (std::vector<std::string>{"-t", "Compression aborted", "-a", "Pellux.app", "-m", "clip.mov",
                                                   "-n", "Pellux"}));
    EXPECT_EQ(GrowlCMDLineNotifier::arguments(true, "a.mov")[1], "Compression completed");
    fixtures::TemporaryFolder folder;
    platform::TaskOptions options;
    options.executable = GrowlCMDLineNotifier::notifierToolPath();
    options.arguments = arguments;
    // With this argument the tool prints the values it understood, one to a line, and posts
    // nothing. That checks the builder of the arguments and their reader against each other.
    options.arguments.push_back("--parse-only");
    options.outputPath = folder.file("out.txt");
    auto task = platform::Task::launch(options);
    ASSERT_TRUE(task->waitUntilExit(10));
    EXPECT_EQ(task->terminationStatus(), 0);
    EXPECT_EQ(platform::readFile(folder.file("out.txt")), "Compression aborted\nPellux.app\nclip.mov\nPellux\n");

    // Without a notification service the tool fails and says so; nothing hangs.
    options.arguments.pop_back();
    options.extraEnvironment = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", folder.path()}};
    auto posting = platform::Task::launch(options);
    ASSERT_TRUE(posting->waitUntilExit(10));
    EXPECT_EQ(posting->terminationStatus(), 1);
    options.arguments = {"-t", "x", "-q", "y"};
    auto bad = platform::Task::launch(options);
    ASSERT_TRUE(bad->waitUntilExit(10));
    EXPECT_EQ(bad->terminationStatus(), 2);
}

// The video profile, as the container's stream parameters tell it, and the settings line x264
// writes into the stream ("options: cabac=... subme=...").
struct EncodedVideo {
    int profile = FF_PROFILE_UNKNOWN;
    std::string settingsLine;
};
// Reads the result with libavformat directly, so the encoder's work is judged apart from the media
// classes under test. A file that cannot be opened gives an unknown profile and an empty line,
// which the caller's comparisons then reject.
EncodedVideo encodedVideo(const std::string& path) {
    EncodedVideo out;
    AVFormatContext* context = nullptr;
    // On failure the library leaves no context behind, so there is nothing to close on this path.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return out;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index >= 0) out.profile = context->streams[index]->codecpar->profile;
    }
    avformat_close_input(&context);
    // The encoder stores its settings as plain text inside the stream, so a search through the raw
    // bytes finds them without parsing. The text runs up to a zero byte.
    const std::string bytes = platform::readFile(path);
    if (const auto at = bytes.find("options: "); at != std::string::npos)
        out.settingsLine = bytes.substr(at, bytes.find('\0', at) - at);
    return out;
}

TEST_F(RunnerTest, ExporterEncoderOptionsReachTheEncoder) {
    const auto* exporter = platform::media::ComponentRegistry::shared().findNext(
        {platform::media::kMovieExportType, platform::media::fourCCFromString("mpg4"), 0, 0, 0}, nullptr);
    ASSERT_NE(exporter, nullptr);
    const struct {
        const char* profile;
        const char* preset;
        int expectedProfile;
        const char* inSettings;  // what x264's preset sets, in its own settings line
    } cases[] = {{"baseline", "ultrafast", FF_PROFILE_H264_BASELINE, "subme=0"},
                 {"main", "veryslow", FF_PROFILE_H264_MAIN, "subme=10"},
                 {"", "", FF_PROFILE_H264_HIGH, nullptr}};  // x264's own choice for 8-bit 4:2:0
    for (const auto& c : cases) {
        ExporterSettings settings = defaultExporterSettings(*exporter);
        settings.options = {{"profile", c.profile}, {"preset", c.preset}, {"movflags", "+faststart"}};
        // The profile and preset are part of the name, so each case writes and then reads a file
        // of its own.
        auto p = exporterParameters(platform::format("%@-%@.mp4", c.profile, c.preset), "mpg4");
        // Stored as the exporter's own dialog stores them, 'envi' included.
        p->setVideoSettings(std::make_shared<SavedSettings>(exporterSettingsContainer(settings)->asData()));
        p->setHasAtomSettings(true);
        auto recorder = std::make_shared<Recorder>();
        CopyingCompressorWrapper r({clock, {}, {}, {}, {}, folder.file("none")});
        r.recompress(p, recorder);
        ASSERT_EQ(recorder->outcomes.size(), 1u);
        ASSERT_EQ(recorder->outcomes[0].summary, "Conversion successful") << recorder->outcomes[0].detail;
        const EncodedVideo video = encodedVideo(p->destinationMovieFilename());
        // Constrained baseline carries an extra flag bit; the profile itself is the low byte.
        EXPECT_EQ(video.profile & ~FF_PROFILE_H264_CONSTRAINED, c.expectedProfile) << c.profile;
        if (c.inSettings) {
            EXPECT_NE(video.settingsLine.find(c.inSettings), std::string::npos)
                << c.preset << ": " << video.settingsLine;
        }
        EXPECT_EQ(decodedFrames(p->destinationMovieFilename()), 10);
    }
}

TEST_F(RunnerTest, AnEncoderOptionTheEncoderLacksFailsTheExport) {
    auto movie = platform::media::EditedMovie::open(source());
    const auto& registry = platform::media::ComponentRegistry::shared();
    const auto* exporter = registry.findNext(
        {platform::media::kMovieExportType, platform::media::fourCCFromString("mpg4"), 0, 0, 0}, nullptr);
    ASSERT_NE(exporter, nullptr);
    platform::media::MovieExportSettings settings;
    platform::media::MovieExportVideo video;
    video.compressor = registry.imageCompressor(platform::media::fourCC("avc1"));
    video.encoderOptions = {{"no-such-option", "1"}};
    settings.video = video;
    const std::string destination = folder.file("refused.mp4");
    try {
        // Called without the runner, so the failure comes straight to the caller as an exception
        // and not as an outcome.
        platform::media::exportMovie(*movie, *exporter, destination, settings, nullptr);
        FAIL() << "the option was dropped";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.reason(), "The libx264 encoder has no option \"no-such-option\"");
    }
    // A refused option must not leave an empty or half-written movie at the destination.
    EXPECT_FALSE(std::filesystem::exists(destination));
}

// Failures of the job itself: one "Conversion failed" with its reason, nothing left behind, no
// other file touched.
TEST_F(RunnerTest, UnwritableDestinationAndMissingSourceEachFailOnce) {
    // An ordinary file in the place of a parent folder makes the first destination impossible to
    // create, whatever the user's permissions are.
    platform::writeFileAtomically(folder.file("plain"), std::string("a file, not a folder"));
    source();
    const struct {
        const char* name;
        std::string destination;
        std::string source;
        const char* reasonStart;
    } cases[] = {
        {"parent is a file", folder.file("plain/out.mp4"), source(),
         "Unable to complete the conversion: Unable to create destination file "},
        {"missing source", folder.file("out.mp4"), folder.file("missing.mov"), "Unable to complete the conversion: "},
    };
    for (const auto& c : cases) {
        const std::set<std::string> before = folderContents();
        auto p = exporterParameters("unused.mp4", "mpg4");
        p->setDestinationMovieFilename(c.destination);
        p->setSourceMovieFilename(c.source);
        p->setOriginalSourceFilename(c.source);
        auto recorder = std::make_shared<Recorder>();
        CopyingCompressorWrapper r({clock, {}, {}, {}, {}, folder.file("none")});
        r.recompress(p, recorder);
        ASSERT_EQ(recorder->outcomes.size(), 1u) << c.name;
        EXPECT_EQ(recorder->outcomes[0].summary, "Conversion failed") << c.name;
        EXPECT_FALSE(recorder->outcomes[0].success);
        EXPECT_EQ(recorder->outcomes[0].detail.rfind(c.reasonStart, 0), 0u) << recorder->outcomes[0].detail;
        // The table gives only the beginning of the text, so this makes sure that some reason
        // follows it.
        EXPECT_GT(recorder->outcomes[0].detail.size(), std::string(c.reasonStart).size()) << "a reason is given";
        EXPECT_FALSE(r.progressThreadRunning());
        EXPECT_EQ(folderContents(), before) << c.name;
        EXPECT_EQ(platform::readFile(folder.file("plain")), "a file, not a folder");
    }
}

TEST_F(RunnerTest, CopyThatRunsOutOfSpaceFailsAndLeavesNoPartialFile) {
    // A file-size limit in a child process stands in for a full disk; the result must be copied
    // (another volume) and is larger than the limit.
    fixtures::MovieSpec spec;
    // The movie must be large enough that half its size still lets the copy begin. It and the
    // source are made before the fork, because the limit would apply to writing them too, and
    // before the listing that is compared at the end.
    spec.frames = 60;
    premade = fixtures::makeMovie(folder.file("premade.mov"), spec);
    const auto size = std::filesystem::file_size(premade);
    ASSERT_GT(size, 4000u);
    source();
    const std::set<std::string> before = folderContents();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing may escape into the test framework here: the child only answers by its status.
        bool oneFailure = false;
        // The child leaves through _exit, which runs no destructors or exit handlers. Its copy of
        // the fixture is therefore never torn down and cannot touch the folder that the parent
        // goes on to check.
        try {
            // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the
            // signal ignored, the write fails with EFBIG instead, and that is the number expected
            // in the job's detail.
            struct rlimit limit {
                size / 2, size / 2
            };
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto recorder = std::make_shared<Recorder>();
            // sameDevice is false to force a copy: a move within one volume writes no movie data
            // and would never reach the limit.
            runner(Behaviour::ReturnPremade, false)->recompress(parameters("full.mov"), recorder);
            oneFailure =
                recorder->outcomes.size() == 1 && recorder->outcomes[0].summary == "Conversion failed" &&
                !recorder->outcomes[0].success &&
                recorder->outcomes[0].detail ==
                    platform::format("Unable to complete the conversion: Async copy failed at end with %d", EFBIG);
            if (!oneFailure)
                for (const auto& outcome : recorder->outcomes)
                    std::fprintf(stderr, "outcome: %s / %s\n", outcome.summary.c_str(), outcome.detail.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "raised: %s\n", e.what());
        }
        ::_exit(oneFailure ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself; one killed by a signal
    // fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not exactly one \"Conversion failed\" for the copy's error";
    EXPECT_FALSE(std::filesystem::exists(folder.file("full.mov")));
    EXPECT_EQ(folderContents(), before) << "no temporary copy is left";
}

// A stop while a real export runs, from another thread, once progress has begun.
TEST_F(RunnerTest, StopInTheMiddleOfAnExportEndsSoonWithOneOutcome) {
    fixtures::MovieSpec spec;
    spec.frames = 200;
    // Replaces the usual ten-frame source, which could be finished before the stop is sent.
    source_ = fixtures::makeMovie(folder.file("long.mov"), spec);
    for (auto report :
         {CopyingCompressorWrapper::AbortReport::SentByCaller, CopyingCompressorWrapper::AbortReport::SentByRunner}) {
        auto recorder = std::make_shared<Recorder>();
        auto p = exporterParameters("stopped.mp4", "mpg4");
        CopyingCompressorWrapper r({clock, {}, report, {}, {}, folder.file("none")});
        std::atomic<bool> ended{false};
        std::thread job([&] {
            r.recompress(p, recorder);
            ended.store(true);
            // Wakes the loop below when the job ends without another push. Should the notification
            // fall between two waits, the 5 ms limit on each wait covers it.
            recorder->changed.notify_all();
        });
        // Each quarter second of the clock is one push once the progress timer exists; stop at
        // the first push that shows the export running.
        bool stopped = false;
        std::chrono::steady_clock::time_point stopTime;
        while (!stopped && !ended.load()) {
            // The count is taken and the clock moved under the recorder's mutex. A push caused by
            // this step can be recorded only once the wait gives the mutex up, so it cannot slip
            // in unnoticed.
            std::unique_lock lock(recorder->mutex);
            const std::size_t pushed = recorder->progress.size();
            clock->advance(CopyingCompressorWrapper::kProgressIntervalSeconds);
            recorder->changed.wait_for(lock, std::chrono::milliseconds(5),
                                       [&] { return recorder->progress.size() > pushed || ended.load(); });
            // The first push may still be 0, before any conversion has been done; only a larger
            // value shows that frames are being exported.
            if (!ended.load() && !recorder->progress.empty() && recorder->progress.back() > 0) {
                // Let go first, so that stop() is not called while a push may be waiting for this
                // mutex.
                lock.unlock();
                stopTime = std::chrono::steady_clock::now();
                r.stop();
                stopped = true;
            }
        }
        // Joined before any ASSERT can leave the loop body, because destroying a thread that is
        // still joinable ends the whole program.
        job.join();
        ASSERT_TRUE(stopped) << "the export ended before any progress was seen";
        EXPECT_LT(std::chrono::steady_clock::now() - stopTime, std::chrono::seconds(2));
        // The conversion fills the first 90 points of the total, so a smaller last value means
        // that placement had not begun.
        EXPECT_LT(recorder->progress.back(), 90) << "stopped while converting";
        for (const auto& outcome : recorder->outcomes) EXPECT_NE(outcome.summary, "Conversion successful");
        expectAbortReported(*recorder, report);
        EXPECT_FALSE(std::filesystem::exists(folder.file("stopped.mp4")));
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("ctemp", 0), std::string::npos) << entry.path();
    }
}

// Copying the tracks unchanged makes the result a reference movie that the runner flattens.
TEST_F(RunnerTest, CopiedTracksAreFlattenedIntoTheDestination) {
    auto p = parameters("flat.mov");
    p->setUseConvertMovieToDataRef(true);
    p->setCopyVideoTracks(true);
    p->setCopyAudioTracks(true);
    // Nobody called setMustBeFlattened() here: copying both kinds of track is enough for the
    // parameters to ask for it.
    ASSERT_TRUE(p->mustBeFlattened());
    auto recorder = std::make_shared<Recorder>();
    CopyingCompressorWrapper r({clock, {}, {}, {}, {}, folder.file("none")});
    r.recompress(p, recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].summary, "Conversion successful") << recorder->outcomes[0].detail;
    EXPECT_EQ(recorder->progress.back(), 100);
    // Flattened: the file holds its own samples, so it decodes with the source gone.
    std::filesystem::remove(source());
    EXPECT_EQ(decodedFrames(folder.file("flat.mov")), 10);
    auto movie = platform::media::Movie::open(folder.file("flat.mov"));
    EXPECT_NE(movie->firstTrackOfType(platform::media::kSoundMediaType), nullptr);
}

TEST_F(RunnerTest, WholeMoviePathIsChosenAndConverts) {
    auto p = parameters("whole.mov");
    p->setUseConvertMovieToDataRef(true);
    p->setVideoSettings(std::make_shared<SavedSettings>());
    // The same parameters are asked about twice. Without an exporter type they go to
    // OldQTRecompressor; naming one sends them to SpecialistRecompressor, so that test takes
    // precedence. The type is cleared again before the job runs, so it is the whole-movie path
    // that converts.
    EXPECT_EQ(CopyingCompressorWrapper::chooseCompressor(*p, {}).compressor->className(),
              OldQTRecompressor().className());
    p->setSpecialistCompressorType("spit");  // an exporter component comes first
    EXPECT_EQ(CopyingCompressorWrapper::chooseCompressor(*p, {}).compressor->className(),
              SpecialistRecompressor(nullptr).className());
    p->setSpecialistCompressorType("");
    auto recorder = std::make_shared<Recorder>();
    CopyingCompressorWrapper r({clock, {}, {}, {}, {}, folder.file("none")});
    r.recompress(p, recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].summary, "Conversion successful") << recorder->outcomes[0].detail;
    EXPECT_EQ(decodedFrames(folder.file("whole.mov")), 10);
}

// The compressors change their parameters (source, selection, flatten flag); they work on the
// runner's copy, so the object a queue or the application holds reads back as it was queued.
TEST_F(RunnerTest, TheCallersParametersStayAsTheyWereQueued) {
    auto p = parameters("const.mov");
    VideoCompressionSettings video;
    video.codecType = fourCharCode("avc1");
    p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
    // A frame rate and a selection of 120 / 600 = 0.2 s give the job real values to work with, so
    // a change to the caller's object would show in the comparison.
    p->setFrameRate(25);
    p->setSelection({platform::Time{0, 600, 0}, platform::Time{120, 600, 0}});
    // Archives the whole object, so before and after can be compared in one step without naming
    // each field. The cast only satisfies the archiver's type; the object is read, not changed.
    const auto archive = [](const std::shared_ptr<const ExportParameters>& job) {
        return platform::KeyedArchiver::archivedDataWithRootObject(
            platform::Value(std::const_pointer_cast<ExportParameters>(job)));
    };
    const std::shared_ptr<const ExportParameters> queued = p;
    const auto before = archive(queued);
    auto recorder = std::make_shared<Recorder>();
    CopyingCompressorWrapper r({clock, defaultCompressorFactories(), {}, {}, {}, folder.file("none")});
    r.recompress(queued, recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].summary, "Conversion successful") << recorder->outcomes[0].detail;
    EXPECT_EQ(before, archive(queued));
    EXPECT_EQ(queued->sourceMovieFilename(), source());
    EXPECT_FALSE(queued->aborted());
}

// An in-process job runs on a job thread while the main thread is busy: nothing in the job waits
// for the main thread, so the sound converted beside the picture still completes, the output is
// whole and the job succeeds. What the main thread is told (audio progress) is queued and runs
// once it is free.
TEST_F(RunnerTest, AJobOnItsOwnThreadCompletesWhileTheMainThreadIsBlocked) {
    auto p = parameters("busy.mov");
    VideoCompressionSettings video;
    video.codecType = fourCharCode("avc1");
    p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
    SoundCompressionSettings sound;
    sound.format = fourCharCode("lpcm");
    sound.sampleRate = 22050;
    sound.channels = 1;
    p->setAudioSettings(std::make_shared<SavedSettings>(soundSettingsContainer(sound)->asData()));
    p->setFrameRate(25);
    auto recorder = std::make_shared<Recorder>();
    CopyingCompressorWrapper r({clock, defaultCompressorFactories(), {}, {}, {}, folder.file("none")});
    // Fulfilled after recompress() has returned, which lets the main thread wait with a time
    // limit; a plain join has none.
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread job([&] {
        r.recompress(p, recorder);
        ended.set_value();
    });
    // The main thread runs no run loop for up to 15 s (the job used to give up after 10 s).
    const bool finished = end.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    // Joined before the ASSERT, since leaving the test with a joinable thread would end the
    // program.
    job.join();
    ASSERT_TRUE(finished) << "the job waited for the main thread";
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].summary, "Conversion successful") << recorder->outcomes[0].detail;
    EXPECT_TRUE(recorder->outcomes[0].success);
    auto sourceMovie = platform::media::Movie::open(source());
    const double sourceSeconds = platform::media::secondsOf(sourceMovie->duration());
    // Without extendVideoToEnd the picture runs to the source's video track's own end.
    const double videoSeconds =
        platform::media::secondsOf(sourceMovie->firstTrackOfType(platform::media::kVideoMediaType)->duration());
    // One frame for each started 1/25 s: 0.4 s gives 10 and 0.41 s gives 11. The small amount
    // subtracted keeps a product such as 10.0000001, a rounding error, from counting as an
    // eleventh frame.
    EXPECT_EQ(decodedFrames(p->destinationMovieFilename()), static_cast<int>(std::ceil(videoSeconds * 25 - 1e-6)));
    auto movie = platform::media::Movie::open(p->destinationMovieFilename());
    const platform::media::Track* track = movie->firstTrackOfType(platform::media::kSoundMediaType);
    ASSERT_NE(track, nullptr);
    // The new rate shows that the sound was really converted and not copied; the duration after it
    // shows that none of it was cut off.
    EXPECT_EQ(track->sampleDescription().sampleRate, 22050);
    EXPECT_NEAR(platform::media::secondsOf(track->duration()), sourceSeconds, 0.05);
    // The queued main-thread calls find the finished job gone and do nothing.
    platform::RunLoop::current().runFor(0.05);
}

// An ordinary codec preset goes frame by frame, through the real compressor: one success, progress
// rising to 100 before it, and the output decodes back with all its frames and its sound.
TEST_F(RunnerTest, CodecPresetGoesFrameByFrameAndDecodesBack) {
    auto p = parameters("frames.mov");
    VideoCompressionSettings video;
    video.codecType = fourCharCode("avc1");
    video.spatialQuality = 512;
    p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
    p->setFrameRate(25);
    p->setCopyAudioTracks(true);
    EXPECT_EQ(CopyingCompressorWrapper::chooseCompressor(*p, defaultCompressorFactories()).compressor->className(),
              "ICMRecompressor");
    auto recorder = std::make_shared<Recorder>();
    CopyingCompressorWrapper r({clock, defaultCompressorFactories(), {}, {}, {}, folder.file("none")});
    r.recompress(p, recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].summary, "Conversion successful") << recorder->outcomes[0].detail;
    EXPECT_TRUE(recorder->outcomes[0].success);
    ASSERT_FALSE(recorder->progress.empty());
    // The last value must be exactly 100 and come before the outcome, so a client's bar is full
    // when success is announced.
    EXPECT_EQ(recorder->progress.back(), 100);
    EXPECT_EQ(recorder->events.back(), "outcome");
    // Without "extendVideoToEnd" the frames end with the source's video track.
    EXPECT_EQ(decodedFrames(folder.file("frames.mov")), 10);
    auto movie = platform::media::Movie::open(folder.file("frames.mov"));
    EXPECT_EQ(movie->firstTrackOfType(platform::media::kVideoMediaType)->sampleDescription().codecType,
              platform::media::fourCC("avc1"));
    EXPECT_NE(movie->firstTrackOfType(platform::media::kSoundMediaType), nullptr);

    // With it, they run until the movie's end, which its sound track sets a little past the last frame.
    p = parameters("extended.mov");
    p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
    p->setFrameRate(25);
    p->setCopyAudioTracks(true);
    p->setPreferenceValues(platform::Value(platform::Value::Dictionary{{"extendVideoToEnd", platform::Value(true)}}));
    // A fresh recorder, so the second job's outcome is counted alone although the runner is the
    // same.
    recorder = std::make_shared<Recorder>();
    r.recompress(p, recorder);
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_TRUE(recorder->outcomes[0].success) << recorder->outcomes[0].detail;
    const double sourceSeconds = platform::media::secondsOf(platform::media::Movie::open(source())->duration());
    // Makes sure the source can tell the two settings apart: its sound has to need more than the
    // 10 frames the picture alone gives, or the count below would hold even if the preference were
    // ignored.
    ASSERT_GT(std::ceil(sourceSeconds * 25 - 1e-6), 10);
    EXPECT_EQ(decodedFrames(folder.file("extended.mov")), static_cast<int>(std::ceil(sourceSeconds * 25 - 1e-6)));
}

}  // namespace
