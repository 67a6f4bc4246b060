#include "QuickTime/MovieVars.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MovieTestSupport.h"
#include "foundation/AtomicFile.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "media/MediaTime.h"

namespace {

using platform::Time;
using platform::TimeRange;
using platform::media::EditedMovie;

// 25 frames at 25 fps (key frames 0 and 12, B-frames), 48 kHz AAC.
std::string makeSource(const fixtures::TemporaryFolder& folder) {
    fixtures::MovieSpec spec;
    spec.audioEncoder = "aac";
    spec.audioType = platform::media::fourCC("mp4a");
    return fixtures::makeMovie(folder.file("source.mov"), spec);
}

void expectRaises(const std::function<void()>& fn, const std::string& name, const std::string& reasonPart) {
    try {
        fn();
        ADD_FAILURE() << "no exception; wanted " << name;
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), name);
        EXPECT_NE(e.reason().find(reasonPart), std::string::npos) << e.reason();
    }
}

TEST(MovieVarsTests, DataReferenceToAMissingFileIsAcceptedOnlyWhenAskedFor) {
    fixtures::TemporaryFolder folder;
    const std::string missing = folder.file("missing.mov");
    MovieVars holder(missing);
    holder.setupReferencesTo(missing, true);
    EXPECT_EQ(holder.movieDataRef(), missing);
    expectRaises([&] { holder.setupReferencesTo(missing, false); }, "MovieVars",
                 "Cannot setup data reference to " + missing + ", -43");
    EXPECT_FALSE(holder.movieDataRef());
}

TEST(MovieVarsTests, MovieWithoutDataReferenceFails) {
    MovieVars holder("/nowhere.mov");
    expectRaises([&] { holder.movie(); }, "NoDataRefs", "No data refs have been setup yet");
}

TEST(MovieVarsTests, AddingToStorageNeedsAMovieAndAnOpenStorage) {
    MovieVars holder("/tmp/x.mov");
    expectRaises([&] { holder.addMovieToStorage(); }, "MovieVars",
                 "Cannot add movie to storage - no movie var for /tmp/x.mov");
    holder.setMovie(EditedMovie::makeEmpty());
    expectRaises([&] { holder.addMovieToStorage(); }, "MovieVars",
                 "Cannot add movie to storage - no movie data handler for /tmp/x.mov");
}

TEST(MovieVarsTests, ClosingStorageReleasesAnOwnedMovieOnceAndIsRepeatable) {
    fixtures::TemporaryFolder folder;
    const std::string path = folder.file("out.mov");
    std::unique_ptr<MovieVars> holder = MovieVars::allocNewMovie(path);
    ASSERT_TRUE(holder->movieDataHandler());
    std::weak_ptr<EditedMovie> movie = holder->movie();
    holder->closeMovieStorage();
    EXPECT_FALSE(holder->movieDataHandler());
    EXPECT_TRUE(movie.expired());
    holder->closeMovieStorage();
    EXPECT_FALSE(holder->hasMovie());
}

TEST(MovieVarsTests, GarbageAndTruncatedFilesRaiseNoMovie) {
    fixtures::TemporaryFolder folder;
    const std::string source = makeSource(folder);
    const std::string bytes = platform::readFile(source);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"garbage.mov", std::string(4096, '\x5a')},
        {"truncated.mov", bytes.substr(0, 40)},
        {"fake-description.mov", "bplist00" + std::string(100, '\0')},
    };
    for (const auto& [name, content] : cases) {
        const std::string path = folder.file(name);
        platform::writeFileAtomically(path, content);
        MovieVars holder(path);
        holder.setupReferencesTo(path);
        expectRaises([&] { holder.movie(); }, "NoMovie", "Could not create the movie reference");
    }
}

TEST(MovieVarsTests, AMainThreadFailureReachesTheWaitingWorker) {
    platform::markMainThread();
    fixtures::TemporaryFolder folder;
    const std::string source = makeSource(folder);
    MovieVars holder(source);
    holder.setupReferencesTo(source);
    std::atomic<bool> ranOnMain{false};
    holder.setMovieFactory([&](const std::string&) -> MovieVars::Movie {
        if (!platform::isMainThread()) ErrorException::raise("Test", kComponentNotThreadSafeErr, "not thread-safe");
        ranOnMain = true;
        ErrorException::raise("Test", -2010, "broken");
    });
    std::atomic<bool> done{false};
    std::string name, reason;
    std::thread worker([&] {
        try {
            holder.movie();
        } catch (const platform::Exception& e) {
            name = e.name();
            reason = e.reason();
        }
        done = true;
        platform::RunLoop::main().wakeUp();
    });
    platform::RunLoop& main = platform::RunLoop::main();
    main.runUntil([&] { return done.load(); }, main.now() + 10);
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(name, "NoMovie");
    EXPECT_EQ(reason, "Could not create the movie reference on the main thread (err -2010)");
}

TEST(MovieVarsTests, OnTheMainThreadTheHandOverRunsInline) {
    platform::markMainThread();
    fixtures::TemporaryFolder folder;
    const std::string source = makeSource(folder);
    MovieVars holder(source);
    holder.setupReferencesTo(source);
    int calls = 0;
    holder.setMovieFactory([&](const std::string& path) {
        if (++calls == 1) ErrorException::raise("Test", kComponentNotThreadSafeErr, "not thread-safe");
        return EditedMovie::open(path);
    });
    ASSERT_TRUE(holder.movie());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(holder.canOperateOnAThread());
    EXPECT_EQ(holder.movie()->playHints(), kHighQualityPlayHints);
}

// The engine's in/out path: a selection starting at a non-key frame copied into a new movie,
// stored as a reference, reopened, flattened, decoded.
TEST(MovieVarsTests, CutAtANonKeyFrameFlattensToExactlyTheSelectedFrames) {
    fixtures::TemporaryFolder folder;
    const std::string source = makeSource(folder);
    MovieVars input(source);
    input.setupReferencesTo(source);
    const MovieVars::Movie& movie = input.movie();
    ASSERT_EQ(movie->trackCount(), 2u);
    EXPECT_EQ(movie->naturalSize(), (platform::Size{64, 48}));

    const std::string inout = folder.file("inout");
    std::unique_ptr<MovieVars> cut = MovieVars::allocNewMovie(inout);
    // Frames 5..15: key frames are 0 and 12, and 15 is the last reference frame before the end
    // (an out point whose B-frames refer past it would need the last group re-encoded).
    const TimeRange selection{Time{5, 25, 0}, Time{11, 25, 0}};
    for (std::size_t t = 0; t < movie->trackCount(); ++t) cut->movie()->insertTrackSegment(*movie, t, selection);
    cut->addMovieToStorage();
    const std::vector<platform::media::EditSegment> edits = cut->movie()->track(0).edits();
    cut->closeMovieStorage();

    const std::shared_ptr<EditedMovie> reopened = EditedMovie::open(inout);
    EXPECT_EQ(reopened->trackCount(), 2u);
    EXPECT_EQ(reopened->track(0).edits(), edits);
    EXPECT_EQ(platform::media::compareTimes(reopened->duration(), Time{11, 25, 0}), 0);

    const std::string flat = folder.file("flat.mov");
    reopened->flatten(flat);
    EXPECT_EQ(movietest::fixtureFrames(movietest::decodeFrames(flat)), movietest::range(5, 15));
    const std::shared_ptr<platform::media::Movie> result = platform::media::Movie::open(flat);
    const platform::media::Track* sound = result->firstTrackOfType(platform::media::kSoundMediaType);
    ASSERT_NE(sound, nullptr);
    // Within one AAC frame (1024 samples) of the 0.44 s selected.
    EXPECT_NEAR(platform::media::secondsOf(sound->duration()), 0.44, 1024.0 / 48000 + 1e-3);
}

TEST(MovieVarsTests, ADescriptionThisProcessDidNotWriteIsRefused) {
    fixtures::TemporaryFolder folder;
    const std::string source = makeSource(folder);
    const std::shared_ptr<EditedMovie> movie = EditedMovie::open(source);
    const std::string written = folder.file("written.ref");
    movie->saveReference(written);
    const std::string bytes = platform::readFile(written);
    // The same bytes elsewhere, and changed bytes in place, are both strangers.
    const std::string copied = folder.file("copied.ref");
    platform::writeFileAtomically(copied, bytes);
    std::string changed = bytes;
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
    platform::writeFileAtomically(written, changed);
    for (const std::string& path : {copied, written})
        expectRaises([&] { EditedMovie::open(path); }, "MovieFile", "was not written by this process");
}

TEST(MovieVarsTests, RemovingTheMovieFileDeletesItAndAMissingOneOnlyLogs) {
    fixtures::TemporaryFolder folder;
    const std::string path = folder.file("gone.mov");
    platform::writeFileAtomically(path, std::string("not really a movie"));
    const std::string neighbour = folder.file("kept.mov");
    platform::writeFileAtomically(neighbour, std::string("another file"));
    MovieVars holder(path);
    holder.removeMovieFromDisk();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(neighbour)) << "only the holder's own file goes";
    // Already gone: a log line, no exception, nothing else touched.
    EXPECT_NO_THROW(holder.removeMovieFromDisk());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(neighbour));
}

}  // namespace
