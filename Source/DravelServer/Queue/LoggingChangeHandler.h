#pragma once
// Applies the logging switches when kLoggingOptionsChanged arrives, and posts that notice with the
// switches taken from a dictionary of user-defaults values: the application's own defaults at
// start, a server's the snapshot carried by its first job (servers read no defaults of their
// own). Only the five keys the receivers read ("logging", "videoLogging", "messagingLogging",
// "debugLogging", "queueLogging", each a boolean) are broadcast, never the whole dictionary.
//
// Threads: notices are applied on the main run loop; `kick` may be called from any thread.

#include <atomic>
#include <memory>

#include "DravelServer/Job/ClientOperations.h"
#include "KVDCommonTiger/LoggingRegistry.h"

class LoggingChangeHandler : public platform::Object, public LoggingChangeObserver {
public:
    static constexpr const char* kClassName = "LoggingChangeHandler";

    // The process's handler, made on first use.
    static std::shared_ptr<LoggingChangeHandler> defaultHandler();
    // Registers the default handler with the logging registry, so that it observes the notice.
    static void registerNewHandler();
    // Posts the switches of the current user defaults.
    static void kick();

    void loggingOptionsChanged(const platform::Notification& notification) override;
    // With `onlyOnce` and an earlier post of this process, nothing; else posts the switches of
    // the dictionary.
    void kick(const platform::Value::Dictionary& defaults, bool onlyOnce);
    // The five switch keys of `defaults`, each a boolean (missing: NO).
    static platform::Value::Dictionary switchesFrom(const platform::Value::Dictionary& defaults);
    bool kicked() const { return kicked_.load(); }

    std::string className() const override { return kClassName; }

private:
    std::atomic<bool> kicked_{false};
};

class JobLifecycleMessaging : public Loggable<JobLifecycleMessaging> {
public:
    static constexpr const char* kClassName = "JobLifecycleMessaging";
    // Reports "Conversion aborted" for the file and logs the detail on the queueing channel.
    void notifyAndLogAbort(ClientOperations& client, const std::string& videoFileName) const;
};
