#pragma once
// Who owns the other end of a loopback TCP connection, asked of the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, an exact inet_diag lookup of the peer's socket). Used by HttpListener to
// refuse other users' processes.

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace platform::net::detail {

// The uid owning the TCP socket whose local address is `socketLocal` and whose remote address is
// `socketRemote` (for a peer of our listener: the peer's address, then ours). None when the
// kernel has no such socket or cannot be asked.
std::optional<uid_t> tcpSocketOwner(const sockaddr_in& socketLocal, const sockaddr_in& socketRemote);

}  // namespace platform::net::detail
