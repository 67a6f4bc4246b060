#pragma once
// The thread a class names as its owner, checked in debug builds: an owner-thread operation
// called from another thread ends the process with the class and operation named, instead of
// racing. Release builds keep only the identity (`isCurrent` still answers).
//
// Threads: made on the owner thread; `check` and `isCurrent` from any thread.

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

class OwnerThread {
public:
    OwnerThread() : id_(std::this_thread::get_id()) {}

    bool isCurrent() const { return std::this_thread::get_id() == id_; }

    void check([[maybe_unused]] const char* owner, [[maybe_unused]] const char* operation) const {
#ifndef NDEBUG
        if (!isCurrent()) {
            std::fprintf(stderr, "%s::%s called off its owner thread\n", owner, operation);
            std::abort();
        }
#endif
    }

private:
    const std::thread::id id_;
};

}  // namespace platform
