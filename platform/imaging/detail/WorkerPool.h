#pragma once
// A small fixed set of threads that run the bands of one render. `run` hands out job indices
// 0..count-1 to the workers and the calling thread alike and returns when all are done; the
// first exception a job raises is rethrown to the caller after the others finish.
//
// Threads: `run` is called by the pool's owner thread only (one run at a time). Set once:
// `threads_`. Guarded by `mutex_`: the current batch, `generation_`, `stopping_`. The workers
// sleep on `wake_` and are stopped by `stopping_` plus a notify, then joined in the destructor.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::imaging::detail {

class WorkerPool {
public:
    // `workers` threads besides the caller (0: every job runs on the caller).
    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threadCount() const { return static_cast<int>(threads_.size()) + 1; }
    void run(int count, const std::function<void(int)>& job);

private:
    void workerLoop();
    void drain(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;  // guarded by mutex_
    int count_ = 0;                                  // guarded by mutex_
    int next_ = 0;                                   // guarded by mutex_
    int unfinished_ = 0;                             // guarded by mutex_
    unsigned long generation_ = 0;                   // guarded by mutex_
    bool stopping_ = false;                          // guarded by mutex_
    std::exception_ptr failure_;                     // guarded by mutex_
};

}  // namespace platform::imaging::detail
