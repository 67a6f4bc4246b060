/*
 * Runs one blocking libcurl transfer per call and encodes form bodies for it. perform first tests
 * the URL against the request's security rule, then sets up a fresh handle, and the callbacks
 * write the reply's bytes straight into the Reply while watching the size limit and the stop flag.
 * Calls share nothing but libcurl's one-time initialisation. A failure is reported in the Reply's
 * code and error text.
 */
#include "Web/WebTransfer.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "net/HttpClient.h"

namespace web {

namespace {

// A refused URL gets a nonzero libcurl code, so completed() is false for it as for a failed
// transfer.
constexpr int kRefused = CURLE_UNSUPPORTED_PROTOCOL;

// body points into the Reply being built, so whatever arrived before a failure stays in it.
struct Transfer {
    std::vector<std::uint8_t>* body = nullptr;
    std::size_t limit = 0;
    bool tooLarge = false;
    const std::atomic<bool>* stop = nullptr;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer.body->size() + bytes > transfer.limit) {
        transfer.tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    transfer.body->insert(transfer.body->end(), data, data + bytes);
    return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<Transfer*>(user)->stop;
    return stop && stop->load() ? 1 : 0;
}

bool hasScheme(const std::string& url, const char* scheme) {
    const std::string prefix = std::string(scheme) + "://";
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool isWebURL(const std::string& url) {
    return hasScheme(url, "http") || hasScheme(url, "https");
}

bool isPrivateURL(const std::string& url) {
    return hasScheme(url, "https") || platform::net::isLoopbackHttpURL(url);
}

// "a b&c" becomes "a%20b%26c"; a space is never written as "+". The bytes are read as unsigned so
// that the shift gives a table index from 0 to 15.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto encode = [](const std::string& text, std::string& out) {
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 0x0f];
            }
        }
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        // Every pair adds at least "=", so an empty body means the first pair, even when names are
        // empty.
        if (!body.empty()) body += '&';
        encode(name, body);
        body += '=';
        encode(value, body);
    }
    return body;
}

Reply perform(const Request& request) {
    Reply reply;
    const bool allowed = request.security == Security::Private ? isPrivateURL(request.url) : isWebURL(request.url);
    if (!allowed) {
        reply.curlCode = kRefused;
        reply.error = request.security == Security::Private
                          ? "Only https addresses (or http to this computer) may receive this request"
                          : "Only http and https addresses can be fetched";
        return reply;
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        reply.curlCode = CURLE_FAILED_INIT;
        reply.error = curl_easy_strerror(CURLE_FAILED_INIT);
        return reply;
    }
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.body = &reply.body;
    transfer.limit = request.maximumReplyBytes;
    transfer.stop = request.stop;
    // A private request goes over https only, or over http to a loopback host, which was checked
    // above on the URL itself; a redirect is never followed for it.
    const bool loopbackHttp = !hasScheme(request.url, "https");
    // loopbackHttp by itself only says that the URL is not https. It means loopback only together
    // with Security::Private, where the check above has established the host, so both are tested
    // here and for the proxy below.
    const char* protocols = request.security == Security::Private ? (loopbackHttp ? "http" : "https") : "http,https";
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // When a redirect is not followed, the transfer completes and the caller sees the 3xx status.
    const bool follow = !request.formBody && request.security == Security::Web;
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Turns off any proxy, including one set in the environment, so that the plain-text request
    // stays on this computer.
    if (loopbackHttp && request.security == Security::Private) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.totalTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maximumReplyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!request.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (request.formBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the bytes; the request outlives the blocking
        // call. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.formBody->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.formBody->size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    // Read even after a failure, since headers may have arrived before the transfer broke off.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    if (code != CURLE_OK) {
        reply.curlCode = code;
        reply.error = transfer.tooLarge ? std::string("The reply is too large") : curl_easy_strerror(code);
    }
    return reply;
}

}  // namespace web
