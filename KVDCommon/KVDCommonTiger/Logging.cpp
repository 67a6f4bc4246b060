#include "KVDCommonTiger/Logging.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "foundation/UserDefaults.h"

namespace logging_detail {
std::atomic<bool> globalSwitch{false};
}  // namespace logging_detail

namespace {

// The process-wide logging state: created on first use and never freed, because threads may
// still log while the process runs its exit handlers.
//
// Threads: `channels` is guarded by `channelsMutex` (shared for reads); `history` and
// `historySize` by `historyMutex`; `lastThreadNumber` is atomic.
struct LoggingState {
    std::shared_mutex channelsMutex;
    platform::Value::Dictionary channels;

    std::mutex historyMutex;
    int historySize = 0;
    std::optional<std::deque<std::string>> history;

    std::atomic<int> lastThreadNumber{0};
};

LoggingState& state() {
    static LoggingState& instance = *std::make_unique<LoggingState>().release();
    return instance;
}

void keepInHistory(const std::string& line) {
    auto& s = state();
    std::lock_guard lock(s.historyMutex);
    if (s.historySize <= 0) return;
    if (!s.history) s.history.emplace();
    s.history->push_back(line);
    while (s.history->size() > static_cast<size_t>(s.historySize)) s.history->pop_front();
}

}  // namespace

void setEnableGlobalLogging(bool enabled) {
    logging_detail::globalSwitch.store(enabled, std::memory_order_relaxed);
}

void enableLogging(std::string_view channel, bool flag) {
    auto& s = state();
    std::unique_lock lock(s.channelsMutex);
    s.channels[std::string(channel)] = platform::Value(flag);
}

bool canLogTo(std::string_view channel) {
    auto& s = state();
    std::shared_lock lock(s.channelsMutex);
    const auto it = s.channels.find(channel);
    return it != s.channels.end() && it->second.boolValue();
}

platform::Value::Dictionary getLoggingDictionary() {
    auto& s = state();
    std::shared_lock lock(s.channelsMutex);
    return s.channels;
}

void synchronizeWithNSUserDefaultsUsingKeys(const std::vector<std::string>& keys) {
    synchronizeWithNSUserDefaultsUsingKeys(keys, platform::UserDefaults::standardUserDefaults());
}

void synchronizeWithNSUserDefaultsUsingKeys(const std::vector<std::string>& keys,
                                            const platform::UserDefaults& defaults) {
    for (const auto& key : keys) {
        // Read outside the table's lock: the first read may load the defaults file.
        platform::Value value = defaults.objectForKey(key);
        if (!value.isNumber()) continue;
        auto& s = state();
        std::unique_lock lock(s.channelsMutex);
        s.channels[key] = std::move(value);
    }
}

void setLoggingHistorySize(int size) {
    auto& s = state();
    std::lock_guard lock(s.historyMutex);
    s.historySize = size;
}

std::optional<std::vector<std::string>> loggingHistory() {
    auto& s = state();
    std::lock_guard lock(s.historyMutex);
    if (!s.history) return std::nullopt;
    return std::vector<std::string>(s.history->begin(), s.history->end());
}

std::string getNameForCurrentThread() {
    // One name per thread, however threads are created or their identifiers reused.
    thread_local std::string name;
    if (name.empty()) {
        const int number = state().lastThreadNumber.fetch_add(1);
        name = number <= 0 ? std::string("Main") : "Thread " + std::to_string(number);
    }
    return name;
}

void logArgs(std::string_view className, std::string_view formatText, std::span<const platform::FormatArg> args) {
    try {
        std::string line = "[" + getNameForCurrentThread() + "] [" + std::string(className) + "] - ";
        line += platform::formatArgs(formatText, args);
        // UTF-8 goes out as it is; one write per line keeps lines of different threads apart.
        const std::string output = line + "\r\n";
        std::fwrite(output.data(), 1, output.size(), stdout);
        std::fflush(stdout);
        keepInHistory(line);
    } catch (const platform::Exception& e) {
        logging_detail::reportFailure(formatText, e);
    }
}

void systemLogText(std::string_view text) {
    std::string output(text);
    if (output.empty() || output.back() != '\n') output += '\n';
    std::fwrite(output.data(), 1, output.size(), stderr);
    std::fflush(stderr);
}

namespace logging_detail {

void reportFailure(std::string_view formatText, const platform::Exception& e) {
    try {
        std::string text = "Exception occuring during logging of " + std::string(formatText) + ", " + e.description();
        text += "\r\n";
        systemLogText(text);
    } catch (...) {
        // Reporting a failed line must not fail the caller.
    }
}

}  // namespace logging_detail
