#pragma once
// Private to foundation's Task. The one registry that reaps the children Task starts: a pidfd
// per child plus an eventfd, polled by a single thread, so every child is reaped when it exits
// (even after its Task was dropped) and no other child of the process is ever waited for.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::detail {

// What is known of one child's end. Reaping happens under `mutex`, so while `reaped` is false the
// pid is still ours (running or a zombie) and may be signalled without hitting a stranger.
struct TaskExit {
    explicit TaskExit(pid_t childPid) : pid(childPid) {}

    const pid_t pid;  // set once
    std::mutex mutex;
    std::condition_variable exited;  // notified when `reaped` becomes true
    bool reaped = false;             // guarded by mutex
    bool statusKnown = false;        // guarded by mutex; false when someone else reaped it
    int waitStatus = 0;              // guarded by mutex; as waitpid reports it

    // Reaps the child when it has exited; answers whether it is gone.
    bool reapIfExited();
};

// Threads: `watch` from any thread; the reaper thread owns the poll loop. children_ is guarded
// by mutex_; wakeFd_ is set once; the thread is stopped through stopping_ plus the eventfd and
// joined in the destructor (a function-local static, so at process exit).
class TaskReaper {
public:
    static TaskReaper& shared();

    TaskReaper();
    ~TaskReaper();
    TaskReaper(const TaskReaper&) = delete;
    TaskReaper& operator=(const TaskReaper&) = delete;

    // Takes ownership of `pidfd` (a pidfd of `pid`, a child of ours).
    std::shared_ptr<TaskExit> watch(pid_t pid, int pidfd);

private:
    struct Child {
        int pidfd;
        std::shared_ptr<TaskExit> exit;
    };

    void run();
    void wake() const;

    int wakeFd_ = -1;  // set once
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Child> children_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace platform::detail
