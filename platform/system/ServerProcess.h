#pragma once
// A process that a peer told us about (by pid), checked before we signal it: a pid reported over
// the wire may belong to a process that ended and whose number was reused. The process is held
// through a pidfd from the moment of the check, so the signal reaches the process that passed it
// and no other, and its end can be seen without being its parent.
//
// The check: the process belongs to our user, runs the expected program (/proc/<pid>/exe), and
// owns the socket listening on the loopback port (/proc/net/tcp gives the listening socket's inode
// and owner; /proc/<pid>/fd shows whether the process holds it).
//
// Threads: one thread at a time per object.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::system {

// The inode of the socket in LISTEN state on `port` at 127.0.0.1 or any address, in the text of a
// /proc/net/tcp table, when its owner is `uid`. Lines that do not parse are skipped.
std::optional<unsigned long> findListeningSocketInode(std::string_view table, int port, uid_t uid);

class ServerProcess {
public:
    // Opens the process and checks it as described above; none, with the reason in `why`, when it
    // is gone or fails a check.
    static std::unique_ptr<ServerProcess> openVerified(pid_t pid, int port, const std::string& executable,
                                                       std::string& why);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    // 0, or the error number of the failed signal.
    int sendSignal(int signalNumber);
    // Without blocking: has the process ended? Answers false with `error` set when it cannot tell.
    bool hasEnded(int& error) const;

private:
    struct PrivateTag {};

public:
    ServerProcess(PrivateTag, pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

private:
    const pid_t pid_;
    const int pidfd_;
};

}  // namespace platform::system
