#pragma once
// Starting other programs: an argument vector, never a shell string.
//
// The child gets /dev/null as standard input; standard output and error are inherited, or both
// appended to `outputPath` (created with mode 0600). Every other descriptor is closed before the
// program runs, whatever its close-on-exec flag, and signal dispositions and the signal mask are
// reset. `detach` puts the child in a session of its own (setsid), so it outlives us and the
// terminal's hang-up. The environment is ours plus `extraEnvironment`.
//
// Every child is reaped by one process-wide registry as soon as it exits, whether or not its Task
// still exists, and no other child of the process is waited for.
//
// Threads: a Task may be used from any thread; its exit record is guarded by the record's own
// mutex (see detail/TaskReaper.h).

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace detail {
struct TaskExit;
}

inline constexpr const char* kTaskLaunchException = "TaskLaunchException";

struct TaskOptions {
    std::string executable;              // a path to the program; no PATH search
    std::vector<std::string> arguments;  // after argv[0], which is `executable`
    std::optional<std::string> outputPath;
    bool detach = false;
    std::map<std::string, std::string> extraEnvironment;
};

class Task {
public:
    enum class TerminationReason { Exit, UncaughtSignal };

    // Raises kTaskLaunchException when the program cannot be started (no such file, not
    // executable, output file not writable, ...).
    static std::shared_ptr<Task> launch(const TaskOptions& options);

    Task(pid_t pid, std::shared_ptr<detail::TaskExit> exit);
    // Neither waits nor kills: a running child goes on and is reaped when it ends.
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // Answers false when `timeoutSeconds` passed before the child ended (waits without limit
    // when none is given).
    bool waitUntilExit(std::optional<double> timeoutSeconds = std::nullopt) const;
    // The exit code, or 128 + the signal that ended it; -1 when another waiter of the process
    // took the child's status first. Raises kInvalidArgumentException while running.
    int terminationStatus() const;
    TerminationReason terminationReason() const;

    void terminate();  // SIGTERM
    // Does nothing once the child has been reaped, so a reused pid is never hit.
    void signal(int signalNumber);

private:
    const pid_t pid_;                               // set once
    const std::shared_ptr<detail::TaskExit> exit_;  // set once; shared with the registry
};

}  // namespace platform
