#pragma once
// One libcurl easy handle posting request bodies to one URL: IPv4 only, HTTP only, loopback only
// (a host in 127.0.0.0/8, or "localhost", which is pinned to 127.0.0.1 whatever name service
// says), no proxy, no signals (CURLOPT_NOSIGNAL, so time-outs work on any thread), with a connect
// and a total time-out. The library is initialised once per process on first use. Transfer failures are
// answered as a result code, never raised, so the caller chooses its own exception.
//
// Connections: a client ended on a thread leaves its handle, with its open connection, to the
// next client of the same URL on that thread (at most 8 idle per thread), so a peer called
// again is not connected to again; handles are never shared across threads.
//
// Threads: one thread at a time per client; clients on different threads are independent.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::net {

struct HttpResult {
    int curlCode = 0;  // CURLE_OK (0) when the transfer completed, whatever the status
    long status = 0;   // the HTTP status, 0 when no reply was read
    std::vector<std::uint8_t> body;
};

// True for an "http" URL whose host is "localhost" or an address in 127.0.0.0/8, as libcurl's own
// parser reads it (so user information or odd spellings cannot hide another host).
bool isLoopbackHttpURL(const std::string& url);

class HttpClient {
public:
    static constexpr double kDefaultConnectTimeoutSeconds = 5;
    static constexpr double kDefaultTotalTimeoutSeconds = 300;
    static constexpr std::size_t kMaximumReplyBytes = 64u << 20;

    // Raises platform::Exception ("CurlFailure") for a URL that is not loopback http, or when no
    // handle can be made.
    explicit HttpClient(std::string url);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const std::string& url() const { return url_; }
    void setConnectTimeoutSeconds(double seconds) { connectTimeoutSeconds_ = seconds; }
    void setTotalTimeoutSeconds(double seconds) { totalTimeoutSeconds_ = seconds; }
    double totalTimeoutSeconds() const { return totalTimeoutSeconds_; }
    void setVerbose(bool verbose) { verbose_ = verbose; }

    // POSTs `body` with exactly its length and the given header lines ("Name: value"; "Name:"
    // removes a header the library would add). Blocks the calling thread. A reply larger than
    // kMaximumReplyBytes ends the transfer with a write error.
    HttpResult post(std::span<const std::uint8_t> body, const std::vector<std::string>& headerLines);

    // The library's text for a result code.
    static std::string describeResultCode(int curlCode);

private:
    struct Handle;
    std::string url_;
    std::unique_ptr<Handle> handle_;
    double connectTimeoutSeconds_ = kDefaultConnectTimeoutSeconds;
    double totalTimeoutSeconds_ = kDefaultTotalTimeoutSeconds;
    bool verbose_ = false;
};

}  // namespace platform::net
