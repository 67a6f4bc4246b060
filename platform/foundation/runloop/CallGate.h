#pragma once
// Guards one callback that several threads may call while another thread unregisters it.
//
// Threads: any. Once `close()` returns, no call is running on another thread and none starts.
// Calls running on the closing thread itself (a callback removing itself, or a nested call
// further up the same stack) are not waited for, so self-removal cannot deadlock.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class CallGate {
public:
    // One entry through the gate; false (and nothing to leave) once the gate is closed.
    class Pass {
    public:
        explicit Pass(CallGate& gate) : gate_(gate), entered_(gate.enter()) {}
        ~Pass() {
            if (entered_) gate_.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        CallGate& gate_;
        const bool entered_;
    };

    bool enter() {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        active_.push_back(std::this_thread::get_id());
        return true;
    }

    void leave() {
        std::lock_guard lock(mutex_);
        const auto it = std::find(active_.begin(), active_.end(), std::this_thread::get_id());
        if (it != active_.end()) active_.erase(it);
        // Notified under the lock: the closer may free the gate as soon as it can re-lock.
        idle_.notify_all();
    }

    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        const auto self = std::this_thread::get_id();
        idle_.wait(lock,
                   [&] { return std::all_of(active_.begin(), active_.end(), [&](auto id) { return id == self; }); });
    }

    bool isClosed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::mutex mutex_;  // guards closed_ and active_
    std::condition_variable idle_;
    bool closed_ = false;
    std::vector<std::thread::id> active_;  // one element per call in progress
};

}  // namespace platform
