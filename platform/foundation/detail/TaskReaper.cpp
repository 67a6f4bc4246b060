#include "foundation/detail/TaskReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/Exception.h"
#include "foundation/Task.h"

namespace platform::detail {

bool TaskExit::reapIfExited() {
    const std::lock_guard lock(mutex);
    if (reaped) return true;
    int status = 0;
    pid_t result;
    do result = ::waitpid(pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0) return false;
    reaped = true;
    statusKnown = result == pid;  // ECHILD: a waitpid(-1) elsewhere took it first
    waitStatus = status;
    exited.notify_all();
    return true;
}

TaskReaper& TaskReaper::shared() {
    static TaskReaper reaper;
    return reaper;
}

TaskReaper::TaskReaper() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        Exception::raise(kTaskLaunchException, "Unable to create the task reaper's eventfd: %s", std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

TaskReaper::~TaskReaper() {
    stopping_ = true;
    wake();
    thread_.join();
    for (const auto& child : children_) ::close(child.pidfd);
    ::close(wakeFd_);
}

std::shared_ptr<TaskExit> TaskReaper::watch(pid_t pid, int pidfd) {
    auto exit = std::make_shared<TaskExit>(pid);
    {
        const std::lock_guard lock(mutex_);
        children_.push_back(Child{pidfd, exit});
    }
    wake();
    return exit;
}

void TaskReaper::wake() const {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) already means "wake up".
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TaskReaper::run() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<TaskExit>> exits;
    while (!stopping_) {
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        exits.clear();
        {
            const std::lock_guard lock(mutex_);
            for (const auto& child : children_) {
                fds.push_back(pollfd{child.pidfd, POLLIN, 0});
                exits.push_back(child.exit);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR; anything else cannot happen here
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0 || !exits[i - 1]->reapIfExited()) continue;
            const std::lock_guard lock(mutex_);
            for (auto it = children_.begin(); it != children_.end(); ++it) {
                if (it->pidfd == fds[i].fd) {
                    ::close(it->pidfd);
                    children_.erase(it);
                    break;
                }
            }
        }
    }
}

}  // namespace platform::detail
