/*
 * Fetches a small property list over HTTP on a worker thread, compares its version with the
 * running one and reports the outcome on the main run loop. A check starts in
 * checkForUpdatesInBackground, which marks itself busy and runs the blocking fetch on worker_. The
 * result is posted back to finish, which clears the busy mark and passes it to the completion or
 * to tellUser. Only stop_ is shared between the two threads while a check runs; the URL and
 * version are copied into the worker.
 */
#include "Update/UpdateChecker.h"

#include <curl/curl.h>

#include <QDesktopServices>
#include <QUrl>
#include <mutex>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"
#include "ui/Prompts.h"

namespace {

constexpr const char* kClassName = "UpdateChecker";

// State that libcurl's callbacks reach through their user pointer. It lives on fetch's stack,
// which is enough because the transfer ends before fetch returns.
struct Transfer {
    std::vector<std::uint8_t> body;
    bool tooLarge = false;
    const std::atomic<bool>* stop = nullptr;
};

// Takes a chunk whole or refuses it whole: with 65,000 bytes held, 600 more would make 65,600,
// above the 65,536 limit, so nothing of that chunk is kept.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer.body.size() + bytes > UpdateChecker::kMaximumFeedBytes) {
        transfer.tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    transfer.body.insert(transfer.body.end(), data, data + bytes);
    return bytes;
}

// A nonzero answer makes libcurl abort the transfer. libcurl also calls this while no data
// arrives, so a stalled server does not hold up a stop for the whole time-out.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop->load() ? 1 : 0;
}

bool isWebURL(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Reads "1.10.0" as {1, 10}: trailing zeros are dropped so that "2.0" and "2" compare equal. Text
// that starts with a letter gives an empty list, which sorts below any real version.
std::vector<long> versionNumbers(const std::string& text) {
    std::vector<long> numbers;
    long current = 0;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            current = current * 10 + (c - '0');
            any = true;
            if (current > 1000000000L) current = 1000000000L;
        } else if (c == '.') {
            numbers.push_back(current);
            current = 0;
            any = false;
        } else {
            break;  // "1.2b3": the numbers before the first other character
        }
    }
    // The last number has no dot after it, so the loop has not stored it yet.
    if (any || !numbers.empty()) numbers.push_back(current);
    while (!numbers.empty() && numbers.back() == 0) numbers.pop_back();
    return numbers;
}

}  // namespace

UpdateChecker::UpdateChecker(std::string currentVersion) : currentVersion_(std::move(currentVersion)) {}

// The flag must be set before the join, or destruction could wait for the full transfer time-out.
// The join is required because the worker reads stop_ through this, and destroying a joinable
// std::thread ends the program.
UpdateChecker::~UpdateChecker() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

// Vectors compare element by element, so {1, 10} beats {1, 9} and {1, 2, 1} beats {1, 2}. Equal
// versions answer false.
bool UpdateChecker::isNewerVersion(const std::string& candidate, const std::string& current) {
    return versionNumbers(candidate) > versionNumbers(current);
}

// The result starts out as Failed, so each early return only has to fill in the problem; kind
// changes only after the whole feed has been accepted.
UpdateChecker::Result UpdateChecker::fetch(const std::string& url, const std::string& currentVersion,
                                           const std::atomic<bool>& stop) {
    Result result;
    if (!isWebURL(url)) {
        result.problem = "The update feed is not an http or https address";
        return result;
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        result.problem = "No transfer could be made";
        return result;
    }
    Transfer transfer;
    transfer.stop = &stop;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The check above sees only the first URL; these two options hold redirects to the same
    // schemes.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    // Keeps libcurl from using signals for time-outs, which does not work reliably outside a
    // single-threaded program.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    // Stops early when the server announces too large a size; collect covers replies whose length
    // is not known beforehand.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaximumFeedBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl leaves the progress callback uncalled unless this is 0, and then stop would have no
    // effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, ("Pellux/" + currentVersion).c_str());
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        // A refusal by collect reaches us as a plain write error, so the flag is what tells the
        // real reason.
        result.problem = transfer.tooLarge ? "The update feed is too large" : curl_easy_strerror(code);
        return result;
    }
    // An HTTP error page still counts as a completed transfer for libcurl, so the status needs its
    // own test.
    if (status != 200) {
        result.problem = platform::format("The update feed answered status %ld", status);
        return result;
    }
    try {
        const platform::Value feed = platform::propertyListFromData(transfer.body);
        const platform::Value& version = feed.isDictionary() ? feed["version"] : platform::Value::null();
        const platform::Value& page = feed.isDictionary() ? feed["url"] : platform::Value::null();
        // The page address comes from the feed and may later be opened on the desktop, so it has
        // to pass the same scheme test as the feed's own URL.
        if (!version.isString() || !page.isString() || !isWebURL(page.stringValue())) {
            result.problem = "The update feed holds no version and page";
            return result;
        }
        result.newestVersion = version.stringValue();
        result.pageURL = page.stringValue();
        result.kind =
            isNewerVersion(result.newestVersion, currentVersion) ? Result::Kind::NewerVersion : Result::Kind::UpToDate;
    } catch (const platform::Exception& e) {
        result.problem = "The update feed cannot be read: " + e.reason();
    }
    return result;
}

// The object must be owned by a shared_ptr: without one, weak is empty, finish is never reached
// and checking_ stays true.
bool UpdateChecker::checkForUpdatesInBackground() {
    const std::string url = platform::UserDefaults::standardUserDefaults().stringForKey(kFeedURLKey);
    if (url.empty() || checking_) return false;
    // Assigning to a std::thread that is still joinable would end the program.
    if (worker_.joinable()) worker_.join();  // the previous check has finished (checking_ is false)
    checking_ = true;
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    worker_ = std::thread([this, weak, url, version = currentVersion_] {
        Result result = fetch(url, version, stop_);
        platform::RunLoop::main().perform([weak, result] {
            if (auto self = weak.lock()) self->finish(result);
        });
    });
    return true;
}

// The busy mark is cleared first, so a completion may start the next check itself.
void UpdateChecker::finish(const Result& result) {
    checking_ = false;
    if (result.kind == Result::Kind::Failed) logLine(kClassName, "Update check failed: %@", result.problem);
    if (completion_) {
        completion_(result);
    } else {
        tellUser(result);
    }
}

// Failures and up-to-date answers stay silent here; finish has already logged a failure.
void UpdateChecker::tellUser(const Result& result) {
    if (result.kind != Result::Kind::NewerVersion) return;
    platform::ui::AlertRequest alert;
    alert.messageText = platform::format("Pellux %@ is available.", result.newestVersion);
    alert.informativeText = "Would you like to open its page to read about it?";
    alert.buttons = {"Open Page", "Later"};
    alert.style = platform::ui::AlertStyle::Informational;
    // "Open Page" has to stay first in the button list, because the answer is compared with the
    // first button's code.
    if (platform::ui::prompts().runAlert(alert, nullptr) == platform::ui::kAlertFirstButtonReturn) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(result.pageURL)));
    }
}
