#pragma once
// The process-wide recursive lock under which movie work that must not overlap is done: the
// frame reader takes it once per decoded frame, the audio conversion once per packet it decodes.
// Holders take it for short sections and never while waiting on a thread that needs it.

#include <mutex>

class QTLock {
public:
    QTLock() = delete;
    static std::recursive_mutex& generalQTLock();
};

// Waits that keep the calling thread's run loop serving its timers and performed calls.
class RunLoopWaits {
public:
    RunLoopWaits() = delete;
    // Runs the current thread's run loop until `seconds` from now on its clock.
    static void runDefaultAndConnectionFor(double seconds);
    static void runDefaultAndConnectionForMinimalTime() { runDefaultAndConnectionFor(0.01); }
};
