#pragma once
// Log lines of every object and class: "[thread] [class] - message\r\n" on standard output,
// written only while the process-wide global switch is on and, for channel messages, the
// channel's switch too. All switches start off.
//
// Threads: any thread may log and change the switches. The global switch is one atomic flag;
// the channel table is read under a shared lock and changed under an exclusive one; the history
// is kept under its own mutex; each line goes out in one write followed by a flush.
// Thread names ("Main" for the first thread that logs, then "Thread 1", "Thread 2", ...) are
// handed out once per thread and kept for the life of the process.
//
// The registry of change observers (`Logging`) lives with the distributed notice that carries
// the user's choices; it drives the switches below.

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Value.h"

// Channels; each value equals its name.
inline constexpr const char* kLoggingVideo = "kLoggingVideo";
inline constexpr const char* kLoggingDebug = "kLoggingDebug";
inline constexpr const char* kLoggingMessaging = "kLoggingMessaging";
inline constexpr const char* kLoggingQueueing = "kLoggingQueueing";
inline constexpr const char* kLoggingGeneral = "kLoggingGeneral";
inline constexpr const char* kLoggingAudio = "kLoggingAudio";
inline constexpr const char* kLoggingAudioCallbackTiming = "kLoggingAudioCallbackTiming";
inline constexpr const char* kLoggingCapture = "kLoggingCapture";
inline constexpr const char* kLoggingGrabber = "kLoggingGrabber";
inline constexpr const char* kLoggingOpenGL = "kLoggingOpenGL";
// The distributed notice that spreads the user's logging choices.
inline constexpr const char* kLoggingOptionsChanged = "kLoggingOptionsChanged";

namespace platform {
class UserDefaults;
}  // namespace platform

namespace logging_detail {
// The global switch; read inline so a switched-off log call costs one relaxed load.
extern std::atomic<bool> globalSwitch;
}  // namespace logging_detail

// --- Switches (class-level operations) -------------------------------------------------------

void setEnableGlobalLogging(bool enabled);
inline bool isGlobalLoggingEnabed() {
    return logging_detail::globalSwitch.load(std::memory_order_relaxed);
}

// Stores the flag under the channel name.
void enableLogging(std::string_view channel, bool flag);
// The channel's entry read as a boolean; NO when there is none.
bool canLogTo(std::string_view channel);
// A copy of the channel table (channel name -> number); the table itself is shared between threads.
platform::Value::Dictionary getLoggingDictionary();

// For each key in order: a number that the user defaults hold for it is stored in the channel
// table under that key (so the keys are channel names); a missing value or one of another kind
// leaves the table as it is. The first form reads the standard user defaults.
void synchronizeWithNSUserDefaultsUsingKeys(const std::vector<std::string>& keys);
void synchronizeWithNSUserDefaultsUsingKeys(const std::vector<std::string>& keys,
                                            const platform::UserDefaults& defaults);

// Keeps the newest `size` lines (oldest first) from the next line on; 0 keeps none.
void setLoggingHistorySize(int size);
// A copy of the history, or none while no line has been kept yet.
std::optional<std::vector<std::string>> loggingHistory();

// The calling thread's name in log lines; the first call from a thread names it.
std::string getNameForCurrentThread();

// --- Writing lines --------------------------------------------------------------------------

// `log:args:`: writes one line for `className` whatever the switches say. A platform exception
// while naming, formatting or writing is reported to the system log and swallowed.
void logArgs(std::string_view className, std::string_view formatText, std::span<const platform::FormatArg> args);

// The system log: the formatted text on standard error, with a line end added when it has none.
// Diagnostics that must appear whatever the switches say.
void systemLogText(std::string_view text);
template <class... Args>
void systemLog(std::string_view formatText, const Args&... args) {
    systemLogText(platform::format(formatText, args...));
}

namespace logging_detail {

void reportFailure(std::string_view formatText, const platform::Exception& e);

template <class... Args>
void write(std::string_view className, std::string_view formatText, const Args&... args) {
    try {
        if constexpr (sizeof...(Args) == 0) {
            logArgs(className, formatText, {});
        } else {
            // Describing an argument may raise too; it counts as part of formatting.
            const platform::FormatArg list[] = {platform::FormatArg(args)...};
            logArgs(className, formatText, list);
        }
    } catch (const platform::Exception& e) {
        reportFailure(formatText, e);
    }
}

template <class T>
concept HasClassName = requires(const T& t) {
    { t.className() } -> std::convertible_to<std::string>;
};

template <class T>
concept HasStaticClassName = requires {
    { T::kClassName } -> std::convertible_to<std::string_view>;
};

}  // namespace logging_detail

// `log:` for a class named explicitly (class-level calls): a line while the global switch is on.
template <class... Args>
void logLine(std::string_view className, std::string_view formatText, const Args&... args) {
    if (!isGlobalLoggingEnabed()) return;
    logging_detail::write(className, formatText, args...);
}

// `log:` for an object that names its own class (`className()`), such as a platform::Object.
template <logging_detail::HasClassName T, class... Args>
void logLine(const T& object, std::string_view formatText, const Args&... args) {
    if (!isGlobalLoggingEnabed()) return;
    logging_detail::write(std::string(object.className()), formatText, args...);
}

// `log:message:`: a line while the global switch and the channel's switch are on.
template <class... Args>
void logMessage(std::string_view className, std::string_view channel, std::string_view formatText,
                const Args&... args) {
    if (!isGlobalLoggingEnabed() || !canLogTo(channel)) return;
    logging_detail::write(className, formatText, args...);
}

template <logging_detail::HasClassName T, class... Args>
void logMessage(const T& object, std::string_view channel, std::string_view formatText, const Args&... args) {
    if (!isGlobalLoggingEnabed() || !canLogTo(channel)) return;
    logging_detail::write(std::string(object.className()), formatText, args...);
}

// Gives a class the per-object operations. The class name comes from the object's own
// `className()` when it has one (so subclasses log under their name), else from `Derived::kClassName`.
//
//   class JobQueue : public Loggable<JobQueue> {
//   public:
//       static constexpr const char* kClassName = "JobQueue";
//       void run() { log("Started %d jobs", count); }     // [Main] [JobQueue] - Started 3 jobs
//   };
template <class Derived>
class Loggable {
public:
    template <class... Args>
    void log(std::string_view formatText, const Args&... args) const {
        if (!isGlobalLoggingEnabed()) return;
        logging_detail::write(loggingClassName(), formatText, args...);
    }

    template <class... Args>
    void logMessage(std::string_view channel, std::string_view formatText, const Args&... args) const {
        if (!isGlobalLoggingEnabed() || !::canLogTo(channel)) return;
        logging_detail::write(loggingClassName(), formatText, args...);
    }

    static bool canLogTo(std::string_view channel) { return ::canLogTo(channel); }

protected:
    Loggable() = default;
    ~Loggable() = default;

private:
    std::string loggingClassName() const {
        const auto& self = static_cast<const Derived&>(*this);
        if constexpr (logging_detail::HasClassName<Derived>) {
            return std::string(self.className());
        } else {
            static_assert(logging_detail::HasStaticClassName<Derived>,
                          "a Loggable class needs className() or kClassName");
            return std::string(Derived::kClassName);
        }
    }
};
