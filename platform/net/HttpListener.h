#pragma once
// A loopback HTTP listener: a server class whose request handler subclasses override, started
// with a parameter table ("port": number or decimal text, 0 for any free port; "mode":
// "threadpool") and stopped by `stop` or destruction.
//
// Safety: it listens on 127.0.0.1 only; a connection is accepted only when the peer socket belongs
// to the user running this process (kernel socket diagnostics); a request carrying an "Origin"
// header is answered 403, one with more than one "Content-Length" 400 and one whose body exceeds
// kMaximumRequestBodyBytes 413, all without calling the handler. An exception escaping the
// handler answers 500 with no body. Hostile local clients are bounded (`HttpListenerLimits`): at
// most so many connections at once (a new one drops the oldest still receiving its request), a
// total time to receive one request (after it the connection is closed, however slowly bytes
// trickle in), and a cap on the request bodies held across all connections (a body that would
// pass it is answered 503).
//
// Threads: exactly one request thread per listener polls every connection and runs
// `handleRequest`, so requests are handled one at a time in arrival order. `start`, `stop` and
// `port` belong to the owner's thread and must not be called from inside `handleRequest`. A
// subclass must call `stop()` in its own destructor, so that no request runs on a half-destroyed
// object.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "foundation/runloop/Clock.h"

namespace platform::net {

inline constexpr std::size_t kMaximumRequestBodyBytes = 64u << 20;

struct HttpListenerLimits {
    std::size_t maximumConnections = 64;
    // From a connection's start (or the end of its previous request) to the whole request read.
    double requestReceiveSeconds = 10;
    // Declared (or, without a length, received) body bytes of every connection together.
    std::size_t maximumBufferedBodyBytes = 256u << 20;
    // The clock the receive time is measured on (tests give a manual one).
    std::shared_ptr<Clock> clock = Clock::system();
};

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::vector<std::uint8_t> body;
};

struct HttpResponse {
    std::vector<std::uint8_t> body;  // empty: no body
};

class HttpListener {
public:
    explicit HttpListener(HttpListenerLimits limits = {});
    virtual ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Begins listening; false, with one line on standard error, when the parameters are wrong or
    // the port cannot be bound (for example because it is in use). Listening already: false.
    bool start(const Value::Dictionary& parameters);
    // Stops listening and waits for the request thread to end. Harmless when not listening.
    void stop();
    bool isListening() const;
    // The bound port while listening (the one chosen when 0 was asked for), else 0.
    int port() const;

protected:
    // On the request thread. Fills `response` and answers the HTTP status code.
    virtual int handleRequest(const HttpRequest& request, HttpResponse& response) = 0;

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> impl_;  // owner thread; the request thread uses it only while listening
};

}  // namespace platform::net
