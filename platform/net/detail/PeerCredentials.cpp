#include "net/detail/PeerCredentials.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace platform::net::detail {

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

private:
    int fd_;
};

}  // namespace

std::optional<uid_t> tcpSocketOwner(const sockaddr_in& socketLocal, const sockaddr_in& socketRemote) {
    const Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::nullopt;
    // The kernel answers at once; the time-out only guards against a kernel that never does.
    timeval timeout{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = socketLocal.sin_port;
    message.request.id.idiag_dport = socketRemote.sin_port;
    message.request.id.idiag_src[0] = socketLocal.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = socketRemote.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }

    unsigned char buffer[8192];
    const ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (received <= 0) return std::nullopt;
    // One answer is expected; the first message decides.
    if (static_cast<std::size_t>(received) < sizeof(nlmsghdr)) return std::nullopt;
    nlmsghdr header;
    std::memcpy(&header, buffer, sizeof header);
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR, NLMSG_DONE
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) ||
        header.nlmsg_len > static_cast<std::size_t>(received)) {
        return std::nullopt;
    }
    inet_diag_msg answer;
    std::memcpy(&answer, buffer + NLMSG_HDRLEN, sizeof answer);
    // The lookup is exact, but a reply for another socket must never grant access.
    if (answer.id.idiag_sport != socketLocal.sin_port || answer.id.idiag_dport != socketRemote.sin_port ||
        answer.id.idiag_src[0] != socketLocal.sin_addr.s_addr ||
        answer.id.idiag_dst[0] != socketRemote.sin_addr.s_addr) {
        return std::nullopt;
    }
    return static_cast<uid_t>(answer.idiag_uid);
}

}  // namespace platform::net::detail
