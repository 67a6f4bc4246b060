#include "system/ServerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::system {

namespace {

constexpr std::size_t kMaximumTableBytes = 16u << 20;
constexpr int kMaximumDescriptorsScanned = 1 << 16;

// Through the system calls: this C library's header declares them without C linkage.
int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}
int sendThroughPidfd(int pidfd, int signalNumber) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0u));
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < 16) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class T>
bool parse(std::string_view text, T& value, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaximumTableBytes) return std::nullopt;
    }
    return text;
}

bool holdsSocket(pid_t pid, unsigned long inode) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    int scanned = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (++scanned > kMaximumDescriptorsScanned) break;
        if (entry->d_name[0] == '.') continue;
        char target[128];
        const ssize_t length = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (length <= 0) continue;
        if (std::string_view(target, static_cast<std::size_t>(length)) == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string canonical(const std::string& path) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

std::optional<unsigned long> findListeningSocketInode(std::string_view table, int port, uid_t uid) {
    std::size_t start = 0;
    bool header = true;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        const std::string_view line = table.substr(start, end - start);
        start = end + 1;
        if (header) {
            header = false;
            continue;
        }
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const auto f = fields(line);
        if (f.size() < 10 || f[3] != "0A") continue;
        const auto colon = f[1].find(':');
        if (colon == std::string_view::npos) continue;
        unsigned address = 0, localPort = 0;
        unsigned long owner = 0, inode = 0;
        if (!parse(f[1].substr(0, colon), address, 16) || !parse(f[1].substr(colon + 1), localPort, 16)) continue;
        if (!parse(f[7], owner, 10) || !parse(f[9], inode, 10)) continue;
        // 127.0.0.1 in the kernel's byte order as printed (0100007F), or any address.
        if (static_cast<int>(localPort) != port || (address != 0x0100007Fu && address != 0)) continue;
        if (owner != uid || inode == 0) continue;
        return inode;
    }
    return std::nullopt;
}

std::unique_ptr<ServerProcess> ServerProcess::openVerified(pid_t pid, int port, const std::string& executable,
                                                           std::string& why) {
    if (pid <= 1 || pid == ::getpid()) {
        why = "not a server's process id";
        return nullptr;
    }
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        why = "no such process";
        return nullptr;
    }
    auto process = std::make_unique<ServerProcess>(PrivateTag{}, pid, pidfd);
    // From here the pidfd pins the process: checks and the later signal concern the same one.
    struct stat info {};
    const std::string procFolder = "/proc/" + std::to_string(pid);
    if (::stat(procFolder.c_str(), &info) != 0 || info.st_uid != ::getuid()) {
        why = "the process belongs to another user";
        return nullptr;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink((procFolder + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) {
        why = "the process's program cannot be read";
        return nullptr;
    }
    if (std::string(target, static_cast<std::size_t>(length)) != canonical(executable)) {
        why = "the process runs another program";
        return nullptr;
    }
    const auto table = readSmallFile("/proc/net/tcp");
    const auto inode = table ? findListeningSocketInode(*table, port, ::getuid()) : std::nullopt;
    if (!inode || !holdsSocket(pid, *inode)) {
        why = "the process does not hold the port's listening socket";
        return nullptr;
    }
    // The process may have ended during the checks, and its pid been reused: the pidfd tells.
    int error = 0;
    if (process->hasEnded(error)) {
        why = "the process ended";
        return nullptr;
    }
    return process;
}

ServerProcess::~ServerProcess() {
    ::close(pidfd_);
}

int ServerProcess::sendSignal(int signalNumber) {
    return sendThroughPidfd(pidfd_, signalNumber) == 0 ? 0 : errno;
}

bool ServerProcess::hasEnded(int& error) const {
    pollfd entry{pidfd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0) {
        error = errno;
        return false;
    }
    error = 0;
    return ready > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace platform::system
