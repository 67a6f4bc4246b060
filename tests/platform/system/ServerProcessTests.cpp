// Checking a process before signalling it: the listening-socket table, and a real child process
// holding a listening socket, checked by program, port and owner and then ended through its pidfd.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "system/ServerProcess.h"

using platform::system::findListeningSocketInode;
using platform::system::ServerProcess;

namespace {

// Rows in the kernel's layout; port 0x5B33 is 23347.
const char* const kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:5B33 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4711 1 0 100 0 0 10 0\n"
    "   1: 0100007F:5B34 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4712 1 0 100 0 0 10 0\n"
    "   2: 0100007F:5B35 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4713 1 0 20 4 30 10 "
    "-1\n"
    "   3: 00000000:5B36 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4714 1 0 100 0 0 10 0\n"
    "   4: 0200A8C0:5B37 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4715 1 0 100 0 0 10 0\n"
    "   5: garbage\n"
    "   6: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4716\n";

TEST(ServerProcessTest, FindsOnlyTheUsersLoopbackListeningSocket) {
    struct Case {
        int port;
        uid_t uid;
        std::optional<unsigned long> inode;
    };
    const Case cases[] = {
        {23347, 1000, 4711},          // ours, listening on 127.0.0.1
        {23347, 1001, std::nullopt},  // another user's
        {23348, 1000, std::nullopt},  // owned by root
        {23349, 1000, std::nullopt},  // a connection, not a listener
        {23350, 1000, 4714},          // listening on every address
        {23351, 1000, std::nullopt},  // another interface
        {23360, 1000, std::nullopt},  // nobody
    };
    for (const auto& c : cases) EXPECT_EQ(findListeningSocketInode(kTable, c.port, c.uid), c.inode) << c.port;
    EXPECT_EQ(findListeningSocketInode("", 23347, 1000), std::nullopt);
}

// A child of ours holding a listening socket on a loopback port, waiting to be signalled.
struct ListeningChild {
    ListeningChild() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        pid = ::fork();
        if (pid == 0) {
            for (;;) ::pause();
        }
        ::close(fd);  // only the child holds it now
    }
    ~ListeningChild() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int port = 0;
    pid_t pid = -1;
};

TEST(ServerProcessTest, OnlyTheProgramHoldingThePortPassesAndIsEndedThroughItsHandle) {
    ListeningChild child;
    ASSERT_GT(child.pid, 0);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    struct Case {
        pid_t pid;
        int port;
        std::string executable;
        std::string why;
    };
    const Case refused[] = {
        {child.pid, child.port, "/bin/sleep", "the process runs another program"},
        {child.pid, child.port + 1 == 65536 ? 1 : child.port + 1, self,
         "the process does not hold the port's listening socket"},
        {::getpid(), child.port, self, "not a server's process id"},
        {1, child.port, self, "not a server's process id"},
    };
    for (const auto& c : refused) {
        std::string why;
        EXPECT_FALSE(ServerProcess::openVerified(c.pid, c.port, c.executable, why));
        EXPECT_EQ(why, c.why);
    }

    std::string why;
    const auto process = ServerProcess::openVerified(child.pid, child.port, self, why);
    ASSERT_TRUE(process) << why;
    int error = 0;
    EXPECT_FALSE(process->hasEnded(error));
    EXPECT_EQ(process->sendSignal(SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(process->hasEnded(error));
    EXPECT_EQ(error, 0);
    // The reaped pid may be reused; the handle still refers to the ended process only.
    EXPECT_NE(process->sendSignal(SIGTERM), 0);
}

}  // namespace
