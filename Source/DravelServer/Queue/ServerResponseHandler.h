#pragma once
// The application's receiving endpoint for what servers send back: progress, outcomes, the end of
// each job and a server's termination notice, on the feedback port.
//
// The listener thread does only what needs no store: the termination notice goes to the pool;
// the job-index check (`JobDirectory::jobExists`) drops messages for unknown jobs; an outcome is
// written to the application's own journal ("Received Outcomes", atomic) before the reply, so a
// crash right after the reply loses nothing. The job's message is then posted to the main thread
// without waiting, and the reply goes back at once: the main thread may itself be waiting for a
// server whose feedback lock this post holds. On the main thread the message goes to the job's
// client; the received journal is removed once the job's end has been saved, or when the job has
// already ended (its feedback is dropped, so each job is logged once).
//
// Threads: `performInvocationDispatch` on the listener thread; the rest on the main thread.
// Fields: `directory_`, `handler_`, `pool_` set once; `canAcceptRequests_` atomic; `server_`
// main thread only.

#include <atomic>
#include <memory>

#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Queue/ProcHandler.h"

class ServerResponseHandler : public InvocationHandler {
public:
    static constexpr const char* kClassName = "ServerResponseHandler";

    // `pool` may be null (no servers: the in-process handler).
    ServerResponseHandler(JobDirectory& directory, ProcHandler& handler, PortAllocator* pool);
    ~ServerResponseHandler() override;

    // Main thread. False when the port could not be opened.
    bool startAcceptingRequests();
    void stopAcceptingRequests();

    std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation) override;

    // Any thread: the outcome the application received for the job and has not yet saved.
    static void removeReceivedJournal(const std::string& identifier);

    std::string className() const override { return kClassName; }

private:
    // Listener thread: true when the message was handled here.
    bool performGlobalInterceptions(const DravelInvocation& invocation);
    // Main thread.
    void dispatchOnMain(const std::string& identifier, const std::string& selector, const platform::Value::Array& args);

    JobDirectory& directory_;
    ProcHandler& handler_;
    PortAllocator* const pool_;
    std::atomic<bool> canAcceptRequests_{false};
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread
    std::unique_ptr<SimpleEHSServer> server_;
};
