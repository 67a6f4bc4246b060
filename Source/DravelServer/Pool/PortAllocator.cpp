/*
 * Keeps a pool of server processes, one to a port, and finds out when one has gone.
 * allocatedPorts_ maps a port to its PortInfo; a null entry reserves the port while its server is
 * started or contacted. mutex_ guards that map and is released before a launch or a request to a
 * server, which is why the loops work on a snapshot. A repeating timer runs expireOldPorts, and
 * progress reports push back the moment a server counts as quiet. After a restart
 * refreshProxyCache has to come before informServersOfFeedbackURL, which reaches only recorded
 * servers.
 */
#include "DravelServer/Pool/PortAllocator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>

#include "DravelServer/Pool/Ports.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "system/ServerProcess.h"

using platform::Exception;

namespace {

// Adapts the system's process handle, which it owns, to the interface the allocator works with.
// openServer creates one only after the process has been verified.
class CheckedServerProcess : public ServerProcessControl {
public:
    explicit CheckedServerProcess(std::unique_ptr<platform::system::ServerProcess> process)
        : process_(std::move(process)) {}
    int sendSignal(int signalNumber) override { return process_->sendSignal(signalNumber); }
    bool hasEnded(int& error) override { return process_->hasEnded(error); }

private:
    std::unique_ptr<platform::system::ServerProcess> process_;
};

// {"a", "b"} gives "(a, b)" and an empty list gives "()".
std::string joined(const std::vector<std::string>& words) {
    std::string text = "(";
    for (std::size_t i = 0; i < words.size(); ++i) text += (i ? ", " : "") + words[i];
    return text + ")";
}

}  // namespace

// ---- ProcessServerLauncher

int ProcessServerLauncher::launch(const std::string& executable, const std::vector<std::string>& arguments, int port) {
    platform::TaskOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.detach = true;
    // The port in the name keeps servers running side by side from sharing a log.
    options.outputPath = platform::paths::temporaryDirectory() + platform::format("/PelluxServer_%d.log", port);
    // The registry reaps the child whenever it ends; the Task handle itself is not needed.
    return static_cast<int>(platform::Task::launch(options)->pid());
}

// Answers null when the process cannot be confirmed as our server on that port; terminateServer
// logs `why` as the reason.
std::unique_ptr<ServerProcessControl> ProcessServerLauncher::openServer(int pid, int port, std::string& why) {
    auto process = platform::system::ServerProcess::openVerified(pid, port, serverExecutable_, why);
    if (!process) return nullptr;
    return std::make_unique<CheckedServerProcess>(std::move(process));
}

// ---- PortInfo

PortInfo::PortInfo(PortAllocator* owner, std::shared_ptr<HTTPOutOfProcProxy> proxy, int processID,
                   std::shared_ptr<platform::Clock> clock)
    : owner_(owner),
      proxy_(std::move(proxy)),
      processID_(processID),
      clock_(std::move(clock)),
      lastActivityTime_(clock_->now()) {}

void PortInfo::portInUse() {
    std::lock_guard lock(mutex_);
    lastActivityTime_ = clock_->now();
}

bool PortInfo::exceedsMonitorTime() const {
    // Goes through the locking getter, so it must not be called with this object's mutex held. The
    // comparison is strict: exactly kMonitorSeconds of quiet is not yet too long.
    return clock_->now() - lastActivityTime() > kMonitorSeconds;
}

void PortInfo::forceMonitoring() {
    std::lock_guard lock(mutex_);
    // Puts the last activity exactly at the limit, so exceedsMonitorTime turns true as soon as the
    // clock moves on.
    lastActivityTime_ = clock_->now() - kMonitorSeconds;
}

double PortInfo::lastActivityTime() const {
    std::lock_guard lock(mutex_);
    return lastActivityTime_;
}

// ---- PortAllocator

PortAllocator::PortAllocator(std::unique_ptr<ServerLauncher> launcher, PortAllocatorSettings settings)
    : launcher_(std::move(launcher)),
      settings_(std::move(settings)),
      loop_(platform::RunLoop::currentShared()),
      clock_(loop_->clock()) {
    // Armed in the body, when the members that expireOldPorts uses have been built.
    checkTimer_ =
        loop_->addTimer(kCheckIntervalSeconds, platform::RunLoop::Repeat::Repeating, [this] { expireOldPorts(); });
}

PortAllocator::~PortAllocator() {
    // The timer's callback holds a plain `this`, so it must be stopped before the members go.
    checkTimer_.invalidate();
}

PortAllocator& PortAllocator::defaultAllocator() {
    // Built on the first call, with the run loop current at that moment. The first caller's thread
    // therefore decides where the periodic checks run.
    static PortAllocator allocator(std::make_unique<ProcessServerLauncher>(getServerExecutable()),
                                   PortAllocatorSettings{getServerExecutable()});
    return allocator;
}

std::string PortAllocator::getServerExecutable() {
    std::error_code error;
    // Looks beside the running program: /opt/app/bin/Client gives /opt/app/bin/PelluxServer. If
    // the link cannot be read, the bare name is used.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "PelluxServer";
    return (self.parent_path() / "PelluxServer").string();
}

int PortAllocator::feedbackPort() {
    return ports::feedbackPort();
}

platform::URL PortAllocator::defaultFeedbackURL() {
    return platform::URL{"", platform::format("http://localhost:%d", feedbackPort())};
}

bool PortAllocator::beNice() const {
    // An explicit setting wins over the user default, and with neither the answer is yes.
    if (settings_.beNice) return *settings_.beNice;
    const auto value = platform::UserDefaults::standardUserDefaults().objectForKey("beNice");
    return value.isNull() ? true : value.boolValue();
}

int PortAllocator::maximumConcurrentTasks() const {
    if (settings_.maximumConcurrentTasks) return *settings_.maximumConcurrentTasks;
    const auto value = platform::UserDefaults::standardUserDefaults().integerForKey("maximumConcurrentTasks");
    // A stored value below 1 gives 4, and a large one is cut to the number of server ports, since
    // each server needs its own.
    return value >= 1 ? static_cast<int>(std::min<std::int64_t>(value, ports::kServerPortCount)) : 4;
}

std::string PortAllocator::getExecutable() const {
    // Without the tool the server runs at normal priority rather than not at all.
    if (beNice() && ::access(settings_.niceExecutable.c_str(), X_OK) == 0) return settings_.niceExecutable;
    return settings_.serverExecutable;
}

std::vector<std::string> PortAllocator::argumentsForPort(int port) const {
    std::vector<std::string> arguments;
    // When the nice tool is what gets launched, the server's path becomes its first argument:
    // (server, port). Launched directly, the server gets only (port).
    if (getExecutable() != settings_.serverExecutable) arguments.push_back(settings_.serverExecutable);
    arguments.push_back(platform::format("%d", port));
    return arguments;
}

// Reservations count as well, so servers still starting take up room in the pool.
bool PortAllocator::poolNotFull() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(allocatedPorts_.size()) < maximumConcurrentTasks();
}

std::shared_ptr<HTTPOutOfProcProxy> PortAllocator::leastLoadedServer() const {
    std::vector<std::shared_ptr<HTTPOutOfProcProxy>> running;
    for (const auto& [port, info] : snapshot()) running.push_back(info->proxy());
    if (running.empty()) return nullptr;
    // The choice is random among the recorded servers; their queues are not compared.
    return running[static_cast<std::size_t>(::random()) % running.size()];
}

// Tries to bind the loopback port and closes the socket at once. The answer holds for that moment
// only, and a held port may belong to any process, not just to a server of ours.
bool PortAllocator::serverOnPort(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connections of an ended server lingering in TIME_WAIT do not hold the port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    // Every bind failure counts as held, so a port we could not use for another reason is skipped
    // too.
    const bool held = result != 0;
    ::logMessage(kClassName, kLoggingMessaging, "Result %d when attempting to open socket %d. Server there?:%d", result,
                 port, held ? 1 : 0);
    return held;
}

// The caller must hold mutex_. The lowest usable port wins: with the first recorded in the map and
// the second held by a stranger, the third is answered. Raises when the range is exhausted.
int PortAllocator::findNextPortLocked() {
    for (int port = ports::firstServerPort(); port <= ports::lastServerPort(); ++port) {
        if (allocatedPorts_.count(port)) {
            logMessage(kLoggingMessaging, "Socket %@ in use - skipping", port);
        } else if (serverOnPort(port)) {
            logMessage(kLoggingMessaging,
                       "Socket not logged with us - but we can't open it. A hung process maybe?. Port %d skipped.",
                       port);
        } else {
            return port;
        }
    }
    Exception::raise(kNoPortAvailable, "There are no free ports available");
}

// Reserves nothing, so the port may be taken by the time the caller uses it. newServer uses the
// locked form to search and reserve in one step.
int PortAllocator::findNextPort() {
    std::lock_guard lock(mutex_);
    return findNextPortLocked();
}

std::vector<int> PortAllocator::portsInUse() const {
    std::vector<int> held;
    // Probes up to lastProbedServerPort, a separate limit from the one for new servers, and does
    // not consult the map.
    for (int port = ports::firstServerPort(); port <= ports::lastProbedServerPort(); ++port) {
        if (serverOnPort(port)) held.push_back(port);
    }
    return held;
}

void PortAllocator::dropReservation(int port) {
    std::lock_guard lock(mutex_);
    const auto it = allocatedPorts_.find(port);
    // Erases only a null entry, so a server recorded there in the meantime is kept.
    if (it != allocatedPorts_.end() && !it->second) allocatedPorts_.erase(it);
}

std::shared_ptr<HTTPOutOfProcProxy> PortAllocator::newServer() {
    int port = 0;
    {
        std::lock_guard lock(mutex_);
        port = findNextPortLocked();
        // Reserved under the same lock as the search; otherwise two callers could be given the
        // same port. The lock is then released, because the start may take many seconds.
        allocatedPorts_[port] = nullptr;
    }
    std::shared_ptr<PortInfo> info;
    try {
        info = startServerProcess(port, true);
    } catch (...) {
        // A launched process that never answered is left running; its port stays held by it.
        dropReservation(port);
        throw;
    }
    std::lock_guard lock(mutex_);
    // If returnPort removed the reservation meanwhile, this creates the entry again. Only a filled
    // entry is a conflict.
    auto& entry = allocatedPorts_[port];
    if (entry) {
        Exception::raise(platform::kInternalInconsistencyException, "Port %d was recorded while its server started",
                         port);
    }
    entry = info;
    return info->proxy();
}

std::shared_ptr<PortInfo> PortAllocator::startServerProcess(int port, bool waitForServer) {
    const std::string executable = getExecutable();
    const auto arguments = argumentsForPort(port);
    logMessage(kLoggingDebug, "Starting a new server process %@, with args %@", executable, joined(arguments));
    const int pid = launcher_->launch(executable, arguments, port);
    auto proxy = std::make_shared<HTTPOutOfProcProxy>(port);
    // Has to precede setFeedbackURL, which needs a server that already answers. If either raises,
    // no PortInfo is made and newServer gives up the reservation.
    if (waitForServer) waitForServerToStart(*proxy);
    proxy->setFeedbackURL(defaultFeedbackURL());
    return std::make_shared<PortInfo>(this, proxy, pid, clock_);
}

void PortAllocator::pause(double seconds) {
    auto& loop = platform::RunLoop::current();
    // When this thread's loop runs on the allocator's clock, the loop is kept running, so timers
    // such as expireOldPorts can fire inside the pause. Callers must therefore not hold mutex_.
    if (loop.clock() == clock_) {
        loop.runFor(seconds);
        return;
    }
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    // Nobody signals the condition and the predicate stays false, so a spurious wake-up cannot cut
    // the wait short. Waiting on clock_ keeps the pause in step with the deadlines computed from
    // it.
    platform::waitFor(*clock_, lock, never, seconds, [] { return false; });
}

void PortAllocator::waitForServerToStart(HTTPOutOfProcProxy& proxy) {
    const double deadline = clock_->now() + kStartWaitSeconds;
    for (;;) {
        // Tested before each pause, so the first probe comes one step after the launch. A probe
        // already begun may run past the deadline.
        if (clock_->now() >= deadline) {
            Exception::raise(kServerDidntStart, "We waited 20s for the server, but couldn't see it");
        }
        pause(kStartWaitStepSeconds);
        try {
            if (proxy.isAlive()) {
                logMessage(kLoggingDebug, "Server started (verified)");
                return;
            }
        } catch (const Exception& e) {
            log("(waiting) %@", e.description());
        }
    }
}

// Copies the shared pointers, so callers can send requests without the lock and an entry stays
// usable even if it is given up meanwhile. Reservations are left out, which is why callers need no
// null check.
std::vector<std::pair<int, std::shared_ptr<PortInfo>>> PortAllocator::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<int, std::shared_ptr<PortInfo>>> entries;
    for (const auto& [port, info] : allocatedPorts_) {
        if (info) entries.emplace_back(port, info);
    }
    return entries;
}

// Records servers that are already running and answers the jobs they hold. A held port is either
// known, being started by someone else, or unknown; only an unknown one is reserved and asked for
// its process ID.
std::vector<std::string> PortAllocator::refreshProxyCache() {
    std::vector<std::string> identifiers;
    for (const int port : portsInUse()) {
        std::shared_ptr<HTTPOutOfProcProxy> proxy;
        bool reserved = false;
        {
            std::lock_guard lock(mutex_);
            const auto it = allocatedPorts_.find(port);
            if (it != allocatedPorts_.end() && it->second) {
                log("Not refreshing proxy for %@ - it already exists", port);
                proxy = it->second->proxy();
            } else if (it != allocatedPorts_.end()) {
                continue;  // a server is being started there
            } else {
                allocatedPorts_[port] = nullptr;
                reserved = true;
            }
        }
        if (reserved) {
            proxy = std::make_shared<HTTPOutOfProcProxy>(port);
            int pid = 0;
            try {
                // Doubles as the test of whether the holder is a server of ours. If it raises, the
                // reservation is dropped and the port is passed over.
                pid = proxy->processID();
            } catch (const Exception& e) {
                log(" *** Unable to get process ID for %@, skpping this process. %@", port, e.description());
                dropReservation(port);
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                auto& entry = allocatedPorts_[port];
                // If the entry was filled while the lock was free, that one stays and its proxy is
                // used in place of the new one.
                if (!entry) entry = std::make_shared<PortInfo>(this, proxy, pid, clock_);
                proxy = entry->proxy();
            }
            log("Reconnected to %@", port);
        }
        // The call also refills the proxy's own list, which receivedProgressNotification and
        // proxyRunningIdentifier search to find a job's server.
        for (auto& identifier : proxy->currentlyQueued()) identifiers.push_back(std::move(identifier));
    }
    return identifiers;
}

void PortAllocator::informServersOfFeedbackURL() {
    logMessage(kLoggingMessaging, "Telling servers where the UI is ...");
    for (const auto& [port, info] : snapshot()) {
        try {
            // The address goes first, so a server knows where to report before it hears that the
            // client is back. One that fails is logged and the others are still told.
            info->proxy()->setFeedbackURL(defaultFeedbackURL());
            info->proxy()->clientHasReturned();
        } catch (const Exception& e) {
            log("Failed to tell server at %d, %@", port, e.description());
        }
    }
    logMessage(kLoggingMessaging, "Telling servers where the UI is ... Done");
}

void PortAllocator::informServersThatUIIsGoingAway() {
    logMessage(kLoggingMessaging, "Telling servers that we're going away ...");
    for (const auto& [port, info] : snapshot()) {
        try {
            info->proxy()->clientIsGoingAway();
        } catch (const Exception& e) {
            log("Failed to tell server at %d, %@", port, e.description());
        }
    }
    logMessage(kLoggingMessaging, "Telling servers that we're going away ... done");
}

void PortAllocator::giveUp(int port, const std::shared_ptr<PortInfo>& info) {
    {
        std::lock_guard lock(mutex_);
        const auto it = allocatedPorts_.find(port);
        // The port may have been given up or reused since the caller's snapshot, so only the very
        // same entry is erased. A second call for it ends here and posts no second notification.
        if (it == allocatedPorts_.end() || it->second != info) return;
        logMessage(kLoggingQueueing, "Server on port %@ is toast - returning port number to the pool", port);
        allocatedPorts_.erase(it);
    }
    // Posted after the lock is released, so that an observer can call back into the allocator.
    platform::NotificationCenter::defaultCenter().post(kServerOnPortIsToast, info->proxy());
}

// A server whose port is free is given up at once, quiet or not. One that still holds its port is
// questioned only when quiet, since each isDead call raises its death count; while it keeps
// reporting progress it is left alone.
void PortAllocator::expireOldPorts() {
    for (const auto& [port, info] : snapshot()) {
        const bool held = serverOnPort(port);
        if (info->exceedsMonitorTime()) {
            if (!held) {
                log("The server on %@ is no more.", port);
                giveUp(port, info);
            } else if (info->proxy()->isDead()) {
                log("Server at %@ is toast.  It's still alive though - we might have lost some jobs.", port);
                // Ended before the entry is dropped. If it outlives the wait, its port still fails
                // the bind test and findNextPortLocked passes over it.
                terminateServer(*info);
                giveUp(port, info);
            } else {
                log("Not heard anything from %@ in a long time.  Not dead yet.", port);
            }
        } else if (!held) {
            log("Server on port %@ has vanished or terminated.", port);
            giveUp(port, info);
        }
    }
}

void PortAllocator::terminateServer(const PortInfo& info) {
    const int pid = info.processID();
    // Pid 0 names no single process: a signal sent to it would go to our whole process group.
    if (pid == 0) return;
    const int port = info.proxy()->usingPort();
    std::string why;
    // The pid came from the server itself (or from our launch); it is signalled only when it
    // still is our server on that port.
    const auto process = launcher_->openServer(pid, port, why);
    if (!process) {
        log("Not terminating pid %d on port %d: %@", pid, port, why);
        return;
    }
    log("Terminating server on port %d, pid %d", port, pid);
    const int result = process->sendSignal(SIGTERM);
    if (result != 0) {
        log("Couldn't terminate process - error %d", result);
        return;
    }
    const double start = clock_->now();
    // An accepted signal does not mean the process has ended, so this polls about once a second
    // until it has or kTerminationWaitSeconds is over. An error from the poll is logged and the
    // wait goes on.
    while (clock_->now() - start < kTerminationWaitSeconds) {
        int error = 0;
        if (process->hasEnded(error)) return;
        if (error != 0) {
            log("Error while waiting for %d to terminate, %d", pid, error);
        } else {
            log("Still waiting ... got %d", 0);
        }
        pause(1);
    }
    log("Timed out while waiting for pid %d to terminate", pid);
}

void PortAllocator::serverShuttingDown(int port) {
    logMessage(kLoggingMessaging, "Forcing port %d to be monitored soon", port);
    // The entry stays, as the server may still be finishing. The coming checks treat it as quiet
    // at once instead of after the full quiet time.
    if (const auto info = portInfoOnPort(port)) info->forceMonitoring();
}

// Drops the entry whether reserved or filled, and unlike giveUp posts no notification.
void PortAllocator::returnPort(int port) {
    std::lock_guard lock(mutex_);
    allocatedPorts_.erase(port);
}

void PortAllocator::receivedProgressNotification(const std::string& identifier) {
    for (const auto& [port, info] : snapshot()) {
        const auto queued = info->proxy()->queuedIdentifiers();
        if (std::find(queued.begin(), queued.end(), identifier) != queued.end()) {
            // Both calls are needed: this one resets the death count and portInUse restarts the
            // quiet time. A job found on no server's list is ignored.
            info->proxy()->receivedProgressNotification(identifier);
            info->portInUse();
            return;
        }
    }
}

std::shared_ptr<PortInfo> PortAllocator::portInfoOnPort(int port) const {
    std::lock_guard lock(mutex_);
    const auto it = allocatedPorts_.find(port);
    // Null means either an unknown port or one that is only reserved.
    return it == allocatedPorts_.end() ? nullptr : it->second;
}

std::shared_ptr<HTTPOutOfProcProxy> PortAllocator::proxyOnPort(int port) const {
    const auto info = portInfoOnPort(port);
    return info ? info->proxy() : nullptr;
}

// Searches the local lists and sends no request, so the answer is as fresh as the last queue,
// abort or currentlyQueued.
std::shared_ptr<HTTPOutOfProcProxy> PortAllocator::proxyRunningIdentifier(const std::string& identifier) const {
    for (const auto& [port, info] : snapshot()) {
        const auto queued = info->proxy()->queuedIdentifiers();
        if (std::find(queued.begin(), queued.end(), identifier) != queued.end()) return info->proxy();
    }
    return nullptr;
}

std::vector<std::string> PortAllocator::queuedIdentifiersForAllProxies() const {
    std::vector<std::string> identifiers;
    for (const auto& [port, info] : snapshot()) {
        for (auto& identifier : info->proxy()->queuedIdentifiers()) identifiers.push_back(std::move(identifier));
    }
    return identifiers;
}

std::vector<int> PortAllocator::allocatedPorts() const {
    std::lock_guard lock(mutex_);
    std::vector<int> ports;
    // Includes reserved ports, which snapshot leaves out.
    for (const auto& [port, info] : allocatedPorts_) ports.push_back(port);
    return ports;
}
