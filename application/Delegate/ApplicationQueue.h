#pragma once
// The application's compression queue as the start-up sequence reaches it: the queue over the
// process's server pool, its feedback listener, and the crash-report offers of the handler (the
// crash finder over the crash-report folder, the crash sheet and the lost-server alert). Made
// once the store is open; its steps are the queue hooks of the start-up sequence and of quitting.
// Making it registers the protocol's archivable classes, which the listener reads.
//
// Threads: the main thread (the queue and the listener hand their own threads' work to it).
// Fields: all set at creation; `queue_` outlives `listener_`, which names it as its directory.

#include <memory>

#include "CompressionQueue.h"
#include "DravelServer/Queue/ServerResponseHandler.h"

struct StartupHooks;

class ApplicationQueue {
public:
    static constexpr const char* kClassName = "ApplicationQueue";

    ApplicationQueue(std::shared_ptr<platform::store::ManagedObjectContext> context, PortAllocator& pool);
    ~ApplicationQueue();
    ApplicationQueue(const ApplicationQueue&) = delete;
    ApplicationQueue& operator=(const ApplicationQueue&) = delete;

    CompressionQueue& queue() { return *queue_; }

    // Reconnect to servers left running and settle the jobs none of them holds.
    void refreshProxyCache();
    // Settle once more what reached the journals meanwhile.
    void replayJournals();
    // The feedback listener on the feedback port; false (logged) when it cannot open.
    bool startAcceptingRequests();
    // Every pooled server learns where the application listens; what a server finished between the
    // reconnection and this notice is in its journal, so the journals are read once more.
    void informServersOfFeedbackURL();
    void informServersThatUIIsGoingAway();

private:
    PortAllocator& pool_;
    std::unique_ptr<ServerCrashFinder> crashFinder_;
    std::unique_ptr<CrashReportPresenter> presenter_;
    std::unique_ptr<CompressionQueue> queue_;
    std::unique_ptr<ServerResponseHandler> listener_;
};
