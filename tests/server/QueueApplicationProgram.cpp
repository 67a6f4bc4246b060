// The application side in miniature, for the crash tests: the store, the model and the queue
// with its feedback endpoint, started the way the application starts (reconnect and reconcile,
// listen, tell the servers, reconcile what they finished meanwhile).
//
//   pellux_queue_application <folder> start <movie>   queue a job for the movie, print "QUEUED",
//                                                      then run until no job is left
//   pellux_queue_application <folder> resume          run until no job is left
// Prints "DONE <log entries>" at the end. Servers are left running, as the application leaves them.

#include <cstdio>
#include <iostream>

#include "../model/QueueTestSupport.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "DravelServer/Queue/ServerResponseHandler.h"

namespace {

class NoCrashFinder : public ServerCrashFinder {
public:
    std::optional<std::string> recentCrashLog(const std::string&, double) override { return std::nullopt; }
};

class PrintingPresenter : public CrashReportPresenter {
public:
    void reportCrashMessage(const std::string& program, const std::string&) override {
        std::cout << "CRASH " << program << std::endl;
    }
    bool supportTicketApplicationPresent() override { return false; }
    void offerSupportTicket() override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string folder = argv[1];
    const std::string mode = argv[2];
    registerProtocolArchivableClasses();
    queue_test::usePrivateHomes(folder);
    queue_test::NextToSourceNaming naming(folder);
    auto context = model_test::makeContext(folder + "/Pellux.xml");

    PortAllocatorSettings settings;
    settings.serverExecutable = PELLUX_SERVER_BINARY;
    settings.beNice = false;
    settings.maximumConcurrentTasks = 1;
    PortAllocator pool(std::make_unique<ProcessServerLauncher>(PELLUX_SERVER_BINARY), settings);
    NoCrashFinder crashFinder;
    PrintingPresenter presenter;
    CompressionQueue::Setup setup;
    setup.useInProcServer = false;
    setup.pool = &pool;
    setup.crashFinder = &crashFinder;
    setup.presenter = &presenter;
    CompressionQueue queue(context, std::move(setup));
    ServerResponseHandler endpoint(queue, queue.handler(), &pool);

    queue.refreshProxyCache();
    if (!endpoint.startAcceptingRequests()) return 3;
    pool.informServersOfFeedbackURL();
    // What a server finished between the reconnection and being told where we listen is in its journals.
    queue.failJobsNotBeingProcessed();

    if (mode == "start" && argc > 3) {
        auto presets = context->allObjects(kCompressionPresetEntity);
        CompressionPreset::Ref preset = presets.empty() ? queue_test::makeSmallPreset(*context)
                                                        : std::dynamic_pointer_cast<CompressionPreset>(presets.front());
        context->save();
        auto recording = VideoRecording::recordingFrom(argv[3], *context);
        auto job = recording->processUsingPreset(preset);
        context->save();
        job->configureExportParameters();
        context->save();
        queue.queueJobs({job});
        std::cout << "QUEUED" << std::endl;
    }
    const bool done = model_test::runMainUntil([&] { return context->allObjects(kCompressionJobEntity).empty(); }, 120);
    std::cout << (done ? "DONE " : "TIMEOUT ") << context->allObjects(kLogEntryEntity).size() << std::endl;
    return done ? 0 : 1;
}
