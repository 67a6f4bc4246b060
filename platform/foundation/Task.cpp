#include "foundation/Task.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/Exception.h"
#include "foundation/detail/TaskReaper.h"

extern char** environ;

namespace platform {

namespace {

// posix_spawn rather than fork: glibc's spawn reports a failed exec to the caller as its result
// (the child never runs our code after exec fails), and its close-from action uses close_range,
// falling back to the entries of /proc/self/fd.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void check(int result, const char* step, const std::string& executable) {
    if (result != 0)
        Exception::raise(kTaskLaunchException, "Unable to start %@ (%s): %s", executable, step, std::strerror(result));
}

bool holdsNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

// "NAME=value" strings: ours, with `extra` added or replacing.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra,
                                         const std::string& executable) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos && extra.count(std::string(text.substr(0, equals))) > 0) continue;
        entries.emplace_back(text);
    }
    for (const auto& [name, value] : extra) {
        if (name.empty() || name.find('=') != std::string::npos || holdsNul(name) || holdsNul(value)) {
            Exception::raise(kTaskLaunchException, "Unable to start %@: the environment name \"%@\" is not valid",
                             executable, name);
        }
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::shared_ptr<Task> Task::launch(const TaskOptions& options) {
    const std::string& executable = options.executable;
    if (executable.find('/') == std::string::npos || holdsNul(executable)) {
        Exception::raise(kTaskLaunchException, "Unable to start \"%@\": the program must be given by its path",
                         executable);
    }
    std::vector<std::string> argumentStrings{executable};
    for (const auto& argument : options.arguments) {
        if (holdsNul(argument))
            Exception::raise(kTaskLaunchException, "Unable to start %@: an argument holds a NUL character", executable);
        argumentStrings.push_back(argument);
    }
    std::vector<std::string> environmentStrings = environmentWith(options.extraEnvironment, executable);
    std::vector<char*> argv = pointersTo(argumentStrings);
    std::vector<char*> envp = pointersTo(environmentStrings);

    SpawnActions actions;
    int outputFd = -1;
    if (options.outputPath) {
        outputFd = ::open(options.outputPath->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
        if (outputFd < 0) {
            Exception::raise(kTaskLaunchException, "Unable to open %@ for the output of %@: %s", *options.outputPath,
                             executable, std::strerror(errno));
        }
    }
    const FileDescriptor output(outputFd);
    if (output.get() >= 0) {
        check(::posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDOUT_FILENO), "output", executable);
        check(::posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDERR_FILENO), "output", executable);
    }
    // After the dup2s, so an output descriptor that happens to be 0 is not lost first.
    check(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0), "input",
          executable);
    check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1), "descriptors", executable);

    SpawnAttributes attributes;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.detach) flags |= POSIX_SPAWN_SETSID;
    check(::posix_spawnattr_setflags(attributes.get(), flags), "attributes", executable);
    check(::posix_spawnattr_setsigmask(attributes.get(), &none), "attributes", executable);
    check(::posix_spawnattr_setsigdefault(attributes.get(), &all), "attributes", executable);

    pid_t pid = -1;
    const int result =
        ::posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    if (result != 0)
        Exception::raise(kTaskLaunchException, "Unable to start %@: %s", executable, std::strerror(result));

    const auto pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        Exception::raise(kTaskLaunchException, "Unable to watch %@ once started: %s", executable, std::strerror(error));
    }
    return std::make_shared<Task>(pid, detail::TaskReaper::shared().watch(pid, pidfd));
}

Task::Task(pid_t pid, std::shared_ptr<detail::TaskExit> exit) : pid_(pid), exit_(std::move(exit)) {}

Task::~Task() = default;

bool Task::isRunning() const {
    return !exit_->reapIfExited();
}

bool Task::waitUntilExit(std::optional<double> timeoutSeconds) const {
    std::unique_lock lock(exit_->mutex);
    const auto reaped = [this] { return exit_->reaped; };
    if (!timeoutSeconds) {
        exit_->exited.wait(lock, reaped);
        return true;
    }
    // Clamped so that the conversion to the clock's nanoseconds cannot overflow.
    const double seconds = std::clamp(*timeoutSeconds, 0.0, 1e9);
    return exit_->exited.wait_for(lock, std::chrono::duration<double>(seconds), reaped);
}

int Task::terminationStatus() const {
    const std::lock_guard lock(exit_->mutex);
    if (!exit_->reaped) Exception::raise(kInvalidArgumentException, "Task %d is still running", pid_);
    if (!exit_->statusKnown) return -1;
    const int status = exit_->waitStatus;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

Task::TerminationReason Task::terminationReason() const {
    const std::lock_guard lock(exit_->mutex);
    if (!exit_->reaped) Exception::raise(kInvalidArgumentException, "Task %d is still running", pid_);
    return exit_->statusKnown && WIFSIGNALED(exit_->waitStatus) ? TerminationReason::UncaughtSignal
                                                                : TerminationReason::Exit;
}

void Task::terminate() {
    signal(SIGTERM);
}

void Task::signal(int signalNumber) {
    const std::lock_guard lock(exit_->mutex);
    if (!exit_->reaped) ::kill(pid_, signalNumber);
}

}  // namespace platform
