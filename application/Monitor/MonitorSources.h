#pragma once
// What the queue monitor reads, as two small interfaces: the application's own queue (its rows
// and its jobs by identifier) and the servers on the local ports (which answer, which belong to
// the pool, what each has queued). `CompressionQueueSource` and `ServerPoolSource` are the
// application's; tests stand in their own where they need to.
//
// Threads: `MonitoredQueue` on the main thread; `MonitoredServers` on any thread (the monitor's
// workers).

#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

class CompressionQueue;
class PortAllocator;

class MonitoredQueue {
public:
    virtual ~MonitoredQueue() = default;
    // One row per queued job, in queue order: {"filename", "port"} (without "order").
    virtual std::vector<platform::Value::Dictionary> queuedRows() = 0;
    // The file name of the job's recording; "" for a job without recording; none when no job
    // has that identifier.
    virtual std::optional<std::string> recordingFilenameFor(const std::string& identifier) = 0;
};

class MonitoredServers {
public:
    virtual ~MonitoredServers() = default;
    // The ports on which a server answers.
    virtual std::vector<int> portsInUse() = 0;
    virtual bool isPooled(int port) = 0;
    // The server's queue, asked with a time-out; raises what the request raised.
    virtual std::vector<std::string> currentlyQueued(int port, double timeoutSeconds) = 0;
};

class CompressionQueueSource final : public MonitoredQueue {
public:
    explicit CompressionQueueSource(CompressionQueue& queue) : queue_(queue) {}
    std::vector<platform::Value::Dictionary> queuedRows() override;
    std::optional<std::string> recordingFilenameFor(const std::string& identifier) override;

private:
    CompressionQueue& queue_;
};

class ServerPoolSource final : public MonitoredServers {
public:
    explicit ServerPoolSource(PortAllocator& pool) : pool_(pool) {}
    std::vector<int> portsInUse() override;
    bool isPooled(int port) override;
    // A request of its own to "http://localhost:<port>" (the pooled proxy's list is left as it is).
    std::vector<std::string> currentlyQueued(int port, double timeoutSeconds) override;

private:
    PortAllocator& pool_;
};
