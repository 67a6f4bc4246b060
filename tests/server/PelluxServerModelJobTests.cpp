// End to end from the model: a recording queued with a preset gets its output name and
// placeholder, its job builds its ExportParameters, a real PelluxServer converts it, and the
// server's reports, routed to the job by its identifier from the listener thread, become one
// log entry before the job deletes itself. The result decodes back with the preset's frame size
// and frame rate.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../model/RecordingTestSupport.h"
#include "../support/FreePorts.h"
#include "../support/ServerTestSupport.h"
#include "DestinationNameChooser.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "QuickTime/QTMovieAdditions.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"

using platform::Value;
namespace fs = std::filesystem;

namespace {

const std::string kServer = PELLUX_SERVER_BINARY;

// The application's feedback endpoint in miniature: each report goes to the job it names,
// looked up by identifier on the listener thread, as the application's endpoint does.
class JobFeedbackEndpoint : public InvocationHandler {
public:
    // Listening starts in the constructor body because context_ is declared after listener and so
    // is built after it. A report dispatched any earlier would find no context. A constructor
    // cannot return a result, so the outcome is kept in started for the test to assert.
    JobFeedbackEndpoint(int port, std::shared_ptr<platform::store::ManagedObjectContext> context)
        : InvocationHandler(nullptr, applicationEndpointOperations()), context_(std::move(context)) {
        started = listener.startServer({{"port", port}, {"mode", "threadpool"}});
    }
    // Members are destroyed in reverse order, context_ before listener, so the listener is stopped
    // here while everything a dispatch uses still exists.
    ~JobFeedbackEndpoint() override { listener.stopServer(); }

    // Unpacks a message holding a selector name, a job identifier and an argument array, and turns
    // it into a direct call on the job. The sender gets no reply value on any path.
    std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation) override {
        const Value message(invocation.arguments());
        const std::string selector = message["kServerMethodSelector"].stringValue();
        // Recorded before the lookup, so a report whose job is already gone still shows up in the
        // list.
        selectors.push_back(selector);
        // The job is looked up afresh for each report instead of being held, since it deletes
        // itself when it ends. An unknown identifier or an object of another class gives null, and
        // the report is dropped.
        auto job = std::dynamic_pointer_cast<CompressionJob>(
            context_->objectForURI(message["kCompressionJobIdentifier"].stringValue()));
        if (!job) return std::nullopt;
        const Value::Array arguments = message["kServerMethodArguments"].arrayValue();
        // Argument counts are checked before indexing. Progress needs at least one argument and
        // passes nullopt when the eta is absent; feedback needs exactly three. A report that fits
        // no branch is ignored.
        if (selector == "progressUpdate:eta:" && !arguments.empty()) {
            job->progressUpdateEta(
                arguments[0].doubleValue(),
                arguments.size() > 1 ? std::optional<std::string>(arguments[1].stringValue()) : std::nullopt);
        } else if (selector == "feedback:detail:success:" && arguments.size() == 3) {
            job->feedbackDetailSuccess(arguments[0].stringValue(), arguments[1].stringValue(),
                                       arguments[2].boolValue());
        } else if (selector == "serverIsStopping") {
            job->serverIsStopping();
        }
        // The test's main thread is waiting in runMainUntil while this runs on the listener
        // thread, so its run loop is woken after each delivered report.
        platform::RunLoop::main().wakeUp();
        return std::nullopt;
    }

    bool started = false;
    std::vector<std::string> selectors;  // listener thread only, read after the job has ended
    SimpleEHSServer listener{this};

private:
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
};

class PelluxServerModelJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }
    void SetUp() override {
        base = server_test::exportFreePortBase();
        ASSERT_NE(base, 0);
        environment = server_test::serverEnvironment(folder.path(), base);
    }
    // The variable belongs to the whole process, so it is removed to keep one test's port base
    // from reaching the next.
    void TearDown() override { ::unsetenv("PELLUX_PORT_BASE"); }
    // Reads the log again on each call, so a failure message shows what the server had written up
    // to that moment.
    std::string output() const { return server_test::fileText(folder.path() + "/server.log"); }

    ModelTestFolder folder;
    int base = 0;
    std::map<std::string, std::string> environment;
};

TEST_F(PelluxServerModelJobTest, AQueuedRecordingConvertsWithThePresetsSizeAndRate) {
    auto context = model_test::makeContext(folder.storePath());
    platform::UserDefaults defaults(folder.path() + "/defaults.plist");
    defaults.setObject(1, "creationDirectoryOption");
    DestinationNameChooser chooser(defaults);

    fixtures::MovieSpec spec;
    spec.frames = 30;  // 1.2 s at 25 frames per second, 64 x 48
    const std::string source = fixtures::makeMovie(folder.path() + "/Holiday.mov", spec);
    auto recording = VideoRecording::recordingFrom(source, *context);
    auto preset = model_test::makePreset(*context, "Small", 10);
    preset->setValueForKey(2, "changeAudio");
    preset->setValueForKey(true, "resize");
    preset->setValueForKey(0, "resizeMode");
    preset->setValueForKey(32, "newMovieSizeWidth");
    preset->setValueForKey(24, "newMovieSizeHeight");
    // Written to the process-wide defaults, not to the local object handed to the chooser above.
    platform::UserDefaults::standardUserDefaults().setObject(folder.path(), "temporaryFileLocation");

    const auto job = recording->processUsingPreset(preset);
    ASSERT_TRUE(job);
    // Source name, then the preset's name in brackets, then the extension: "Holiday" with "Small"
    // gives "Holiday (Small).mov".
    const std::string destination = folder.path() + "/Holiday (Small).mov";
    EXPECT_EQ(job->destinationFilename(), destination);
    EXPECT_EQ(job->createdDestination(), destination);
    context->save();
    job->configureExportParameters();
    const auto parameters = job->parameters();
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->frameRate(), 10.0f);
    EXPECT_EQ(parameters->newScale(), (platform::Size{32, 24}));
    // Kept as a string because the job will be gone by the time the lookup below checks that it no
    // longer resolves.
    const std::string identifier = job->uriRepresentation();

    // The endpoint takes base and the server base + 1, and it listens before the server is
    // launched so that no report arrives unheard.
    JobFeedbackEndpoint application(base, context);
    ASSERT_TRUE(application.started);
    platform::TaskOptions options;
    options.executable = kServer;
    options.arguments = {std::to_string(base + 1)};
    options.outputPath = folder.path() + "/server.log";
    options.extraEnvironment = environment;
    const auto task = platform::Task::launch(options);
    HTTPOutOfProcProxy proxy(base + 1);
    ASSERT_TRUE(server_test::awaitAlive(proxy, 100, 50'000)) << output();
    // The feedback address and the job's server reference are both set before queueing, because
    // reports may start as soon as the server has the work.
    proxy.setFeedbackURL(platform::URL{"", "http://localhost:" + std::to_string(base)});
    job->setServerReference(std::to_string(base + 1));
    proxy.queue({parameters});

    // The job's own deletion is the signal that it has ended, whether it succeeded or failed; the
    // log entry below tells which.
    const bool ended =
        model_test::runMainUntil([&] { return context->allObjects(kCompressionJobEntity).empty(); }, 120);
    // The server is stopped before the assertion, which returns from the test at once on failure
    // and would otherwise leave the process running after a timeout.
    task->terminate();
    task->waitUntilExit(10);
    ASSERT_TRUE(ended) << output();

    const auto entries = context->allObjects(kLogEntryEntity);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->primitiveValue("summary"), Value("Conversion successful"))
        << entries[0]->primitiveValue("detail").stringValue();
    EXPECT_EQ(entries[0]->primitiveValue("detail"), Value("Saved to " + destination));
    EXPECT_EQ(entries[0]->primitiveValue("success"), Value(true));
    EXPECT_EQ(recording->lastLogEntry(), entries[0]);
    EXPECT_FALSE(context->objectForURI(identifier));
    // Shows that the new log entry and the job's deletion were saved, not just made in memory.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(application.selectors.back(), "serverIsStopping");

    // From here the file itself is examined, independently of what the server reported.
    auto movie = platform::media::Movie::open(destination);
    EXPECT_EQ(movie->naturalSize(), (platform::Size{32, 24}));
    const auto* video = movie->firstTrackOfType(platform::media::kVideoMediaType);
    ASSERT_NE(video, nullptr);
    EXPECT_NEAR(video->info().frameRate.value(), 10.0, 0.01);
    EXPECT_EQ(movie->firstTrackOfType(platform::media::kSoundMediaType), nullptr);
    const auto frames = model_test::shownFrames(destination);
    EXPECT_EQ(frames.size(), 12u) << "1.2 s at 10 frames per second";
    // Lowering the rate may drop frames but must not reorder them; equal neighbours would also
    // pass.
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
}

}  // namespace
