/*
 * Prepares a support ticket in two independent ways. startTicketProgram grabs the window as a PNG,
 * builds the arguments from the bundle's name and versions, and launches the program detached.
 * SupportDataFetcher runs the blocking fetchSupportData on a worker thread and passes the result
 * back through the main run loop. The flag fetching_ belongs to the main thread, while stop_ is
 * atomic because the worker's transfer is given a pointer to it.
 */
#include "Help/Support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "KVDCommonTiger/Logging.h"
#include "Preferences/ModulePaths.h"
#include "Web/WebSites.h"
#include "Web/WebTransfer.h"
#include "foundation/AtomicFile.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/Task.h"
#include "foundation/runloop/RunLoop.h"

namespace Support {

namespace {

// A missing key and a value that is not a string both give the fallback, so each flag in
// ticketArguments has a value after it.
std::string bundleString(std::string_view key, const char* fallback) {
    const platform::Value value = platform::Bundle::mainBundle().objectForInfoDictionaryKey(key);
    return value.isString() ? value.stringValue() : std::string(fallback);
}

}  // namespace

std::string installedBrisquelProgram() {
    return pellux::modules::moduleFolder() + "/Brisquel.app/Contents/MacOS/Brisquel";
}

bool brisquelIsPresent(const std::string& program) {
    struct stat info {};
    return ::stat(program.c_str(), &info) == 0;
}

// Flag and value are separate elements, so a name or path with spaces needs no quoting. The list
// has six elements without an image and eight with one.
std::vector<std::string> ticketArguments(const std::optional<std::string>& imagePath) {
    std::vector<std::string> arguments = {"-productName",  bundleString("CFBundleName", "Pellux"),
                                          "-shortVersion", bundleString("CFBundleShortVersionString", "1.0"),
                                          "-longVersion",  bundleString("CFBundleVersion", "1.0")};
    if (imagePath) {
        arguments.emplace_back("-imagePath");
        arguments.push_back(*imagePath);
    }
    return arguments;
}

std::string snapshotPath() {
    return platform::paths::expandTilde("~/Desktop/" + bundleString("CFBundleExecutable", "Pellux") +
                                        "_screenshot.png");
}

QImage createImageFromView(QWidget& view) {
    // QWidget::grab has the widget and its children paint themselves instead of copying the
    // screen, so windows lying over it do not show in the picture.
    return view.grab(view.rect()).toImage();
}

std::string snapshotOfView(QWidget& view) {
    const std::string path = snapshotPath();
    // The PNG is encoded in memory first, so a failed encoding returns before the file on disk is
    // touched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!createImageFromView(view).save(&buffer, "PNG")) {
        logLine(kClassName, "The snapshot of the window could not be made");
        return path;
    }
    try {
        platform::paths::createDirectoryWithParents(platform::paths::folderOf(path));
        platform::writeFileAtomically(
            path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                static_cast<std::size_t>(bytes.size())));
    } catch (const platform::Exception& e) {
        logLine(kClassName, "The snapshot %@ could not be written: %@", path, e.reason());
    }
    return path;
}

bool startTicketProgram(const std::string& program, QWidget* window) {
    std::optional<std::string> image;
    if (window) image = snapshotOfView(*window);
    if (!brisquelIsPresent(program)) return false;
    platform::TaskOptions options;
    options.executable = program;
    options.arguments = ticketArguments(image);
    // The program runs on its own, so true from here means that it was launched, not that a ticket
    // was sent.
    options.detach = true;
    try {
        platform::Task::launch(options);
        return true;
    } catch (const platform::Exception& e) {
        logLine(kClassName, "The support ticket program %@ could not be started: %@", program, e.reason());
        return false;
    }
}

// Without a key array the text comes back unfiltered; with an empty array the result is empty. For
// the key "Model", the text "Model: A\nSerial: B" gives "Model: A\n".
std::string extractSummaryFrom(const std::string& text, const platform::Value& supportData) {
    const platform::Value& keys = supportData["systemProfilerKeys"];
    if (!keys.isArray()) return text;
    std::string summary;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        for (const auto& key : keys.arrayValue()) {
            if (key.isString() && line.find(key.stringValue() + ": ") != std::string::npos) summary += line + "\n";
        }
        // When the last line has no newline, end is the text's size, so start passes it and the
        // loop ends: for "ab", end is 2 and start becomes 3.
        start = end + 1;
    }
    return summary;
}

std::optional<platform::Value> fetchSupportData(const std::string& url, const std::atomic<bool>* stop) {
    web::Request request;
    request.url = url;
    request.connectTimeoutSeconds = kConnectTimeoutSeconds;
    request.totalTimeoutSeconds = kTotalTimeoutSeconds;
    request.maximumReplyBytes = kMaximumSupportDataBytes;
    request.userAgent = "Pellux/" + bundleString("CFBundleVersion", "1.0");
    request.stop = stop;
    const web::Reply reply = web::perform(request);
    // The status is tested as well because a server's error page is also a completed reply.
    if (!reply.completed() || reply.status != 200) {
        logLine(kClassName, "The support information %@ could not be fetched: %@ (status %ld)", url, reply.error,
                reply.status);
        return std::nullopt;
    }
    try {
        platform::Value data = platform::propertyListFromData(reply.body);
        // Callers look up keys in the result, so a list whose root is not a dictionary counts as a
        // failure.
        if (data.isDictionary()) return data;
    } catch (const platform::Exception& e) {
        logLine(kClassName, "The support information cannot be read: %@", e.reason());
    }
    return std::nullopt;
}

}  // namespace Support

SupportDataFetcher::~SupportDataFetcher() {
    // Raised before the join so that a running transfer can see it. The join is needed because the
    // worker uses this, and destroying a joinable std::thread ends the program.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

bool SupportDataFetcher::fetch(std::function<void(std::optional<platform::Value>)> done, std::string url) {
    if (fetching_) return false;
    // Assigning to a std::thread that is still joinable would end the program, so the old one is
    // joined before worker_ is reused.
    if (worker_.joinable()) worker_.join();  // the previous fetch has reported back
    if (url.empty()) url = web::siteURL(web::kMainSiteKey, web::kSupportInfoPath);
    fetching_ = true;
    worker_ = std::thread([this, url, done = std::move(done), alive = std::weak_ptr<int>(alive_)] {
        auto data = Support::fetchSupportData(url, &stop_);
        platform::RunLoop::main().perform([this, alive, done, data] {
            // A report queued before destruction may run afterwards; the expired pointer stops it
            // before this is touched.
            if (!alive.lock()) return;
            // Cleared before done is called, so done itself may start the next fetch.
            fetching_ = false;
            done(data);
        });
    });
    return true;
}
