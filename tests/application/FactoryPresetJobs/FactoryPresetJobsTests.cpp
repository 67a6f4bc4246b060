// The factory presets as the first start makes them, each queued on a generated 3 s movie with
// sound and converted by a real PelluxServer: every output decodes with the preset's codec,
// frame size and frame rate.

#include <gtest/gtest.h>

#include <filesystem>

#include "../../model/RecordingTestSupport.h"
#include "../../support/FreePorts.h"
#include "../../support/QtTestSupport.h"
#include "../../support/ServerTestSupport.h"
#include "DestinationNameChooser.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "LogEntry.h"
#include "Presets/FactoryPresets.h"
#include "Presets/FolderAndPresetsDatasource.h"
#include "foundation/Bundle.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "media/FourCharCode.h"
#include "ui/ScriptedPrompts.h"

using platform::Value;

namespace {

// Reports of the server go to the job they name, on the listener thread, as the application's
// endpoint does.
class JobFeedbackEndpoint : public InvocationHandler {
public:
    // Takes reports on the given port. A port that cannot be opened does not throw; it shows in
    // started, which the test has to check.
    JobFeedbackEndpoint(int port, std::shared_ptr<platform::store::ManagedObjectContext> context)
        : InvocationHandler(nullptr, applicationEndpointOperations()), context_(std::move(context)) {
        started = listener.startServer({{"port", port}, {"mode", "threadpool"}});
    }
    // Stops the listener while the object is still whole, because its calls come back to this
    // handler and use context_.
    ~JobFeedbackEndpoint() override { listener.stopServer(); }

    // Finds the job by the identifier in the message and passes the report on to it. The result is
    // empty on every path, so the server gets no value back.
    std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation) override {
        const Value message(invocation.arguments());
        const std::string selector = message["kServerMethodSelector"].stringValue();
        auto job = std::dynamic_pointer_cast<CompressionJob>(
            context_->objectForURI(message["kCompressionJobIdentifier"].stringValue()));
        // No such object, or one of another class: a report for a job that is already gone is
        // dropped.
        if (!job) return std::nullopt;
        const Value::Array arguments = message["kServerMethodArguments"].arrayValue();
        // The number of arguments is checked before they are indexed; a feedback message with any
        // other number is ignored.
        if (selector == "feedback:detail:success:" && arguments.size() == 3) {
            job->feedbackDetailSuccess(arguments[0].stringValue(), arguments[1].stringValue(),
                                       arguments[2].boolValue());
        } else if (selector == "serverIsStopping") {
            job->serverIsStopping();
        }
        // The test waits on the main loop for the jobs to vanish. Waking it from this thread makes
        // it look again now instead of when its wait runs out.
        platform::RunLoop::main().wakeUp();
        return std::nullopt;
    }

    bool started = false;
    SimpleEHSServer listener{this};

private:
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
};

struct Expected {
    const char* name;
    // Four characters, compared exactly, so the trailing space of "png " and "rle " counts.
    const char* codec;
    int width, height;
    // Frames per second. The NTSC value 30000/1001 is about 29.97, which makes some 89.9 frames in
    // 3 s.
    double rate;
};

// The source is 320 x 240 at 25 frames a second.
const Expected kExpected[] = {
    {"H264", "avc1", 320, 240, 30},
    {"Apple Animation", "rle ", 320, 240, 30},
    {"High Compression", "avc1", 320, 240, 15},
    {"PAL H264", "avc1", 320, 240, 25},
    {"PAL Lossless", "png ", 320, 240, 25},
    {"NTSC Lossless", "png ", 320, 240, 30000.0 / 1001.0},
    {"NTSC H264", "avc1", 320, 240, 30000.0 / 1001.0},
    {"Web 800x600", "avc1", 800, 600, 30},
    {"Half size", "avc1", 160, 120, 30},
    {"YouTube", "avc1", 640, 480, 25},          // follows the source's rate
    {"Blip.TV (small)", "avc1", 852, 480, 25},  // follows the source's rate
    {"Blip.TV", "avc1", 1280, 720, 25},         // follows the source's rate
};

TEST(FactoryPresetJobsTest, EveryFactoryPresetConvertsWithItsCodecSizeAndRateThroughAServer) {
    pellux_test::application();
    registerProtocolArchivableClasses();
    platform::markMainThread();
    registerModelArchivableClasses();
    platform::ui::setPrompts(std::make_shared<platform::ui::ScriptedPrompts>());
    ModelTestFolder folder;
    // Two neighbouring ports are used from here on: base for the endpoint that takes the reports,
    // base + 1 for the server.
    const int base = server_test::exportFreePortBase();
    ASSERT_NE(base, 0);

    platform::Bundle resources(PELLUX_BINARY_DIR "/bin/Resources");
    auto services = std::make_shared<ModelServices>();
    services->bundle = &resources;
    ModelClasses classes;
    registerModelClasses(classes, services);
    // Both sets of classes have to be in place before the model is built from them in the next
    // line.
    bindRecordingAndJobClasses(classes);
    auto context = platform::store::ManagedObjectContext::create(makePelluxModel(classes));
    context->addStore(folder.storePath());

    // A defaults file inside the test's folder, separate from the standard defaults that are used
    // further down for the temporary files.
    platform::UserDefaults defaults(folder.path() + "/defaults.plist");
    defaults.setObject(1, "creationDirectoryOption");  // outputs beside their sources
    DestinationNameChooser chooser(defaults);
    FolderAndPresetsDatasource browser(defaults);
    browser.setContextProvider([&] { return context; });
    browser.loadData();
    FactoryPresets factory(browser);
    factory.setBundle(&resources);
    factory.loadDefaults();
    const auto presets = browser.factoryDefaultsFolder()->compressionPresets();
    // The table and the presets must match in number. Together with the search by name below, a
    // preset added without its row in the table fails here.
    ASSERT_EQ(presets.size(), std::size(kExpected));

    fixtures::MovieSpec spec;
    spec.frames = 75;  // 3 s
    spec.width = 320;
    spec.height = 240;
    spec.audioEncoder = "aac";
    spec.audioType = platform::media::fourCC("mp4a");
    const std::string source = fixtures::makeMovie(folder.path() + "/Source.mov", spec);
    platform::UserDefaults::standardUserDefaults().setObject(folder.path(), "temporaryFileLocation");

    // Listening before the server is launched, so that a report has somewhere to go from the first
    // job on.
    JobFeedbackEndpoint application(base, context);
    ASSERT_TRUE(application.started);
    platform::TaskOptions options;
    options.executable = PELLUX_SERVER_BINARY;
    options.arguments = {std::to_string(base + 1)};
    options.outputPath = folder.path() + "/server.log";
    options.extraEnvironment = server_test::serverEnvironment(folder.path(), base);
    const auto task = platform::Task::launch(options);
    HTTPOutOfProcProxy proxy(base + 1);
    ASSERT_TRUE(server_test::awaitAlive(proxy, 100, 50'000)) << server_test::fileText(folder.path() + "/server.log");
    // Set before the jobs are queued, since this is the address to which the server sends its
    // reports.
    proxy.setFeedbackURL(platform::URL{"", "http://localhost:" + std::to_string(base)});

    std::map<std::string, std::string> destinations;
    std::map<std::string, std::shared_ptr<VideoRecording>> recordings;
    std::vector<std::shared_ptr<ExportParameters>> jobs;
    for (const auto& expected : kExpected) {
        const auto found =
            std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p->name() == expected.name; });
        ASSERT_NE(found, presets.end()) << expected.name;
        // One recording per preset, each a copy of the source, so every job has its own output.
        const std::string copy = folder.path() + "/" + expected.name + " source.mov";
        std::filesystem::copy_file(source, copy);
        auto recording = VideoRecording::recordingFrom(copy, *context);
        auto job = recording->processUsingPreset(*found);
        ASSERT_TRUE(job) << expected.name;
        // Noted now, because a finished job is removed from the context and cannot be asked for
        // its file afterwards.
        destinations[expected.name] = job->destinationFilename();
        recordings[expected.name] = recording;
        context->save();
        job->configureExportParameters();
        job->setServerReference(std::to_string(base + 1));
        // Taken last, once the parameters are configured and the server reference is set.
        jobs.push_back(job->parameters());
    }
    proxy.queue(jobs);
    // A job that has ended no longer exists in the context, so an empty list means that all are
    // through, not that they succeeded; that is read from the log entries below.
    const bool ended =
        model_test::runMainUntil([&] { return context->allObjects(kCompressionJobEntity).empty(); }, 900);
    // Comes before the ASSERT, so the server process does not stay behind when the wait has
    // failed.
    task->terminate();
    task->waitUntilExit(10);
    ASSERT_TRUE(ended) << server_test::fileText(folder.path() + "/server.log");

    for (const auto& expected : kExpected) {
        SCOPED_TRACE(expected.name);
        const auto entry = recordings[expected.name]->lastLogEntry();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->primitiveValue("success"), Value(true)) << entry->primitiveValue("detail").stringValue();
        const std::string& destination = destinations[expected.name];
        ASSERT_TRUE(std::filesystem::exists(destination)) << destination;
        auto movie = platform::media::Movie::open(destination);
        const auto* video = movie->firstTrackOfType(platform::media::kVideoMediaType);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(platform::media::fourCCToString(video->info().description.codecType), expected.codec);
        EXPECT_EQ(movie->naturalSize(),
                  (platform::Size{static_cast<float>(expected.width), static_cast<float>(expected.height)}));
        // Narrow enough to tell 29.97 from 30, which lie 0.03 apart.
        EXPECT_NEAR(video->info().frameRate.value(), expected.rate, 0.01);
        // Decodable to the end: 3 s of frames at the preset's rate.
        const auto frames = model_test::shownFrames(destination);
        // For example 45 frames at 15 a second, 75 at 25 and 90 at 30, with two to spare for
        // rounding at the ends.
        EXPECT_NEAR(static_cast<double>(frames.size()), 3.0 * expected.rate, 2.0);
    }
    platform::ui::setPrompts(nullptr);
    ::unsetenv("PELLUX_PORT_BASE");
}

}  // namespace
