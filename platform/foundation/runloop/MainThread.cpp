#include "foundation/runloop/MainThread.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"

namespace platform {

void markMainThread() {
    RunLoop::markCurrentThreadAsMain();
}

bool isMainThread() {
    return RunLoop::mainThreadId() == std::this_thread::get_id();
}

void performOnMain(std::function<void()> fn, WaitMode mode) {
    if (RunLoop::mainThreadId() == std::thread::id{}) {
        // Without this, RunLoop::main() would make the caller the main thread and a waiting
        // caller would wait for itself.
        Exception::raise(kInternalInconsistencyException, "No main thread has been marked");
    }
    if (mode == WaitMode::DontWait) {
        RunLoop::main().perform(std::move(fn));
        return;
    }
    if (isMainThread()) {
        fn();
        return;
    }

    struct Completion {
        std::mutex mutex;  // guards done and error
        std::condition_variable finished;
        bool done = false;
        std::exception_ptr error;
    };
    const auto completion = std::make_shared<Completion>();
    RunLoop::main().perform([completion, fn = std::move(fn)] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(completion->mutex);
        completion->error = error;
        completion->done = true;
        completion->finished.notify_all();
    });
    std::unique_lock lock(completion->mutex);
    completion->finished.wait(lock, [&] { return completion->done; });
    if (completion->error) std::rethrow_exception(completion->error);
}

}  // namespace platform
