#include "system/AsyncFileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace platform::system {

float CopyStatus::fraction() const {
    if (totalBytes == 0) return stage == kCopyStageComplete ? 1.0f : 0.0f;
    return static_cast<float>(bytesCompleted) / static_cast<float>(totalBytes);
}

struct AsyncFileCopy::State {
    std::shared_ptr<RunLoop> loop;
    double intervalSeconds = 0.5;
    std::string source, folder, name;
    Overwrite overwrite = Overwrite::No;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> complete{false};
    std::atomic<std::uint32_t> stage{kCopyStageUndefined};

    std::mutex callbackMutex;  // guards callback and timer
    StatusCallback callback;
    RunLoop::Timer timer;

    CopyStatus status(std::uint32_t atStage, int error) const {
        return CopyStatus{atStage, error, done.load(), total.load()};
    }
    // On the loop's thread.
    void deliver(const CopyStatus& s) {
        StatusCallback call;
        {
            std::lock_guard lock(callbackMutex);
            call = callback;
        }
        if (call) call(s);
    }
};

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() < 256;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The copy itself, on the worker thread; answers 0 or an errno value.
int copyFile(AsyncFileCopy::State& state);

}  // namespace

AsyncFileCopy::AsyncFileCopy(std::shared_ptr<RunLoop> loop, double statusIntervalSeconds, StatusCallback callback)
    : state_(std::make_shared<State>()) {
    state_->loop = std::move(loop);
    state_->intervalSeconds = statusIntervalSeconds;
    state_->callback = std::move(callback);
}

AsyncFileCopy::~AsyncFileCopy() {
    state_->cancelled.store(true);
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(state_->callbackMutex);
    state_->callback = nullptr;
    state_->timer.invalidate();
}

void AsyncFileCopy::cancel() {
    state_->cancelled.store(true);
}

bool AsyncFileCopy::isComplete() const {
    return state_->complete.load();
}

int AsyncFileCopy::start(const std::string& source, const std::string& targetFolder, const std::string& targetName,
                         Overwrite overwrite) {
    if (worker_.joinable() || !state_->loop) return EALREADY;
    if (!validName(targetName) || targetFolder.empty()) return EINVAL;
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    if (::stat(targetFolder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    state_->source = source;
    state_->folder = targetFolder;
    state_->name = targetName;
    state_->overwrite = overwrite;
    state_->stage.store(kCopyStagePreflighting);

    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->callbackMutex);
        std::weak_ptr<State> weak = state;
        state->timer = state->loop->addTimer(state->intervalSeconds, RunLoop::Repeat::Repeating, [weak] {
            if (std::shared_ptr<State> s = weak.lock())
                if (!s->complete.load()) s->deliver(s->status(s->stage.load(), 0));
        });
    }
    worker_ = std::thread([state] {
        const int error = copyFile(*state);
        state->loop->perform([state, error] {
            {
                std::lock_guard lock(state->callbackMutex);
                state->timer.invalidate();
            }
            state->stage.store(kCopyStageComplete);
            state->complete.store(true);
            state->deliver(state->status(kCopyStageComplete, error));
        });
        state->loop->wakeUp();
    });
    return 0;
}

namespace {

int copyFile(AsyncFileCopy::State& state) {
    Descriptor in(::open(state.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return errno;
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    state.total.store(static_cast<std::uint64_t>(info.st_size));
    Descriptor folder(::open(state.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return errno;

    // An existing target must be one the copy may replace.
    struct stat existing {};
    if (::fstatat(folder.get(), state.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (state.overwrite == AsyncFileCopy::Overwrite::No) return EEXIST;
        if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) return EISDIR;
    } else if (errno != ENOENT) {
        return errno;
    }

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary =
            "." + state.name.substr(0, 200) + ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    Descriptor out(fd);
    auto fail = [&](int error) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return error;
    };

    state.stage.store(kCopyStageRunning);
    std::vector<std::uint8_t> buffer(AsyncFileCopy::kChunkBytes);
    for (;;) {
        if (state.cancelled.load()) return fail(ECANCELED);
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) return fail(errno);
        state.done.fetch_add(static_cast<std::uint64_t>(n));
    }
    if (::fsync(out.get()) != 0) return fail(errno);
    if (::close(out.release()) != 0) return fail(errno);
    if (state.cancelled.load()) return fail(ECANCELED);
    // Checked again just before the rename: a folder that appeared meanwhile is never replaced.
    if (::fstatat(folder.get(), state.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (state.overwrite == AsyncFileCopy::Overwrite::No) return fail(EEXIST);
        if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) return fail(EISDIR);
    }
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), state.name.c_str()) != 0) return fail(errno);
    ::fsync(folder.get());
    return 0;
}

}  // namespace

}  // namespace platform::system
