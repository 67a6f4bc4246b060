#pragma once
// Copies one regular file into a folder in the background, with status reports on a run loop:
// the bytes go in chunks to a temporary name in the target folder, are fsync'ed (file and
// folder), and only then renamed to the target name, so the target never exists half-written.
// Status arrives every `statusIntervalSeconds` while the copy runs and once more, with the stage
// `kCopyStageComplete` and the final error (0 for none), when it has ended.
//
// An existing target is replaced only when the overwrite option is given and it is a regular
// file (or a symbolic link, which is replaced itself, never followed); a folder is never
// replaced. Errors are errno values.
//
// Threads: the copy runs on a worker thread of the object; the status callback runs on the given
// run loop's thread while that thread runs its loop. `cancel` may be called from any thread;
// the destructor cancels and joins the worker; a status queued after that is dropped. Fields:
// the shared state is set once before the worker starts, then read by it through atomics.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/runloop/RunLoop.h"

namespace platform::system {

inline constexpr std::uint32_t kCopyStageUndefined = 0;
inline constexpr std::uint32_t kCopyStagePreflighting = 1;
inline constexpr std::uint32_t kCopyStageRunning = 2;
inline constexpr std::uint32_t kCopyStageComplete = 3;

struct CopyStatus {
    std::uint32_t stage = kCopyStageUndefined;
    int error = 0;
    std::uint64_t bytesCompleted = 0;
    std::uint64_t totalBytes = 0;
    // bytesCompleted / totalBytes; an empty file counts as done once complete, 0 before.
    float fraction() const;
};

class AsyncFileCopy {
public:
    using StatusCallback = std::function<void(const CopyStatus&)>;
    enum class Overwrite { No, Yes };
    static constexpr std::size_t kChunkBytes = 1 << 20;

    // Nothing starts until `start`.
    AsyncFileCopy(std::shared_ptr<RunLoop> loop, double statusIntervalSeconds, StatusCallback callback);
    ~AsyncFileCopy();
    AsyncFileCopy(const AsyncFileCopy&) = delete;
    AsyncFileCopy& operator=(const AsyncFileCopy&) = delete;

    // Answers 0 when the copy started, else an errno value (bad source, bad target name or
    // folder, already started); a copy that started always ends with a complete status.
    int start(const std::string& source, const std::string& targetFolder, const std::string& targetName,
              Overwrite overwrite);
    // The copy ends soon with ECANCELED; its temporary file is removed.
    void cancel();
    bool isComplete() const;

    struct State;  // opaque outside the .cpp

private:
    // Shared with the worker and with the status calls queued on the loop, which check that
    // the object still exists (its destructor clears the callback under the state's mutex).
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace platform::system
