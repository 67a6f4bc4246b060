#pragma once
// Support tickets: when the support-ticket program Brisquel is installed with us
// ("<module folder>/Brisquel.app/Contents/MacOS/Brisquel"), a PNG snapshot of the main window is
// written to "~/Desktop/<executable>_screenshot.png" and the program is started with the
// product's name and versions (an argument vector, never a shell; not waited for). Without it,
// the support property list of the main site is fetched (on a thread of its own: 10 s to
// connect, 30 s in all) and its "fallbackURL" is opened when it is an http(s) address.
//
// Threads: the main thread; `SupportDataFetcher` runs its transfer on `worker_`, joined before
// the next fetch and at destruction, and reports on the main run loop (never after destruction).

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Value.h"

class QWidget;
class QImage;

namespace Support {

inline constexpr const char* kClassName = "Support";
inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kTotalTimeoutSeconds = 30;
inline constexpr std::size_t kMaximumSupportDataBytes = 256 * 1024;

// "<module folder>/Brisquel.app/Contents/MacOS/Brisquel".
std::string installedBrisquelProgram();
bool brisquelIsPresent(const std::string& program = installedBrisquelProgram());
// "-productName" <name> "-shortVersion" <short> "-longVersion" <version> ["-imagePath" <png>].
std::vector<std::string> ticketArguments(const std::optional<std::string>& imagePath);
// "~/Desktop/<CFBundleExecutable>_screenshot.png".
std::string snapshotPath();
QImage createImageFromView(QWidget& view);
// Writes the view's snapshot (atomically); answers its path even when it could not be written.
std::string snapshotOfView(QWidget& view);
// Starts the ticket program with the window's snapshot; false when it is missing or would not
// start (logged).
bool startTicketProgram(const std::string& program, QWidget* window);
// The lines of `text` holding one of the support data's "systemProfilerKeys" and ": ".
std::string extractSummaryFrom(const std::string& text, const platform::Value& supportData);
// The blocking fetch and reading of the support property list; any thread. None on failure.
std::optional<platform::Value> fetchSupportData(const std::string& url, const std::atomic<bool>* stop);

}  // namespace Support

class SupportDataFetcher {
public:
    SupportDataFetcher() = default;
    ~SupportDataFetcher();
    SupportDataFetcher(const SupportDataFetcher&) = delete;
    SupportDataFetcher& operator=(const SupportDataFetcher&) = delete;

    // Fetches from the main site's support list (or `url`) and calls `done` on the main thread;
    // false while a fetch runs.
    bool fetch(std::function<void(std::optional<platform::Value>)> done, std::string url = {});
    bool isFetching() const { return fetching_; }

private:
    bool fetching_ = false;  // main thread
    std::atomic<bool> stop_{false};
    std::thread worker_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
