#pragma once
// Keeps the machine from going to sleep while a job runs: a logind "idle" inhibitor over the
// system bus. An idle inhibitor blocks only automatic idle actions, never a suspend the user asks
// for. Every `KeepAwake` of the process shares one inhibition: the first to report activity
// takes the inhibitor (or finds it refused), the others join it, and when the last one leaves the
// inhibitor is released and a refusal forgotten. So a job whose compressors, runner and feedback
// client each keep the machine awake makes one request, and without a system bus (or logind)
// writes one line to standard error, not one per object; work goes on either way.
//
// Threads: a `KeepAwake` belongs to its owner thread (the job thread that reports progress); the
// shared inhibition is guarded by its own mutex, so handles on different threads may come and go.

#include <string>

namespace platform::system {

class KeepAwake {
public:
    explicit KeepAwake(std::string why);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // "The user is active": joins the process's inhibition, taking the inhibitor when no handle
    // holds it. Once joined, nothing more is asked (a refusal is not retried while it stands).
    void userActivity();
    // Joined, and the inhibitor is taken.
    bool isHeld() const;
    // Joined, and the inhibitor was refused.
    bool hasFailed() const;
    // Leaves the inhibition; the last handle to leave releases the inhibitor.
    void release();

private:
    std::string why_;
    bool joined_ = false;
};

}  // namespace platform::system
