#include "net/HttpListener.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <exception>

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

// One request being received; lives from the first call of the access handler to completion.
struct RequestState {
    HttpRequest request;
    int rejectStatus = 0;  // set when the request is refused without calling the handler
};

MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(cls);
    std::string name = key ? key : "";
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = value ? value : "";
    return MHD_YES;
}

MHD_Result queue(MHD_Connection* connection, int status, const std::vector<std::uint8_t>& body) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<std::uint8_t*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    if (!body.empty()) MHD_add_response_header(response, "Content-Type", "application/octet-stream");
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

struct HttpListener::Impl {
    HttpListener* owner = nullptr;  // set once
    MHD_Daemon* daemon = nullptr;   // owner thread
    std::atomic<int> port{0};       // written by the owner thread, read by the accept policy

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

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* uploadData, size_t* uploadDataSize, void** context) {
        auto& self = *static_cast<Impl*>(cls);
        auto* state = static_cast<RequestState*>(*context);
        if (!state) {
            auto fresh = std::make_unique<RequestState>();
            fresh->request.method = method ? method : "";
            fresh->request.path = url ? url : "";
            MHD_get_connection_values(connection, MHD_HEADER_KIND, addHeader, &fresh->request.headers);
            const auto& headers = fresh->request.headers;
            if (headers.count("origin")) {
                fresh->rejectStatus = MHD_HTTP_FORBIDDEN;
            } else if (const auto length = headers.find("content-length"); length != headers.end()) {
                unsigned long long bytes = 0;
                const auto& text = length->second;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
                if (error != std::errc() || end != text.data() + text.size() || bytes > kMaximumRequestBodyBytes) {
                    fresh->rejectStatus = MHD_HTTP_CONTENT_TOO_LARGE;
                }
            }
            *context = fresh.release();
            state = static_cast<RequestState*>(*context);
            // Refused before any body is read; the library closes the connection after replying.
            if (state->rejectStatus) return queue(connection, state->rejectStatus, {});
            return MHD_YES;
        }
        if (*uploadDataSize != 0) {
            auto& body = state->request.body;
            if (!state->rejectStatus && body.size() + *uploadDataSize > kMaximumRequestBodyBytes) {
                state->rejectStatus = MHD_HTTP_CONTENT_TOO_LARGE;
                body.clear();
                body.shrink_to_fit();
            }
            if (!state->rejectStatus) body.insert(body.end(), uploadData, uploadData + *uploadDataSize);
            *uploadDataSize = 0;  // consumed (or discarded once refused)
            return MHD_YES;
        }
        if (state->rejectStatus) return queue(connection, state->rejectStatus, {});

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
        return queue(connection, status, response.body);
    }

    static void completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        std::unique_ptr<RequestState> state(static_cast<RequestState*>(*context));  // released by `access`
        *context = nullptr;
    }
};

HttpListener::HttpListener() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

HttpListener::~HttpListener() { stop(); }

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

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(*port));
    impl_->port = *port;
    // One internal thread polls every connection and runs every handler: no thread pool size is
    // given, so requests are served one at a time in arrival order.
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_POLL_INTERNAL_THREAD, static_cast<std::uint16_t>(*port), &Impl::acceptPolicy, impl_.get(),
        &Impl::access, impl_.get(), MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed,
        nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
    if (!daemon) {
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
    return true;
}

void HttpListener::stop() {
    if (!impl_->daemon) return;
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
    impl_->port = 0;
}

bool HttpListener::isListening() const { return impl_->daemon != nullptr; }

int HttpListener::port() const { return impl_->port.load(); }

}  // namespace platform::net
