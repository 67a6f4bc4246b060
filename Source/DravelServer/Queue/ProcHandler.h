#pragma once
// The application's job handlers and what they need of the application, without the model:
// - `ProcHandler`: what the application's queue asks of its handler (out-of-process or
//   in-process), besides the `ServerOperations` "queue:", "abort:" and "currentlyQueued".
// - `JobDirectory`: finds jobs by identifier and reports to them; the application's queue
//   implements it over its store.
// - `ServerCrashFinder` and `CrashReportPresenter`: the crash report offered for a lost server.
//
// Threads: as each operation says. The directory's "any thread" operations never touch the store
// on the calling thread; the main-thread ones do.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DravelServer/Job/ClientOperations.h"
#include "DravelServer/Protocol/ServerOperations.h"

class ProcHandler : public ServerOperations {
public:
    // Main thread: takes pre-queued ones out and sends each its desktop notice.
    virtual void identifiersAboutToBeAborted(const std::vector<std::string>& identifiers) = 0;
    // Main thread: the queue monitor's "port" text of the job.
    virtual std::string monitorPortFor(const std::string& identifier) = 0;
    // Any thread: the job has ended; it leaves the handler's bookkeeping.
    virtual void cleanupIdentifier(const std::string& identifier) = 0;
    // Any thread: progress arrived for the job.
    virtual void identifierBeingUsed(const std::string& identifier) = 0;
    virtual bool isRunningIdentifier(const std::string& identifier) = 0;
    // Main thread, at start: reconnect and reconcile.
    virtual void refreshProxyCache() = 0;
    virtual int prequeueSize() = 0;
    virtual void shutdownCleanup() = 0;
};

class JobDirectory {
public:
    virtual ~JobDirectory() = default;

    // Any thread: whether the store holds a live job of that identifier.
    virtual bool jobExists(const std::string& identifier) = 0;
    // Any thread: the port text of the job's server as last set, or none.
    virtual std::optional<std::string> serverReference(const std::string& identifier) = 0;
    // Any thread: records the job's server; the job itself is changed on the main thread.
    virtual void setServerReference(const std::string& identifier, const std::string& port) = 0;

    // Main thread: the client that reports to the job (which logs one outcome and ends once), or
    // none when the job is gone or has already ended.
    virtual std::shared_ptr<ClientOperations> clientForIdentifier(const std::string& identifier) = 0;
    // Main thread: the job's recording's file name, for its desktop notice; empty when unknown.
    virtual std::string movieFilenameFor(const std::string& identifier) = 0;
    // Main thread: observers of the job's recording re-read its status.
    virtual void kickVideoFor(const std::string& identifier) = 0;
    // Main thread, after reconnecting at start: ends jobs no server holds (journal or failure).
    virtual void failJobsNotBeingProcessed() = 0;
};

class ServerCrashFinder {
public:
    virtual ~ServerCrashFinder() = default;
    // Main thread: the last crash log of the program when it crashed within `withinSeconds`.
    virtual std::optional<std::string> recentCrashLog(const std::string& program, double withinSeconds) = 0;
};

class CrashReportPresenter {
public:
    virtual ~CrashReportPresenter() = default;
    // Main thread.
    virtual void reportCrashMessage(const std::string& program, const std::string& crashLog) = 0;
    virtual bool supportTicketApplicationPresent() = 0;
    // The "diedTitle" / "diedMessage" alert; on OK the ticket application is started.
    virtual void offerSupportTicket() = 0;
};
