// How jobs end in a real PelluxServer, as a hostile or unlucky client meets them: nothing that
// existed is destroyed or replaced, nothing is left behind (also after a termination signal or a
// kill), every job ends with exactly one honest outcome, and nonsense is refused before any file
// is made. Each case checks its one outcome, that no progress follows it, that the files that
// existed are unchanged and that the temporary folder is empty afterwards.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "../platform/media/MovieFixtures.h"
#include "../support/FreePorts.h"
#include "../support/ServerTestSupport.h"
#include "DravelServer/Job/Cropping.h"
#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "DravelServer/Queue/Journal.h"
#include "KVDCommonTiger/OwnedTemporaryNames.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/ExporterSettings.h"
#include "foundation/Task.h"
#include "media/ComponentRegistry.h"
#include "media/Movie.h"

using platform::Value;
namespace fs = std::filesystem;

namespace {

// Feeds jobs to a real server process and checks what the application hears, what the journal
// holds and what is left on disk. Application records the feedback on the base port, while the
// server listens on the next one and is driven through a proxy. Most cases follow one path: take a
// snapshot of the folder, queue a job, wait for its only outcome, then compare the snapshot and
// look for leftover temporary files. Anything a test makes for itself must therefore exist before
// its snapshot is taken.
const std::string kServer = PELLUX_SERVER_BINARY;
using server_test::kJobPrefix;

// The application's feedback endpoint: what it receives, in order, looked at per job.
class Application : public server_test::RecordingEndpoint {
public:
    using RecordingEndpoint::RecordingEndpoint;
    // Jobs are known to the tests by a short number such as "b1"; on the wire the identifier is
    // the common prefix followed by that number.
    static bool isFor(const Value& message, const std::string& number) {
        return message["kCompressionJobIdentifier"] == Value(kJobPrefix + number);
    }
    // The messages for one job (selector, arguments).
    std::vector<Value> messagesFor(const std::string& number) {
        std::vector<Value> out;
        for (const Value& m : messages())
            if (isFor(m, number)) out.push_back(m);
        return out;
    }
    std::size_t outcomeCount(const std::string& number) {
        std::size_t n = 0;
        // hasSelector counts as 0 or 1, so the sum is the number of outcomes reported for the job.
        for (const Value& m : messagesFor(number)) n += hasSelector(m, "feedback:detail:success:");
        return n;
    }
    bool awaitOutcome(const std::string& number, double seconds) {
        return awaitSelector(number, "feedback:detail:success:", seconds);
    }
    bool awaitSelector(const std::string& number, const std::string& selector, double seconds) {
        // The predicate looks at everything received so far, so a message that came before the
        // call satisfies it at once.
        return awaitUntil(
            [&](const std::vector<Value>& all) {
                return std::any_of(all.begin(), all.end(),
                                   [&](const Value& m) { return isFor(m, number) && hasSelector(m, selector); });
            },
            seconds);
    }
};

// The three arguments of a feedback message, in the order in which they are sent.
struct Outcome {
    std::string summary, detail;
    bool success = false;
};

// What a folder holds, deeply: kind, size and content of every entry, to show nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder, const std::set<std::string>& skip) {
    std::map<std::string, std::string> out;
    // Symbolic links are not followed by default, so a link is recorded as itself and its target
    // is not walked.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        // Only the first path component is compared: "tmp/a/b" is looked up as "tmp", and a name
        // without a slash is looked up whole.
        if (skip.count(name.substr(0, name.find('/')))) {
            // Without this the walk would descend into a skipped folder and look at each of its
            // entries.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        // The inode number is part of the record, so a file replaced by an identical copy counts
        // as changed.
        std::string text = std::to_string(info.st_mode & S_IFMT) + ":" + std::to_string(info.st_size) + ":" +
                           std::to_string(info.st_ino);
        // Only regular files are opened. Reading a FIFO with no writer would block the test, and a
        // device might never end.
        if (S_ISREG(info.st_mode)) {
            std::ifstream file(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << file.rdbuf();
            text += ":" + std::to_string(std::hash<std::string>{}(bytes.str()));
        } else if (S_ISLNK(info.st_mode)) {
            text += ":" + fs::read_symlink(it->path()).string();
        }
        out[name] = text;
    }
    return out;
}

// Gives each test a folder of its own, with "tmp" for the jobs' temporary files and "system-tmp"
// for the server's system-wide ones. The application listens on the base port and the server on
// the next one. SetUp starts nothing: a test calls listenAndStartServer, or makes the application
// itself and calls startServer for each server it needs.
class PelluxServerJobEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        base = freePortBase();
        ASSERT_NE(base, 0);
        root = server_test::freshTestFolder("pellux-jobend-");
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "system-tmp");
        environment = server_test::serverEnvironment(root, base);
        // The system temporary folders of the server lie inside the test's folder.
        environment["TMPDIR"] = (root / "system-tmp").string();
        // Emptied, so that the runtime folder of the user running the tests is not handed on to
        // the server.
        environment["XDG_RUNTIME_DIR"] = "";
        fixtures::MovieSpec spec;
        spec.frames = 10;
        spec.audioEncoder = "aac";
        spec.audioType = platform::media::fourCC("mp4a");
        source = fixtures::makeMovie((root / "source.mov").string(), spec);
    }
    void TearDown() override {
        // A test may have ended the server itself. One still running has to exit before its folder
        // is removed.
        if (task && task->isRunning()) {
            task->terminate();
            task->waitUntilExit(10);
        }
        fs::remove_all(root);
    }
    // The application listening on the base port, then a server started.
    void listenAndStartServer() {
        // The application listens before the server exists, so no message can find the port
        // closed.
        application = std::make_unique<Application>(base);
        ASSERT_TRUE(application->started);
        startServer();
    }
    // Starts a server on the first port after the application's and waits until it answers.
    void startServer() {
        platform::TaskOptions options;
        options.executable = kServer;
        // The port is the same at each call, so an earlier server must have exited before this is
        // called again.
        options.arguments = {std::to_string(base + 1)};
        options.outputPath = (root / "server.log").string();
        options.extraEnvironment = environment;
        task = platform::Task::launch(options);
        proxy = std::make_unique<HTTPOutOfProcProxy>(base + 1);
        ASSERT_TRUE(server_test::awaitAlive(*proxy, 200, 25'000)) << log();
        // Sent once the server answers. From then on it knows where to report; without it the
        // application would hear nothing.
        proxy->setFeedbackURL(platform::URL{"", "http://localhost:" + std::to_string(base)});
    }
    std::string log() { return server_test::fileText(root / "server.log"); }
    std::shared_ptr<ExportParameters> codecJob(const std::string& number, const std::string& destination) {
        return server_test::codecJob(number, source, destination, (root / "tmp").string());
    }
    // A job through the QuickTime movie exporter ('spit' 'MooV').
    std::shared_ptr<ExportParameters> exporterJob(const std::string& number, const std::string& destination) {
        // Starts from the plain codec job and changes only what selects the exporter, so source
        // and folders stay the same.
        auto p = codecJob(number, destination);
        p->setSpecialistCompressorType("spit");
        p->setSpecialistCompressorSubType("MooV");
        p->setSpecialistCompressorManufacturer("appl");
        p->setVideoSettings(std::make_shared<SavedSettings>());
        p->setSettingsFolder(std::string(PELLUX_BINARY_DIR) + "/bin/Resources");  // the pre-pass's codec
        return p;
    }
    std::string longSource() {
        // Made at the first call and reused. The file lands in the test's root, so a test that
        // compares snapshots has to call this before the first one.
        if (long_.empty()) {
            fixtures::MovieSpec spec;
            // 1500 frames keep a job busy long enough to be aborted or killed while it works.
            spec.frames = 1500;
            spec.width = 320;
            spec.height = 240;
            long_ = fixtures::makeMovie((root / "long.mov").string(), spec);
        }
        return long_;
    }
    // The one outcome of a job, after waiting for it and a little more for anything after it.
    std::optional<Outcome> onlyOutcome(const std::string& number, double seconds = 60) {
        // An empty result means that no outcome came in time; callers assert on it and print the
        // server's log.
        if (!application->awaitOutcome(number, seconds)) return std::nullopt;
        ::usleep(400'000);  // a second outcome or late progress would arrive by now
        const std::vector<Value> messages = application->messagesFor(number);
        std::optional<Outcome> outcome;
        // The messages are walked in order of arrival, so anything found after the outcome was set
        // came too late.
        for (const Value& m : messages) {
            const std::string selector = m["kServerMethodSelector"].stringValue();
            const Value::Array arguments = m["kServerMethodArguments"].arrayValue();
            if (selector == "feedback:detail:success:") {
                EXPECT_FALSE(outcome) << number << ": a second outcome " << m.description();
                // With any other number of arguments the outcome stays empty, and the caller fails
                // instead of reading past the end.
                if (arguments.size() == 3)
                    outcome = Outcome{arguments[0].stringValue(), arguments[1].stringValue(), arguments[2].boolValue()};
            } else if (selector == "progressUpdate:eta:") {
                EXPECT_FALSE(outcome) << number << ": progress after the outcome";
            }
        }
        return outcome;
    }
    void expectTemporaryFolderEmpty(const std::string& what) {
        // Both temporary folders are searched at every depth. Empty folders may remain; each file,
        // link or other entry is a failure.
        for (const fs::path& folder : {root / "tmp", root / "system-tmp"})
            for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
                if (!it->is_directory()) {
                    ADD_FAILURE() << what << ": left " << it->path();
                }
    }
    std::set<std::string> skipped() const {
        // Top-level names that the server changes in normal work, left out so that a snapshot
        // shows only what must not change.
        return {"tmp", "system-tmp", "server.log", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    }
    std::optional<JournalRecord> journalOf(const std::string& number) {
        ::setenv("XDG_DATA_HOME", environment["XDG_DATA_HOME"].c_str(), 1);
        // The journal is looked up under the data folder named by the environment, so the variable
        // holds the server's folder while this object is made and read, and is removed again
        // afterwards.
        const Journal journal(kJobPrefix + number);
        std::optional<JournalRecord> record;
        // Without a journal the result stays empty, which callers use both to wait for one and to
        // prove there is none.
        if (journal.hasJournal()) record = journal.record();
        ::unsetenv("XDG_DATA_HOME");
        return record;
    }

    int base = 0;
    fs::path root;
    std::map<std::string, std::string> environment;
    std::string source;
    std::string long_;
    std::shared_ptr<platform::Task> task;
    std::unique_ptr<HTTPOutOfProcProxy> proxy;
    std::unique_ptr<Application> application;
};

// Every kind of destination and source a job must not destroy, replace or block on.
TEST_F(PelluxServerJobEndTest, NothingThatExistedIsDestroyedOrReplaced) {
    ASSERT_NO_FATAL_FAILURE(listenAndStartServer());

    // Things that stand where a job might write: a real 20 kB movie, a folder tree, a FIFO, a
    // socket, a device node (as root, the same device as /dev/full), a link to the source.
    fixtures::MovieSpec big;
    big.frames = 30;
    big.width = 320;
    big.height = 240;
    // Uncompressed sound brings the file over the 20,000 bytes asserted below.
    big.audioEncoder = "pcm_s16le";
    big.audioType = platform::media::fourCC("sowt");
    const std::string movie = fixtures::makeMovie((root / "movie.mov").string(), big);
    ASSERT_GT(fs::file_size(movie), 20000u);
    fs::create_directories(root / "tree.mov" / "inner");
    std::ofstream(root / "tree.mov" / "inner" / "keep") << "keep";
    // Opening a FIFO waits for the other end, so a server that tried to write here would hang and
    // not merely fail.
    ASSERT_EQ(::mkfifo((root / "fifo.mov").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root / "socket.mov").c_str());
    // Binding creates the socket's entry in the folder. The descriptor stays open until the end of
    // the test.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const bool root_user = ::geteuid() == 0;
    // Making a device node needs privileges, so this case and its "d9" counterpart below exist
    // only for root.
    if (root_user) {
        ASSERT_EQ(::mknod((root / "full.mov").c_str(), S_IFCHR | 0600, ::makedev(1, 7)), 0);
    }
    fs::create_symlink(source, root / "source-link.mov");
    // A hard link is a second name for the same inode, so comparing paths would not reveal that it
    // is the source.
    ASSERT_EQ(::link(source.c_str(), (root / "source-hard.mov").c_str()), 0);
    // Nobody ever writes to it, so a job that opened it for reading would wait without end.
    ASSERT_EQ(::mkfifo((root / "fifo-source.mov").c_str(), 0600), 0);
    // Called for its effect: the long movie must exist before the snapshot, or its later
    // appearance would count as a change.
    longSource();
    const auto before = snapshot(root, skipped());

    // Waiting jobs aborted over an existing movie and an existing folder tree.
    auto blocker = codecJob("b1", (root / "blocker.mov").string());
    // The long source keeps this job at work, so the two queued behind it are still waiting when
    // they are aborted.
    blocker->setSourceMovieFilename(longSource());
    proxy->queue({blocker, codecJob("w1", movie), codecJob("w2", (root / "tree.mov").string())});
    ASSERT_TRUE(application->awaitSelector("b1", "progressUpdate:eta:", 30)) << log();
    // The waiting jobs are aborted first. If the running one went first, the next could start and
    // would no longer be a waiting job.
    proxy->abort(kJobPrefix + "w1");
    proxy->abort(kJobPrefix + "w2");
    proxy->abort(kJobPrefix + "b1");
    for (const std::string number : {"w1", "w2"}) {
        const auto outcome = onlyOutcome(number);
        ASSERT_TRUE(outcome) << number << log();
        EXPECT_EQ(outcome->summary, "Conversion aborted") << number;
        EXPECT_FALSE(outcome->success);
    }
    const auto stopped = onlyOutcome("b1");
    ASSERT_TRUE(stopped) << log();
    EXPECT_EQ(stopped->summary, "Conversion aborted");
    // The running job had begun its destination, so its outcome names the file that was removed.
    EXPECT_EQ(stopped->detail, "Removed " + (root / "blocker.mov").string());
    EXPECT_FALSE(fs::exists(root / "blocker.mov")) << "nothing of the stopped job stays";
    EXPECT_EQ(snapshot(root, skipped()), before);
    expectTemporaryFolderEmpty("aborted jobs");

    // Jobs that must fail before anything is written.
    struct Case {
        std::string number;
        // Applied to a job that is otherwise valid, so the one change is the only possible reason
        // for the failure.
        std::function<void(ExportParameters&)> change;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"d1", [&](ExportParameters& p) { p.setDestinationMovieFilename((root / "fifo.mov").string()); },
         "it is a FIFO"},
        {"d2", [&](ExportParameters& p) { p.setDestinationMovieFilename((root / "socket.mov").string()); },
         "it is a socket"},
        {"d3", [&](ExportParameters& p) { p.setDestinationMovieFilename((root / "tree.mov").string()); },
         "it is a folder"},
        {"d4", [&](ExportParameters& p) { p.setDestinationMovieFilename(source); }, "is the source movie"},
        {"d5", [&](ExportParameters& p) { p.setDestinationMovieFilename((root / "source-link.mov").string()); },
         "is the source movie"},
        {"d6", [&](ExportParameters& p) { p.setDestinationMovieFilename((root / "source-hard.mov").string()); },
         "is the source movie"},
        {"d7", [&](ExportParameters& p) { p.setDestinationMovieFilename("relative.mov"); }, "is not an absolute path"},
        {"d8", [&](ExportParameters& p) { p.setTemporaryFileLocation("tmp"); }, "is not an absolute path"},
        {"s1", [&](ExportParameters& p) { p.setSourceMovieFilename((root / "fifo-source.mov").string()); },
         "it is a FIFO, not a movie file"},
        {"s2", [&](ExportParameters& p) { p.setSourceMovieFilename("/dev/zero"); }, "it is a device, not a movie file"},
    };
    if (root_user)
        cases.push_back({"d9",
                         [&](ExportParameters& p) { p.setDestinationMovieFilename((root / "full.mov").string()); },
                         "it is a device"});
    for (const auto& c : cases) {
        // Starts with a usable destination under the case's own name. Even where the change points
        // elsewhere, that file must not appear.
        auto job = codecJob(c.number, (root / (c.number + ".mov")).string());
        c.change(*job);
        proxy->queue({job});
        const auto outcome = onlyOutcome(c.number, 30);
        ASSERT_TRUE(outcome) << c.number << log();
        EXPECT_EQ(outcome->summary, "Conversion failed") << c.number;
        // Only part of the detail is compared, since the full text may also hold paths that differ
        // from run to run.
        EXPECT_NE(outcome->detail.find(c.reason), std::string::npos) << c.number << ": " << outcome->detail;
        EXPECT_FALSE(outcome->success);
        EXPECT_FALSE(fs::exists(root / (c.number + ".mov"))) << c.number;
        // Compared after each case, so a change is blamed on the job that made it.
        EXPECT_EQ(snapshot(root, skipped()), before) << c.number;
        expectTemporaryFolderEmpty(c.number);
    }
    // The relative destination must not have been resolved against the temporary folder either.
    EXPECT_FALSE(fs::exists(root / "tmp" / "relative.mov"));
    // The server was never wedged: it answers and holds no job.
    EXPECT_TRUE(proxy->isAlive());
    // A job stuck on a FIFO or a device would still be listed here.
    EXPECT_TRUE(proxy->currentlyQueued().empty());
    ::close(sock);
}

// One honest outcome per job: the first failure's own words, also in the journal; a stop at
// once or in the middle is one "Conversion aborted"; a bad reason names the real cause.
TEST_F(PelluxServerJobEndTest, EveryJobEndsWithOneHonestOutcome) {
    ASSERT_NO_FATAL_FAILURE(listenAndStartServer());
    // Exists and can be read but holds no movie, which separates this failure from that of a
    // missing source. It is made before the snapshot.
    std::ofstream(root / "garbage.mov") << std::string(5000, 'g');
    const auto before = snapshot(root, skipped());

    struct Case {
        std::string number;
        std::function<void(ExportParameters&)> change;
        std::string summary, detail;
    };
    // The summaries tell the stages apart: a missing source ends as "Conversion failed", while the
    // other three get as far as compressing the video.
    const Case cases[] = {
        {"f1", [&](ExportParameters& p) { p.setSourceMovieFilename((root / "missing.mov").string()); },
         "Conversion failed", "Cannot open the source"},
        {"f2", [&](ExportParameters& p) { p.setSourceMovieFilename((root / "garbage.mov").string()); },
         "Failed to compress video", "the file is damaged or not a QuickTime / MOV file"},
        {"f3", [&](ExportParameters& p) { p.setFrameRate(0); }, "Failed to compress video", "rate of 0"},
        {"f4",
         [&](ExportParameters& p) {
             auto crop = std::make_shared<Cropping>();
             // The detail must repeat these very numbers, origin first and size second, so that
             // the user can recognise the setting.
             crop->setCropArea(platform::Rect(1000, 1000, 50, 40));
             p.setCropping(crop);
         },
         "Failed to compress video", "The crop area {{1000, 1000}, {50, 40}} lies outside"},
    };
    for (const auto& c : cases) {
        auto job = codecJob(c.number, (root / (c.number + ".mov")).string());
        c.change(*job);
        proxy->queue({job});
        const auto outcome = onlyOutcome(c.number);
        ASSERT_TRUE(outcome) << c.number << log();
        EXPECT_EQ(outcome->summary, c.summary) << c.number << ": " << outcome->detail;
        EXPECT_NE(outcome->detail.find(c.detail), std::string::npos) << c.number << ": " << outcome->detail;
        EXPECT_FALSE(fs::exists(root / (c.number + ".mov"))) << c.number;
        EXPECT_EQ(snapshot(root, skipped()), before) << c.number;
        expectTemporaryFolderEmpty(c.number);
    }

    // Stopped at once (before or just as its runner starts) and in the middle of the work.
    proxy->queue({codecJob("a1", (root / "a1.mov").string())});
    proxy->abort(kJobPrefix + "a1");
    auto slow = codecJob("a2", (root / "a2.mov").string());
    slow->setSourceMovieFilename(longSource());
    proxy->queue({slow});
    // Progress proves that the work has begun, so this abort falls in the middle of the job.
    ASSERT_TRUE(application->awaitSelector("a2", "progressUpdate:eta:", 30)) << log();
    proxy->abort(kJobPrefix + "a2");
    // Both aborts were sent earlier, and either outcome may have come already; the wait looks
    // through all recorded messages.
    for (const std::string number : {"a1", "a2"}) {
        const auto outcome = onlyOutcome(number);
        ASSERT_TRUE(outcome) << number << log();
        EXPECT_EQ(outcome->summary, "Conversion aborted") << number << ": " << outcome->detail;
        EXPECT_FALSE(fs::exists(root / (number + ".mov"))) << number;
    }
    expectTemporaryFolderEmpty("stopped jobs");

    // With the application away, the journal keeps the first failure.
    proxy->clientIsGoingAway();
    auto away = codecJob("j1", (root / "j1.mov").string());
    // The same broken source as in "f2", so the journal must show what the application was told
    // there.
    away->setSourceMovieFilename((root / "garbage.mov").string());
    proxy->queue({away});
    std::optional<JournalRecord> record;
    // Up to 400 looks, 50 ms apart, allow the server at least 20 s to write the journal.
    for (int i = 0; i < 400 && !record; ++i) {
        ::usleep(50'000);
        record = journalOf("j1");
    }
    ASSERT_TRUE(record) << log();
    ::usleep(1'500'000);  // a second outcome would replace it by now
    // Read again after the pause: the first failure has to be still there, not a later message
    // written over it.
    record = journalOf("j1");
    EXPECT_EQ(record->summary, "Failed to compress video") << record->detail;
    EXPECT_NE(record->detail.find("the file is damaged or not a QuickTime / MOV file"), std::string::npos)
        << record->detail;
    EXPECT_FALSE(record->success);
    expectTemporaryFolderEmpty("journalled");
}

// Scaling applied once on the exporter path, sound kept when following the source's rate, and
// nonsense refused before any file is made.
TEST_F(PelluxServerJobEndTest, RightResultsAndNonsenseRefused) {
    ASSERT_NO_FATAL_FAILURE(listenAndStartServer());
    fixtures::MovieSpec spec;
    spec.frames = 10;
    spec.width = 320;
    spec.height = 240;
    spec.audioEncoder = "aac";
    spec.audioType = platform::media::fourCC("mp4a");
    const std::string big = fixtures::makeMovie((root / "big.mov").string(), spec);

    const struct {
        const char* number;
        std::optional<platform::Rect> crop;
        int width, height;
    } scales[] = {{"r1", std::nullopt, 160, 120}, {"r2", platform::Rect(10, 10, 200, 100), 100, 50}};
    // The two rows show that the scale is applied once. 320 x 240 at 50 % gives 160 x 120, where
    // applying it twice would give 80 x 60. With the crop, the 200 x 100 area is what gets halved,
    // to 100 x 50.
    for (const auto& c : scales) {
        auto job = exporterJob(c.number, (root / (std::string(c.number) + ".mov")).string());
        job->setSourceMovieFilename(big);
        job->setNewScalePercentage(50);
        if (c.crop) {
            auto crop = std::make_shared<Cropping>();
            crop->setCropArea(*c.crop);
            job->setCropping(crop);
        }
        proxy->queue({job});
        const auto outcome = onlyOutcome(c.number);
        ASSERT_TRUE(outcome) << log();
        ASSERT_TRUE(outcome->success) << outcome->detail;
        // The size is read from the finished movie, not from the job's settings.
        const auto movie = platform::media::Movie::open(job->destinationMovieFilename());
        const auto* video = movie->firstTrackOfType(platform::media::kVideoMediaType);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->sampleDescription().width, c.width) << c.number;
        EXPECT_EQ(video->sampleDescription().height, c.height) << c.number;
        expectTemporaryFolderEmpty(c.number);
    }

    // An exporter job that follows the source's rate keeps the sound of its settings.
    const auto* exporter = platform::media::ComponentRegistry::shared().findNext(
        {fourCharCode("spit"), fourCharCode("MooV"), 0, 0, 0}, nullptr);
    // Looked up in this process's own registry, so that the settings below are built for the same
    // component the job names.
    ASSERT_NE(exporter, nullptr);
    ExporterSettings settings = defaultExporterSettings(*exporter);
    settings.video.frameRate = 10;
    auto following = exporterJob("r3", (root / "r3.mov").string());
    // The changed settings travel as the exporter's atom container in its data form, and the flag
    // on the next line tells the job that it has such settings.
    following->setVideoSettings(std::make_shared<SavedSettings>(exporterSettingsContainer(settings)->asData()));
    following->setHasAtomSettings(true);
    // With the limit set, the source's rate governs the video. The checks below make sure that
    // this leaves the sound track in place.
    following->setLimitFpsToSourceMovieFps(true);
    proxy->queue({following});
    const auto followed = onlyOutcome("r3");
    ASSERT_TRUE(followed) << log();
    ASSERT_TRUE(followed->success) << followed->detail;
    const auto movie = platform::media::Movie::open((root / "r3.mov").string());
    EXPECT_NE(movie->firstTrackOfType(platform::media::kSoundMediaType), nullptr) << "the sound stays";
    ASSERT_NE(movie->firstTrackOfType(platform::media::kVideoMediaType), nullptr);
    expectTemporaryFolderEmpty("r3");

    // Taken after the successful jobs, so their movies count as existing files that the refused
    // jobs must leave alone.
    const auto before = snapshot(root, skipped());
    struct Refusal {
        std::string number;
        std::function<void(ExportParameters&)> change;
        std::string reason;
    };
    // These values are well formed but make no sense. NaN is a case of its own because it compares
    // false with both ends of a range. A percentage of 1e6 is a factor of 10,000, so even a side
    // of 2 pixels would become 20,000, over the limit of 16384.
    const Refusal refusals[] = {
        {"n1",
         [](ExportParameters& p) {
             // The selection begins beyond the ten-frame source, so there is nothing for it to
             // select.
             p.setSelection({{400, 100, 0}, {100, 100, 0}});
         },
         "at or after the end of the movie"},
        {"n2",
         [](ExportParameters& p) {
             p.setChangeMovieRate(true);
             // Small but above zero, so a check for a positive rate alone would let it through.
             p.setChangeMovieRateValue(1e-9);
         },
         "more than the limit of 10000000"},
        {"n3",
         [](ExportParameters& p) {
             // Each side is finite and positive, so only the upper bound can reject it.
             p.setNewScale({1e9f, 1e9f});
         },
         "outside 0 to 16384"},
        {"n4", [](ExportParameters& p) { p.setNewScalePercentage(std::nanf("")); }, "is not a size"},
        {"n5", [](ExportParameters& p) { p.setNewScalePercentage(1e6f); }, "larger than 16384"},
    };
    for (const auto& c : refusals) {
        auto job = codecJob(c.number, (root / (c.number + ".mov")).string());
        c.change(*job);
        proxy->queue({job});
        const auto outcome = onlyOutcome(c.number, 30);
        ASSERT_TRUE(outcome) << c.number << log();
        // The general summary, not the one for failed video compression, fits a job refused before
        // any compressing.
        EXPECT_EQ(outcome->summary, "Conversion failed") << c.number;
        EXPECT_NE(outcome->detail.find(c.reason), std::string::npos) << c.number << ": " << outcome->detail;
        EXPECT_FALSE(fs::exists(root / (c.number + ".mov"))) << c.number;
        EXPECT_EQ(snapshot(root, skipped()), before) << c.number;
        expectTemporaryFolderEmpty(c.number);
    }
}

// The termination signal stops the job and cleans up; a killed server's temporary files go at
// the next start (system folders) and at the next job (the job's folder); nothing else goes.
TEST_F(PelluxServerJobEndTest, NothingIsLeftBehindByATerminatedOrKilledServer) {
    // Made without a server, because each round below starts its own and the one listener serves
    // them all.
    application = std::make_unique<Application>(base);
    ASSERT_TRUE(application->started);

    // Terminated while the application listens: it hears nothing more, and no journal is written.
    // Terminated while it is away: the journal says the job was aborted.
    for (const bool listening : {true, false}) {
        const std::string number = listening ? "t1" : "t2";
        startServer();
        // Sent after startServer has given the feedback address, so this server knows of an
        // application but must treat it as absent.
        if (!listening) proxy->clientIsGoingAway();
        auto job = codecJob(number, (root / (number + ".mov")).string());
        job->setSourceMovieFilename(longSource());
        proxy->queue({job});
        // The sign that the job is running differs: a listening application gets progress, while
        // for an absent one only the first file in the temporary folder can show it.
        if (listening) {
            ASSERT_TRUE(application->awaitSelector(number, "progressUpdate:eta:", 30)) << log();
        } else {
            for (int i = 0; i < 400 && fs::is_empty(root / "tmp"); ++i) ::usleep(25'000);
            ASSERT_FALSE(fs::is_empty(root / "tmp")) << "the job has begun";
        }
        // Noted before the signal, so every message from this index on counts as told after it.
        const std::size_t heard = application->count();
        ASSERT_EQ(::kill(task->pid(), SIGTERM), 0);
        ASSERT_TRUE(task->waitUntilExit(30)) << log();
        // A status of 0 shows that the server handled the signal and ended by itself.
        EXPECT_EQ(task->terminationStatus(), 0);
        ::usleep(200'000);
        {
            // The endpoint may still be adding messages, so the list is read under its lock.
            std::lock_guard lock(application->mutex);
            for (std::size_t i = heard; i < application->received.size(); ++i) {
                const std::string selector = application->received[i]["kServerMethodSelector"].stringValue();
                // One progress message may already have been on its way when the signal was sent,
                // so it is accepted at the first index and nowhere later; any other message fails.
                EXPECT_TRUE(selector == "progressUpdate:eta:" && i == heard) << number << ": told " << selector;
            }
        }
        // Covers the messages from before the signal too, so the terminated job has no outcome at
        // all.
        EXPECT_EQ(application->outcomeCount(number), 0u);
        const auto record = journalOf(number);
        if (listening) {
            EXPECT_FALSE(record) << "no journal while the application listens";
        } else {
            // With nobody listening, the journal is the only place where the outcome can survive
            // the server.
            ASSERT_TRUE(record) << log();
            EXPECT_EQ(record->summary, "Conversion aborted");
            EXPECT_FALSE(record->success);
        }
        EXPECT_FALSE(fs::exists(root / (number + ".mov")));
        expectTemporaryFolderEmpty(number);
    }

    // Killed mid-job: its temporary movies stay until a later server looks.
    startServer();
    auto killed = codecJob("k1", (root / "k1.mov").string());
    killed->setSourceMovieFilename(longSource());
    proxy->queue({killed});
    ASSERT_TRUE(application->awaitSelector("k1", "progressUpdate:eta:", 30)) << log();
    // SIGKILL cannot be caught, so this server has no chance to remove anything.
    ASSERT_EQ(::kill(task->pid(), SIGKILL), 0);
    ASSERT_TRUE(task->waitUntilExit(10));
    // The names are kept to follow the same files through the next start and the next job.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root / "tmp")) left.insert(entry.path().filename().string());
    ASSERT_FALSE(left.empty()) << "the kill left temporary movies";
    // Each leftover must carry its owner in its name, since that is how a later server can tell it
    // from a stranger's file.
    for (const auto& name : left) EXPECT_TRUE(ownerOfTemporaryName(name, engineTemporaryPrefixes())) << name;

    // Strangers' files in the same folders, and a dead server's file in the system folder.
    const std::string dead = std::to_string(task->pid());
    // This file and the next must survive: one has no temporary prefix at all, the other has the
    // dead process's number but not the owner mark.
    std::ofstream(root / "tmp" / "holiday.mov") << "mine";
    std::ofstream(root / "tmp" / ("ctemp_" + dead)) << "unmarked";
    std::ofstream(root / "system-tmp" / ("DCV-p" + dead + "_12")) << "abandoned";
    // Differs from the file before it only in the process id. This test's own process is alive, so
    // its file has to stay.
    std::ofstream(root / "system-tmp" / ("DCV-p" + std::to_string(::getpid()) + "_12")) << "alive";
    // The new server listens on the port of the killed one, whose exit was awaited above.
    startServer();
    EXPECT_FALSE(fs::exists(root / "system-tmp" / ("DCV-p" + dead + "_12"))) << "swept at start";
    EXPECT_TRUE(fs::exists(root / "system-tmp" / ("DCV-p" + std::to_string(::getpid()) + "_12")));
    for (const auto& name : left) EXPECT_TRUE(fs::exists(root / "tmp" / name)) << "the job's folder waits for a job";
    // This job uses the same temporary folder as the killed one, which is what makes the server
    // clean it.
    proxy->queue({codecJob("k2", (root / "k2.mov").string())});
    const auto outcome = onlyOutcome("k2");
    ASSERT_TRUE(outcome) << log();
    EXPECT_TRUE(outcome->success) << outcome->detail;
    std::set<std::string> now;
    for (const auto& entry : fs::directory_iterator(root / "tmp")) now.insert(entry.path().filename().string());
    // An exact comparison: every leftover of the killed job is gone, the new job left nothing, and
    // both strangers' files are still there.
    EXPECT_EQ(now, (std::set<std::string>{"holiday.mov", "ctemp_" + dead}));
    fs::remove(root / "system-tmp" / ("DCV-p" + std::to_string(::getpid()) + "_12"));
}

}  // namespace
