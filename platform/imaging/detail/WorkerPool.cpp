#include "imaging/detail/WorkerPool.h"

namespace platform::imaging::detail {

WorkerPool::WorkerPool(int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

// Runs jobs of the current batch until none is left; called with the lock held.
void WorkerPool::drain(std::unique_lock<std::mutex>& lock) {
    while (job_ && next_ < count_) {
        const int index = next_++;
        const auto* job = job_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*job)(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_) failure_ = failure;
        if (--unfinished_ == 0) done_.notify_all();
    }
}

void WorkerPool::workerLoop() {
    std::unique_lock lock(mutex_);
    unsigned long seen = generation_;
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        drain(lock);
    }
}

void WorkerPool::run(int count, const std::function<void(int)>& job) {
    if (count <= 0) return;
    std::unique_lock lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    unfinished_ = count;
    failure_ = nullptr;
    ++generation_;
    lock.unlock();
    if (count > 1) wake_.notify_all();
    lock.lock();
    drain(lock);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    job_ = nullptr;
    const auto failure = failure_;
    failure_ = nullptr;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace platform::imaging::detail
