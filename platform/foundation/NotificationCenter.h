#pragma once
// Local notifications, delivered synchronously on the posting thread.
//
// Threads: any thread may post, add or remove. Once `removeObserver` returns, the observer's
// callback is not started again and no call of it is still running on another thread (a callback
// may remove itself). Observers are called in the order they were added.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace platform {

struct Notification {
    std::string name;
    ObjectRef object;  // the poster, or none
    Value::Dictionary userInfo;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using ObserverToken = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // `name` empty observes every name; `sender` non-null observes only posts by that object.
    ObserverToken addObserver(std::string name, Callback callback, const Object* sender = nullptr);
    void removeObserver(ObserverToken token);

    void post(const Notification& notification);
    void post(std::string name, ObjectRef object = {}, Value::Dictionary userInfo = {});

private:
    struct Entry;
    std::mutex mutex_;  // guards entries_ and nextToken_
    std::vector<std::shared_ptr<Entry>> entries_;
    ObserverToken nextToken_ = 1;
};

// Posted by the application just before it quits.
inline constexpr const char* kApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";

}  // namespace platform
