#pragma once
// The application's pool of compression server processes, keyed by TCP port: starts servers on
// free ports (ports::firstServerPort() to lastServerPort()), waits until they answer, picks a
// running one when the user's limit is reached, reconnects to servers left running (up to
// lastProbedServerPort()), tells all servers where the application listens or that it goes away,
// and every 10 s gives up servers that vanished or stopped answering, posting
// `kServerOnPortIsToast` (object: the server's proxy) on the default notification centre.
// `PortInfo` records one server: its proxy, process id and when it was last heard of.
//
// Lock discipline: `mutex_` guards `allocatedPorts_` and is never held across a start wait, a
// sleep, an HTTP call, a signal or a notification. Before letting go of it for such work the pool
// reserves the port (an entry without `PortInfo`), so no other caller takes the port meanwhile,
// and afterwards it re-checks the entry: only the entry it saw is replaced or removed.
//
// Threads: made on the main thread, whose run loop runs the 10 s check; `newServer` and lookups
// from the out-of-process handler's dequeue thread; `serverShuttingDown` and progress from the
// feedback listener thread. Waits run the calling thread's run loop when it reads the pool's clock.
// Fields: `launcher_`, `settings_`, `clock_`, `loop_` set once; `allocatedPorts_` under `mutex_`;
// `checkTimer_` owner thread only.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/runloop/RunLoop.h"

inline constexpr const char* kServerOnPortIsToast = "kServerOnPortIsToast";
inline constexpr const char* kNoPortAvailable = "NoPortAvailable";
inline constexpr const char* kServerDidntStart = "ServerDidntStart";

class PortAllocator;

// A running server process as the pool may act on it; see platform/system/ServerProcess.h.
// Threads: called by the pool on its callers' threads (the owner's timer, a dequeue thread).
class ServerProcessControl {
public:
    virtual ~ServerProcessControl() = default;
    // 0, or the error number.
    virtual int sendSignal(int signalNumber) = 0;
    // Without blocking; `error` is set when it cannot tell.
    virtual bool hasEnded(int& error) = 0;
};

// How the pool starts server processes and finds them again (tests give their own).
// Threads: called by the pool on the thread asking for a server, never under the pool's lock.
class ServerLauncher {
public:
    virtual ~ServerLauncher() = default;
    // Starts the program detached, with inherited descriptors closed and its output appended to a
    // log file; answers the process id. Raises platform::Exception when it cannot start.
    virtual int launch(const std::string& executable, const std::vector<std::string>& arguments, int port) = 0;
    // The process `pid` when it is our server on `port` (same user, our server program, owner of
    // the port's listening socket); none, with the reason, otherwise.
    virtual std::unique_ptr<ServerProcessControl> openServer(int pid, int port, std::string& why) = 0;
};

// The real launcher: platform::Task processes, checked through platform::system::ServerProcess.
class ProcessServerLauncher : public ServerLauncher {
public:
    explicit ProcessServerLauncher(std::string serverExecutable) : serverExecutable_(std::move(serverExecutable)) {}
    int launch(const std::string& executable, const std::vector<std::string>& arguments, int port) override;
    std::unique_ptr<ServerProcessControl> openServer(int pid, int port, std::string& why) override;

private:
    const std::string serverExecutable_;
};

class PortInfo {
public:
    static constexpr double kMonitorSeconds = 120;

    PortInfo(PortAllocator* owner, std::shared_ptr<HTTPOutOfProcProxy> proxy, int processID,
             std::shared_ptr<platform::Clock> clock);

    void portInUse();
    bool exceedsMonitorTime() const;
    void forceMonitoring();

    PortAllocator* owner() const { return owner_; }
    const std::shared_ptr<HTTPOutOfProcProxy>& proxy() const { return proxy_; }
    int processID() const { return processID_; }
    double lastActivityTime() const;

private:
    PortAllocator* const owner_;  // set once; not owned
    const std::shared_ptr<HTTPOutOfProcProxy> proxy_;
    const int processID_;
    const std::shared_ptr<platform::Clock> clock_;
    mutable std::mutex mutex_;  // guards lastActivityTime_
    double lastActivityTime_;
};

struct PortAllocatorSettings {
    std::string serverExecutable;
    // None: the "beNice" and "maximumConcurrentTasks" user defaults (YES and 4 when absent).
    std::optional<bool> beNice;
    std::optional<int> maximumConcurrentTasks;
    std::string niceExecutable = "/usr/bin/nice";
};

class PortAllocator : public Loggable<PortAllocator> {
public:
    static constexpr const char* kClassName = "PortAllocator";
    static constexpr double kCheckIntervalSeconds = 10;
    static constexpr double kStartWaitSeconds = 20;
    static constexpr double kStartWaitStepSeconds = 1;
    static constexpr double kTerminationWaitSeconds = 5;

    // On the thread whose run loop (and clock) runs the 10 s check.
    PortAllocator(std::unique_ptr<ServerLauncher> launcher, PortAllocatorSettings settings);
    ~PortAllocator();
    PortAllocator(const PortAllocator&) = delete;
    PortAllocator& operator=(const PortAllocator&) = delete;

    // The process's pool, made on first use (first use on the main thread), with the server
    // program next to our own executable.
    static PortAllocator& defaultAllocator();
    static std::string getServerExecutable();

    static int feedbackPort();
    static platform::URL defaultFeedbackURL();

    bool poolNotFull() const;
    // Raises "NoPortAvailable" or "ServerDidntStart", or what the first call raised.
    std::shared_ptr<HTTPOutOfProcProxy> newServer();
    std::shared_ptr<HTTPOutOfProcProxy> leastLoadedServer() const;
    std::shared_ptr<PortInfo> startServerProcess(int port, bool waitForServer);
    void waitForServerToStart(HTTPOutOfProcProxy& proxy);
    std::string getExecutable() const;
    std::vector<std::string> argumentsForPort(int port) const;
    bool beNice() const;
    int maximumConcurrentTasks() const;

    // The socket probe: YES when a process holds the port on the loopback interface.
    static bool serverOnPort(int port);
    int findNextPort();
    std::vector<int> portsInUse() const;

    std::vector<std::string> refreshProxyCache();
    void informServersOfFeedbackURL();
    void informServersThatUIIsGoingAway();
    // The 10 s check.
    void expireOldPorts();
    void terminateServer(const PortInfo& info);
    void serverShuttingDown(int port);
    void returnPort(int port);
    void receivedProgressNotification(const std::string& identifier);

    std::shared_ptr<HTTPOutOfProcProxy> proxyOnPort(int port) const;
    std::shared_ptr<PortInfo> portInfoOnPort(int port) const;
    std::shared_ptr<HTTPOutOfProcProxy> proxyRunningIdentifier(const std::string& identifier) const;
    std::vector<std::string> queuedIdentifiersForAllProxies() const;
    std::vector<int> allocatedPorts() const;

    const std::shared_ptr<platform::Clock>& clock() const { return clock_; }

private:
    // A null PortInfo: the port is reserved by a start or reconnection in progress.
    using Entries = std::map<int, std::shared_ptr<PortInfo>>;
    std::vector<std::pair<int, std::shared_ptr<PortInfo>>> snapshot() const;
    int findNextPortLocked();
    void dropReservation(int port);
    // Removes the entry when it is still `info`, then announces it: once per server.
    void giveUp(int port, const std::shared_ptr<PortInfo>& info);
    void pause(double seconds);

    const std::unique_ptr<ServerLauncher> launcher_;
    const PortAllocatorSettings settings_;
    const std::shared_ptr<platform::RunLoop> loop_;
    const std::shared_ptr<platform::Clock> clock_;

    mutable std::mutex mutex_;  // guards allocatedPorts_
    Entries allocatedPorts_;

    platform::RunLoop::Timer checkTimer_;  // owner thread only
};
