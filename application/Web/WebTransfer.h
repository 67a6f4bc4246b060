#pragma once
// One blocking web transfer with libcurl for the application's own requests to the maker's
// sites (the crash report, the support property list): a GET, or a POST of a form body, with a
// user agent, a connection and a total time-out, a cap on the reply's size and no signals.
//
// Which URLs are allowed is part of the request:
// - `Security::Web`: http and https;
// - `Security::Private`: for requests that carry the user's own data, https with the peer's
//   certificate and host name checked, or plain http only to a loopback host (tests).
// A URL outside its rule is refused before anything is sent. Redirects are followed only for
// GETs, and only within the same rule.
//
// Threads: any thread (meant for a worker, never the main thread); transfers are independent.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web {

enum class Security { Web, Private };

struct Request {
    std::string url;
    std::optional<std::string> formBody;  // set: a POST of "application/x-www-form-urlencoded"
    std::string userAgent;
    long connectTimeoutSeconds = 10;
    long totalTimeoutSeconds = 30;
    std::size_t maximumReplyBytes = 1u << 20;
    Security security = Security::Web;
    const std::atomic<bool>* stop = nullptr;  // ends the transfer early when it becomes true
};

struct Reply {
    int curlCode = 0;   // 0: the transfer completed (whatever the status)
    std::string error;  // the library's text for a failed transfer, or why the URL was refused
    long status = 0;    // the HTTP status; 0 when none was read
    std::vector<std::uint8_t> body;
    bool completed() const { return curlCode == 0 && error.empty(); }
};

// True for http and https URLs.
bool isWebURL(const std::string& url);
// True for https URLs, and http URLs whose host is loopback.
bool isPrivateURL(const std::string& url);

Reply perform(const Request& request);

// "application/x-www-form-urlencoded" pairs: every byte but letters, digits and "-._~"
// percent-encoded (so ; : @ & = / + are too), pairs joined by "&", in the order given.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace web
