#include "net/HttpListener.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include "foundation/Exception.h"
#include "net/detail/PeerCredentials.h"

namespace platform::net {

namespace {

void logLine(const std::string& text) {
    std::fprintf(stderr, "[HttpListener] - %s\n", text.c_str());
    std::fflush(stderr);
}

std::optional<int> portFrom(const Value& value) {
    long long port = -1;
    if (value.isInteger()) {
        port = value.integerValue();
    } else if (value.isString()) {
        const std::string& text = value.stringValue();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (port < 0 || port > 65535) return std::nullopt;
    return static_cast<int>(port);
}

// One accepted TCP connection, from the library's start notice to its close notice.
struct Connection {
    int fd = -1;
    double receivingSince = 0;   // start of the request being received (or awaited)
    bool answering = false;      // a response is queued: the request has been received
    bool dropped = false;        // shut down here; the library closes it on its next pass
    std::uint64_t sequence = 0;  // accept order, telling apart connections of one instant
};

// One request being received; lives from the first call of the access handler to completion.
struct RequestState {
    HttpRequest request;
    int rejectStatus = 0;           // set when the request is refused without calling the handler
    std::size_t reservedBytes = 0;  // this body's share of the listener's buffered-body count
};

struct HeaderScan {
    std::map<std::string, std::string>* headers;
    int contentLengthCount = 0;
};

MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& scan = *static_cast<HeaderScan*>(cls);
    std::string name = key ? key : "";
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") ++scan.contentLengthCount;
    (*scan.headers)[name] = value ? value : "";
    return MHD_YES;
}

MHD_Result queue(MHD_Connection* connection, int status, const std::vector<std::uint8_t>& body) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<std::uint8_t*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    if (!body.empty()) MHD_add_response_header(response, "Content-Type", "application/octet-stream");
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

struct HttpListener::Impl {
    HttpListener* owner = nullptr;  // set once
    HttpListenerLimits limits;      // set once
    MHD_Daemon* daemon = nullptr;   // owner thread
    std::atomic<int> port{0};       // written by the owner thread, read by the accept policy
    std::thread requestThread;      // owner thread
    std::atomic<bool> stopping{false};
    int wakeFd = -1;  // eventfd written by `stop` and by moves of a manual clock
    Clock::ObserverToken clockToken = 0;

    // Request thread while it runs; the owner thread once it has ended (the library's stop
    // reports the last closes there).
    std::map<MHD_Connection*, Connection> connections;
    std::size_t bufferedBodyBytes = 0;
    std::uint64_t accepted = 0;

    double now() const { return limits.clock->now(); }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    // The connection is closed by the library when it next finds the socket shut.
    static void drop(Connection& connection) {
        ::shutdown(connection.fd, SHUT_RDWR);
        connection.dropped = true;
    }

    // A new connection over the cap makes room by dropping the oldest one still receiving.
    void makeRoomFor(MHD_Connection* fresh) {
        std::size_t live = 0;
        for (const auto& [handle, connection] : connections) live += connection.dropped ? 0 : 1;
        if (live <= limits.maximumConnections) return;
        Connection* oldest = nullptr;
        for (auto& [handle, connection] : connections) {
            if (handle == fresh || connection.dropped || connection.answering) continue;
            if (!oldest || connection.receivingSince < oldest->receivingSince ||
                (connection.receivingSince == oldest->receivingSince && connection.sequence < oldest->sequence)) {
                oldest = &connection;
            }
        }
        drop(oldest ? *oldest : connections.at(fresh));
    }

    void dropOverdueConnections() {
        const double present = now();
        for (auto& [handle, connection] : connections) {
            if (connection.dropped || connection.answering) continue;
            if (present - connection.receivingSince >= limits.requestReceiveSeconds) drop(connection);
        }
    }

    // How long the request thread may wait: the library's own time-out, and on a real clock the
    // next receive deadline (a manual clock wakes the thread when it moves).
    int waitMilliseconds() const {
        double wait = std::numeric_limits<double>::infinity();
        MHD_UNSIGNED_LONG_LONG libraryWait = 0;
        if (MHD_get_timeout(daemon, &libraryWait) == MHD_YES) wait = static_cast<double>(libraryWait);
        if (limits.clock->isRealTime()) {
            const double present = now();
            for (const auto& [handle, connection] : connections) {
                if (connection.dropped || connection.answering) continue;
                const double left = connection.receivingSince + limits.requestReceiveSeconds - present;
                wait = std::min(wait, std::max(0.0, std::ceil(left * 1000)));
            }
        }
        if (std::isinf(wait)) return -1;
        return wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
    }

    void run() {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
        const int epollFd = info ? info->epoll_fd : -1;
        while (!stopping.load()) {
            pollfd watched[2] = {{epollFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(watched, 2, waitMilliseconds()) < 0 && errno != EINTR) {
                logLine(format("Cannot wait for connections: %s", std::strerror(errno)));
                return;
            }
            if (watched[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof count);
            }
            if (stopping.load()) return;
            MHD_run(daemon);
            dropOverdueConnections();
        }
    }

    static MHD_Result acceptPolicy(void* cls, const sockaddr* address, socklen_t length) {
        auto& self = *static_cast<Impl*>(cls);
        if (!address || address->sa_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) {
            return MHD_NO;
        }
        sockaddr_in peer;
        std::memcpy(&peer, address, sizeof peer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(static_cast<std::uint16_t>(self.port.load()));
        const auto owner = detail::tcpSocketOwner(peer, local);
        if (!owner) {
            logLine("Refused a connection whose owner cannot be found");
            return MHD_NO;
        }
        if (*owner != ::geteuid()) {
            logLine(format("Refused a connection from another user's process (uid %u)", static_cast<unsigned>(*owner)));
            return MHD_NO;
        }
        return MHD_YES;
    }

    static void connectionNotice(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
        auto& self = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            self.connections.erase(connection);
            return;
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        Connection fresh;
        fresh.fd = info->connect_fd;
        fresh.receivingSince = self.now();
        fresh.sequence = ++self.accepted;
        self.connections[connection] = fresh;
        self.makeRoomFor(connection);
    }

    void markAnswering(MHD_Connection* connection) {
        if (const auto it = connections.find(connection); it != connections.end()) it->second.answering = true;
    }

    MHD_Result answer(MHD_Connection* connection, int status, const std::vector<std::uint8_t>& body) {
        markAnswering(connection);
        return queue(connection, status, body);
    }

    // Counts `bytes` more of buffered body for the request, or refuses it with 503.
    bool reserve(RequestState& state, std::size_t bytes) {
        if (bufferedBodyBytes + bytes > limits.maximumBufferedBodyBytes) return false;
        bufferedBodyBytes += bytes;
        state.reservedBytes += bytes;
        return true;
    }

    void release(RequestState& state) {
        bufferedBodyBytes -= state.reservedBytes;
        state.reservedBytes = 0;
    }

    void refuseBody(RequestState& state, int status) {
        state.rejectStatus = status;
        state.request.body.clear();
        state.request.body.shrink_to_fit();
        release(state);
    }

    // Headers are in: the request is refused now or its declared body is counted.
    void admit(RequestState& state, int contentLengthCount) {
        const auto& headers = state.request.headers;
        if (headers.count("origin")) {
            state.rejectStatus = MHD_HTTP_FORBIDDEN;
            return;
        }
        // Two lengths could be read two ways by two parsers: refused outright.
        if (contentLengthCount > 1) {
            state.rejectStatus = MHD_HTTP_BAD_REQUEST;
            return;
        }
        const auto length = headers.find("content-length");
        if (length == headers.end()) return;
        unsigned long long bytes = 0;
        const auto& text = length->second;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
        if (error != std::errc() || end != text.data() + text.size() || bytes > kMaximumRequestBodyBytes) {
            state.rejectStatus = MHD_HTTP_CONTENT_TOO_LARGE;
        } else if (!reserve(state, static_cast<std::size_t>(bytes))) {
            state.rejectStatus = MHD_HTTP_SERVICE_UNAVAILABLE;
        } else {
            // Room for exactly the declared body: no growth by doubling, no second copy.
            state.request.body.reserve(static_cast<std::size_t>(bytes));
        }
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                             const char* uploadData, size_t* uploadDataSize, void** context) {
        auto& self = *static_cast<Impl*>(cls);
        auto* state = static_cast<RequestState*>(*context);
        if (!state) {
            auto fresh = std::make_unique<RequestState>();
            fresh->request.method = method ? method : "";
            fresh->request.path = url ? url : "";
            HeaderScan scan{&fresh->request.headers};
            MHD_get_connection_values(connection, MHD_HEADER_KIND, addHeader, &scan);
            self.admit(*fresh, scan.contentLengthCount);
            *context = fresh.release();
            state = static_cast<RequestState*>(*context);
            // Refused before any body is read; the library closes the connection after replying.
            if (state->rejectStatus) return self.answer(connection, state->rejectStatus, {});
            return MHD_YES;
        }
        if (*uploadDataSize != 0) {
            auto& body = state->request.body;
            if (!state->rejectStatus) {
                const std::size_t needed = body.size() + *uploadDataSize;
                if (needed > kMaximumRequestBodyBytes) {
                    self.refuseBody(*state, MHD_HTTP_CONTENT_TOO_LARGE);
                } else if (needed > state->reservedBytes && !self.reserve(*state, needed - state->reservedBytes)) {
                    self.refuseBody(*state, MHD_HTTP_SERVICE_UNAVAILABLE);
                }
            }
            if (!state->rejectStatus) body.insert(body.end(), uploadData, uploadData + *uploadDataSize);
            *uploadDataSize = 0;  // consumed (or discarded once refused)
            return MHD_YES;
        }
        if (state->rejectStatus) return self.answer(connection, state->rejectStatus, {});

        HttpResponse response;
        int status = 500;
        try {
            status = self.owner->handleRequest(state->request, response);
        } catch (const Exception& e) {
            logLine(format("Request handler failed: %@: %@", e.name(), e.reason()));
            status = 500;
            response.body.clear();
        } catch (const std::exception& e) {
            logLine(format("Request handler failed: %@", e.what()));
            status = 500;
            response.body.clear();
        } catch (...) {
            logLine("Request handler failed with an unknown exception");
            status = 500;
            response.body.clear();
        }
        return self.answer(connection, status, response.body);
    }

    static void completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
        auto& self = *static_cast<Impl*>(cls);
        std::unique_ptr<RequestState> state(static_cast<RequestState*>(*context));  // released by `access`
        *context = nullptr;
        if (state) self.release(*state);
        // A kept-alive connection starts receiving its next request now.
        if (const auto it = self.connections.find(connection); it != self.connections.end()) {
            it->second.answering = false;
            it->second.receivingSince = self.now();
        }
    }
};

HttpListener::HttpListener(HttpListenerLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    if (!limits.clock) limits.clock = Clock::system();
    impl_->limits = std::move(limits);
}

HttpListener::~HttpListener() {
    stop();
}

bool HttpListener::start(const Value::Dictionary& parameters) {
    if (impl_->daemon) {
        logLine("Already listening");
        return false;
    }
    const auto portEntry = parameters.find("port");
    const auto port = portEntry == parameters.end() ? std::nullopt : portFrom(portEntry->second);
    if (!port) {
        logLine("No usable \"port\" parameter");
        return false;
    }
    const auto mode = parameters.find("mode");
    if (mode == parameters.end() || mode->second != Value("threadpool")) {
        logLine("Only the \"threadpool\" mode is served");
        return false;
    }

    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        logLine(format("Cannot make a wake-up descriptor: %s", std::strerror(errno)));
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(*port));
    impl_->port = *port;
    // The library is polled from our one request thread (epoll, no thread of its own), which
    // also enforces the receive deadlines between passes; requests are served one at a time.
    MHD_Daemon* daemon =
        MHD_start_daemon(MHD_USE_EPOLL, static_cast<std::uint16_t>(*port), &Impl::acceptPolicy, impl_.get(),
                         &Impl::access, impl_.get(), MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_NOTIFY_COMPLETED,
                         &Impl::completed, impl_.get(), MHD_OPTION_NOTIFY_CONNECTION, &Impl::connectionNotice,
                         impl_.get(), MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
    if (!daemon) {
        ::close(wakeFd);
        impl_->port = 0;
        logLine(format("Cannot listen on 127.0.0.1:%d", *port));
        return false;
    }
    if (*port == 0) {
        // The accept policy reads `port`; no connection can arrive before the caller knows the
        // port, so setting it now is in time.
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
        impl_->port = info ? info->port : 0;
    }
    impl_->daemon = daemon;
    impl_->wakeFd = wakeFd;
    impl_->stopping = false;
    Impl* impl = impl_.get();
    impl_->clockToken = impl_->limits.clock->addTimeObserver([impl] { impl->wake(); });
    impl_->requestThread = std::thread([impl] { impl->run(); });
    return true;
}

void HttpListener::stop() {
    if (!impl_->daemon) return;
    impl_->stopping = true;
    impl_->wake();
    impl_->requestThread.join();
    impl_->limits.clock->removeTimeObserver(impl_->clockToken);
    impl_->clockToken = 0;
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
    impl_->connections.clear();
    impl_->bufferedBodyBytes = 0;
    ::close(impl_->wakeFd);
    impl_->wakeFd = -1;
    impl_->port = 0;
}

bool HttpListener::isListening() const {
    return impl_->daemon != nullptr;
}

int HttpListener::port() const {
    return impl_->port.load();
}

}  // namespace platform::net
