#pragma once
// A bare TCP connection to a loopback port, for sending requests byte by byte the way a hostile
// local client would: partial headers, unfinished bodies, malformed header sets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

// The IPv4 loopback address with `port`.
inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopbackAddress(port);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    // Sends all of `bytes` unless the peer has closed; never raises SIGPIPE.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // True when the peer has closed (or reset) the connection within `seconds`; bytes it sent
    // before closing are kept in `received`.
    bool closedByPeerWithin(double seconds) {
        return readUntil(seconds, [] { return false; });
    }

    // The status code of a reply read within `seconds`, 0 when none came.
    int readStatus(double seconds) {
        readUntil(seconds, [this] { return received.find("\r\n") != std::string::npos; });
        if (received.rfind("HTTP/1.", 0) != 0 || received.size() < 12) return 0;
        return std::stoi(received.substr(9, 3));
    }

    std::string received;

private:
    // Reads until `enough` holds (false) or the peer closes (true) or `seconds` pass (false).
    template <class Enough>
    bool readUntil(double seconds, Enough enough) {
        const int deadline = static_cast<int>(seconds * 1000);
        for (int waited = 0; waited <= deadline && !enough(); waited += 10) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 10) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }

    int fd_ = -1;
    bool connected_ = false;
};
