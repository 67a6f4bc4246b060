#pragma once
// The software-update check: `checkForUpdatesInBackground` fetches, on a thread of its own with
// libcurl, a small property list from the URL in the user default "updateFeedURL" (no check
// while it is empty): a dictionary with "version" (the newest version's text) and "url" (the
// page that tells about it, http or https). The outcome comes back on the main run loop; when
// the version is newer than ours the user is told and may open the page. Nothing is downloaded
// or run.
//
// Threads: made, used and destroyed on the main thread; the fetch runs on `worker_`, which is
// asked to stop (an atomic flag the transfer's progress callback reads) and joined at
// destruction. The completion runs on the main thread, never after destruction.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
public:
    static constexpr const char* kFeedURLKey = "updateFeedURL";
    static constexpr long kConnectTimeoutSeconds = 10;
    static constexpr long kTotalTimeoutSeconds = 30;
    static constexpr std::size_t kMaximumFeedBytes = 64 * 1024;

    struct Result {
        enum class Kind { UpToDate, NewerVersion, Failed } kind = Kind::Failed;
        std::string newestVersion;
        std::string pageURL;
        std::string problem;  // for Failed
    };

    explicit UpdateChecker(std::string currentVersion);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Answers false (and does nothing) when no feed is set or a check is running.
    bool checkForUpdatesInBackground();
    // Replaces the default completion (which tells the user about a newer version).
    void setCompletion(std::function<void(const Result&)> completion) { completion_ = std::move(completion); }
    bool isChecking() const { return checking_; }

    // The blocking fetch and reading of one feed; any thread. `stop` ends the transfer early.
    static Result fetch(const std::string& url, const std::string& currentVersion, const std::atomic<bool>& stop);
    // Compares dotted version texts number by number ("1.10" is newer than "1.9").
    static bool isNewerVersion(const std::string& candidate, const std::string& current);
    // The default completion: an alert for a newer version offering to open its page.
    static void tellUser(const Result& result);

private:
    void finish(const Result& result);

    std::string currentVersion_;
    std::function<void(const Result&)> completion_;
    bool checking_ = false;  // main thread
    std::atomic<bool> stop_{false};
    std::thread worker_;
};
