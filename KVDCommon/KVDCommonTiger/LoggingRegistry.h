#pragma once
// The registry of the objects that apply the user's logging choices when the distributed notice
// kLoggingOptionsChanged arrives. One default instance per process, kept for the process's life.
//
// Threads: observers are added on the main thread (notices are delivered on the run loop of the
// thread that registered); the list is guarded by `mutex_`.

#include <memory>
#include <mutex>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/NotificationCenter.h"

// What an observer of the logging notice implements.
class LoggingChangeObserver {
public:
    virtual ~LoggingChangeObserver() = default;
    // The notice has no object; its user information is a dictionary of user-defaults values.
    virtual void loggingOptionsChanged(const platform::Notification& notification) = 0;
};

class Logging : public platform::Object, public Loggable<Logging> {
public:
    static constexpr const char* kClassName = "Logging";

    // Makes the default instance when there is none, then adds the observer to it.
    static void registerLoggingChangeHandler(const platform::ObjectRef& observer);
    // A new registry; the first one made becomes the process's default instance.
    static std::shared_ptr<Logging> create();
    static std::shared_ptr<Logging> defaultInstance();

    ~Logging() override;

    // Lists the observer in every case; registers it for the notice only when it implements
    // LoggingChangeObserver.
    void addObserver(const platform::ObjectRef& observer);
    // Unregisters every listed observer from the notice; the list itself stays.
    void removeObservers();
    std::vector<platform::ObjectRef> notificationRegister() const;

    std::string className() const override { return kClassName; }

private:
    struct PrivateTag {};

public:
    explicit Logging(PrivateTag) {}

private:
    mutable std::mutex mutex_;  // guards both lists
    std::vector<platform::ObjectRef> notificationRegister_;
    std::vector<platform::DistributedNotificationCenter::ObserverToken> registrations_;
};
