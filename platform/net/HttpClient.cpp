#include "net/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Exception.h"

namespace platform::net {

namespace {

void initialiseLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

long milliseconds(double seconds) {
    if (!(seconds > 0)) return 0;  // 0: the library's "no time-out"
    return std::max(1L, static_cast<long>(std::lround(seconds * 1000)));
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

struct Download {
    std::vector<std::uint8_t>* buffer;
};

size_t writeCallback(char* bytes, size_t size, size_t count, void* context) {
    auto& download = *static_cast<Download*>(context);
    const size_t total = size * count;
    if (download.buffer->size() + total > HttpClient::kMaximumReplyBytes) return 0;  // ends with CURLE_WRITE_ERROR
    download.buffer->insert(download.buffer->end(), bytes, bytes + total);
    return total;
}

struct UrlParts {
    CURLU* url = curl_url();
    ~UrlParts() { curl_url_cleanup(url); }
    std::string part(CURLUPart which) const {
        char* text = nullptr;
        if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return {};
        std::string copy(text);
        curl_free(text);
        return copy;
    }
};

// Handles left by clients of this thread, one per URL, each keeping its connection open for the
// next client of that URL on the same thread. Never shared across threads, so no call waits
// behind another thread's; a server that closed the connection meanwhile costs the library one
// fresh connect.
class IdleHandles {
public:
    static constexpr std::size_t kMaximumIdle = 8;
    ~IdleHandles() {
        for (auto& [url, curl] : idle_) curl_easy_cleanup(curl);
    }
    CURL* take(const std::string& url) {
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (it->first != url) continue;
            CURL* curl = it->second;
            idle_.erase(it);
            return curl;
        }
        return nullptr;
    }
    void give(const std::string& url, CURL* curl) {
        if (CURL* older = take(url)) curl_easy_cleanup(older);
        if (idle_.size() >= kMaximumIdle) {
            curl_easy_cleanup(idle_.front().second);
            idle_.erase(idle_.begin());
        }
        idle_.emplace_back(url, curl);
    }

private:
    std::vector<std::pair<std::string, CURL*>> idle_;  // oldest first
};

IdleHandles& idleHandles() {
    thread_local IdleHandles handles;
    return handles;
}

bool isLoopbackHost(std::string host) {
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

bool isLoopbackHttpURL(const std::string& url) {
    UrlParts parts;
    if (!parts.url || curl_url_set(parts.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    return parts.part(CURLUPART_SCHEME) == "http" && isLoopbackHost(parts.part(CURLUPART_HOST));
}

// The client's handle, taken from this thread's idle handles and given back to the idle
// handles of the thread that ends the client (a handle is only ever in one place).
struct HttpClient::Handle {
    std::string url;
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) idleHandles().give(url, curl);
    }
};

HttpClient::HttpClient(std::string url) : url_(std::move(url)), handle_(std::make_unique<Handle>()) {
    initialiseLibraryOnce();
    if (!isLoopbackHttpURL(url_)) Exception::raise("CurlFailure", "Not a loopback http URL: %@", url_);
    handle_->url = url_;
    handle_->curl = idleHandles().take(url_);
    if (!handle_->curl) handle_->curl = curl_easy_init();
    if (!handle_->curl) Exception::raise("CurlFailure", "Cannot make a transfer handle for %@", url_);
}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::post(std::span<const std::uint8_t> body, const std::vector<std::string>& headerLines) {
    CURL* curl = handle_->curl;
    curl_easy_reset(curl);
    HeaderList headers;
    for (const auto& line : headerLines) {
        curl_slist* extended = curl_slist_append(headers.list, line.c_str());
        if (!extended) Exception::raise("CurlFailure", "Cannot build the header list");
        headers.list = extended;
    }
    HeaderList pinned;
    pinned.list = curl_slist_append(nullptr, "localhost::127.0.0.1:");
    if (!pinned.list) Exception::raise("CurlFailure", "Cannot build the connection list");
    HttpResult result;
    Download download{&result.body};
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, pinned.list);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(connectTimeoutSeconds_));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(totalTimeoutSeconds_));
    curl_easy_setopt(curl, CURLOPT_VERBOSE, verbose_ ? 1L : 0L);
    // A null body would make the library read standard input instead.
    static const char kEmpty[1] = {0};
    const char* bytes = body.empty() ? kEmpty : reinterpret_cast<const char*>(body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    result.curlCode = static_cast<int>(curl_easy_perform(curl));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // The handle must not keep pointers to the header list or the body past this call.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    return result;
}

std::string HttpClient::describeResultCode(int curlCode) {
    return curl_easy_strerror(static_cast<CURLcode>(curlCode));
}

}  // namespace platform::net
