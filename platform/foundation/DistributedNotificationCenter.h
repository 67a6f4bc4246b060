#pragma once
// Notifications to every process of the user's session: a D-Bus session-bus signal
// Notification(s name, s object, ay archivedUserInfo) on interface
// com.vellicor.Pellux.DistributedNotificationCenter. The user information travels as a keyed
// archive and is read back with the dictionary allow-list and the archive limits.
//
// Threads: observers are called on the run loop of the thread that added them (the main thread in
// practice), through a file-descriptor source on that loop; posting may happen from any thread.
// The poster receives its own posts too. With no session bus the centre logs once to standard
// error and delivers within the process only.

#include <functional>
#include <memory>
#include <string>

#include "foundation/Value.h"

namespace platform {

class DistributedNotificationCenter {
public:
    using Callback = std::function<void(const std::string& name, const Value::Dictionary& userInfo)>;
    // With the notice's object: a text, empty when the poster gave none.
    using ObjectCallback =
        std::function<void(const std::string& name, const std::string& object, const Value::Dictionary& userInfo)>;
    using ObserverToken = std::uint64_t;

    static DistributedNotificationCenter& defaultCenter();
    ~DistributedNotificationCenter();

    ObserverToken addObserver(std::string name, Callback callback);
    ObserverToken addObserverWithObject(std::string name, ObjectCallback callback);
    void removeObserver(ObserverToken token);
    void post(const std::string& name, const Value::Dictionary& userInfo);
    void post(const std::string& name, const std::string& object, const Value::Dictionary& userInfo);

    // Whether posts reach other processes (a session bus was found).
    bool isConnected() const;

private:
    DistributedNotificationCenter();
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
