/*
 * Turns user-defaults values into boolean logging switches, broadcasts them, and applies them
 * where the broadcast arrives. The sending half reduces a dictionary to the switches before
 * posting; the receiving half, once registered, sets global logging first and then the channels.
 * Both take the channel keys from one table, so they agree on the names. A separate helper reports
 * an aborted job to its client and logs the same text.
 */
#include "DravelServer/Queue/LoggingChangeHandler.h"

#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

namespace {

// Notice keys and the switches they drive, in the order they are applied.
struct ChannelKey {
    const char* key;
    const char* channel;
};
constexpr ChannelKey kChannelKeys[] = {
    {"videoLogging", kLoggingVideo},
    {"messagingLogging", kLoggingMessaging},
    {"debugLogging", kLoggingDebug},
    {"queueLogging", kLoggingQueueing},
};

}  // namespace

std::shared_ptr<LoggingChangeHandler> LoggingChangeHandler::defaultHandler() {
    static const auto handler = std::make_shared<LoggingChangeHandler>();
    return handler;
}

void LoggingChangeHandler::registerNewHandler() {
    Logging::registerLoggingChangeHandler(defaultHandler());
}

void LoggingChangeHandler::kick() {
    defaultHandler()->kick(platform::UserDefaults::standardUserDefaults().dictionaryRepresentation(), false);
}

void LoggingChangeHandler::loggingOptionsChanged(const platform::Notification& notification) {
    const platform::Value userInfo(notification.userInfo);
    // An empty notice leaves the settings as they are, rather than reading as every switch off.
    if (notification.userInfo.empty()) return;
    const bool enabled = userInfo["logging"].boolValue();
    setEnableGlobalLogging(enabled);
    // With global logging off, the channels are not touched. With it on, each is set: a notice
    // with only "logging" and "queueLogging" as YES turns queueing on and the other three off.
    if (!enabled) return;
    for (const auto& [key, channel] : kChannelKeys) enableLogging(channel, userInfo[key].boolValue());
}

platform::Value::Dictionary LoggingChangeHandler::switchesFrom(const platform::Value::Dictionary& defaults) {
    const platform::Value values(defaults);
    platform::Value::Dictionary switches = {{"logging", values["logging"].boolValue()}};
    for (const auto& [key, channel] : kChannelKeys) switches[key] = values[key].boolValue();
    return switches;
}

void LoggingChangeHandler::kick(const platform::Value::Dictionary& defaults, bool onlyOnce) {
    if (onlyOnce && kicked_.load()) return;
    // Also set by a post without `onlyOnce`, so a later call with it posts nothing.
    kicked_.store(true);
    // Only the switches go on the bus: every client of the session can read the notice, and the
    // rest of the defaults (names, addresses, large values) is none of their business.
    platform::DistributedNotificationCenter::defaultCenter().post(kLoggingOptionsChanged, switchesFrom(defaults));
}

void JobLifecycleMessaging::notifyAndLogAbort(ClientOperations& client, const std::string& videoFileName) const {
    const std::string detail =
        platform::format(platform::Bundle::mainBundle().localizedString(
                             "Aborted and removed", "Job %@ aborted, deleted and removed from queue"),
                         videoFileName);
    client.feedbackDetailSuccess("Conversion aborted", detail, false);
    // Passed as an argument, so a percent sign in the file name is not read as a placeholder.
    logMessage(kLoggingQueueing, "%@", detail);
}
