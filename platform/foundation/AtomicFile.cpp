#include "foundation/AtomicFile.h"
#include "foundation/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/Exception.h"

namespace platform {

namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    Exception::raise(kFileHandleOperationException, "%s %@: %s", what, path, std::strerror(error));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    std::string temporary = path + ".XXXXXX.tmp";
    FileDescriptor fd(::mkstemps(temporary.data(), 4));
    if (fd.get() < 0) fail("Unable to create a temporary file for", path, errno);
    auto removeAndFail = [&](const char* what) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(what, path, error);
    };
    if (::fchmod(fd.get(), mode) != 0) removeAndFail("Unable to set the mode of");
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            removeAndFail("Unable to write");
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) removeAndFail("Unable to sync");
    if (::close(fd.release()) != 0) removeAndFail("Unable to close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) removeAndFail("Unable to rename into");
    FileDescriptor folder(::open(platform::paths::folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

void writeFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
    writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::string readFile(const std::string& path, std::size_t maximumBytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("Unable to open", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail("Unable to read the attributes of", path, errno);
    if (!S_ISREG(info.st_mode)) Exception::raise(kFileHandleOperationException, "%@ is not a regular file", path);
    if (static_cast<std::size_t>(info.st_size) > maximumBytes) {
        Exception::raise(kFileHandleOperationException, "%@ is larger than %zu bytes", path, maximumBytes);
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Unable to read", path, errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > maximumBytes)
            Exception::raise(kFileHandleOperationException, "%@ is larger than %zu bytes", path, maximumBytes);
    }
    return out;
}

}  // namespace platform
