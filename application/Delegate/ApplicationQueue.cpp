/*
 * Builds the compression queue with its crash finder, crash sheet and feedback listener, and
 * passes the start-up and quit steps on to the queue, the listener or the server pool. The queue
 * works with raw pointers to the pool, finder and presenter, so those exist before it and go after
 * it. The listener is built last, from the queue and its handler.
 */
#include "Delegate/ApplicationQueue.h"

#include "CrashReports/CrashOffers.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "KVDCommonTiger/Logging.h"

ApplicationQueue::ApplicationQueue(std::shared_ptr<platform::store::ManagedObjectContext> context, PortAllocator& pool)
    : pool_(pool),
      crashFinder_(std::make_unique<RecentCrashFinder>()),
      presenter_(std::make_unique<CrashSheetPresenter>()) {
    // Every message a server posts to the listener is an archived invocation; without its class
    // the listener refuses them all and no progress or outcome ever reaches a job.
    registerProtocolArchivableClasses();
    CompressionQueue::Setup setup;
    setup.pool = &pool_;
    setup.crashFinder = crashFinder_.get();
    setup.presenter = presenter_.get();
    queue_ = std::make_unique<CompressionQueue>(std::move(context), std::move(setup));
    // When the queue runs its server in this process, the listener gets a null pool instead of the
    // shared one.
    listener_ = std::make_unique<ServerResponseHandler>(*queue_, queue_->handler(),
                                                        queue_->usesInProcServer() ? nullptr : &pool_);
}

ApplicationQueue::~ApplicationQueue() {
    // The listener refers to the queue and its handler, so it must go first.
    listener_.reset();
    queue_.reset();
}

void ApplicationQueue::refreshProxyCache() {
    queue_->refreshProxyCache();
}

void ApplicationQueue::replayJournals() {
    queue_->failJobsNotBeingProcessed();
}

bool ApplicationQueue::startAcceptingRequests() {
    if (listener_->startAcceptingRequests()) return true;
    logLine(kClassName, "The feedback listener could not open on port %d; outcomes wait in the journals",
            PortAllocator::feedbackPort());
    return false;
}

void ApplicationQueue::informServersOfFeedbackURL() {
    pool_.informServersOfFeedbackURL();
    queue_->failJobsNotBeingProcessed();
}

void ApplicationQueue::informServersThatUIIsGoingAway() {
    pool_.informServersThatUIIsGoingAway();
}
