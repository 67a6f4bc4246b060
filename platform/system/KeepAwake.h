#pragma once
// Keeps the machine from going to sleep while a job runs: a logind "idle" inhibitor over the
// system bus, taken on the first sign of activity and released when the object goes. An idle
// inhibitor blocks only automatic idle actions, never a suspend the user asks for. Without a
// system bus (or logind) the failure is written to standard error once and work goes on.
//
// Threads: owner thread only (the job thread that reports progress).

#include <string>

namespace platform::system {

class KeepAwake {
public:
    explicit KeepAwake(std::string why);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // "The user is active": takes the inhibitor unless held or a first attempt failed.
    void userActivity();
    bool isHeld() const { return fd_ >= 0; }
    bool hasFailed() const { return failed_; }
    void release();

private:
    std::string why_;
    int fd_ = -1;  // the inhibitor: closing it releases the inhibition
    bool failed_ = false;
};

}  // namespace platform::system
