#pragma once
// The main thread's identity and calls performed on it. Each program's main calls
// `markMainThread()` first; the main run loop (RunLoop::main()) belongs to that thread, and in
// the GUI it is driven by the toolkit's event loop, elsewhere by RunLoop::run().
//
// Threads: any thread may ask or perform; marking happens once, on the main thread.

#include <functional>
#include <thread>

namespace platform {

// Marks the calling thread as the main thread; again on the same thread it does nothing, on
// another thread it raises NSInternalInconsistencyException.
void markMainThread();
bool isMainThread();

enum class WaitMode { DontWait, Wait };

// `Wait`: on the main thread `fn` runs at once; on any other thread it is queued on the main run
// loop and the caller blocks until it has run, and an exception it threw is raised again in the
// caller (a platform::Exception keeps its class, name and reason). The main run loop must be
// running for a waiting call from another thread to return.
// `DontWait`: `fn` is always queued, also on the main thread, so functions run in the order they
// were performed and never inside the caller; an exception it throws is written to standard
// error by the loop.
// Raises NSInternalInconsistencyException when no main thread has been marked.
void performOnMain(std::function<void()> fn, WaitMode mode);

}  // namespace platform
