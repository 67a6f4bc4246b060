#include "foundation/NotificationCenter.h"

#include <algorithm>

#include "foundation/runloop/CallGate.h"

namespace platform {

struct NotificationCenter::Entry {
    // Set once.
    ObserverToken token = 0;
    std::string name;
    const Object* sender = nullptr;
    Callback callback;
    // Closed by removal: waits for calls on other threads, refuses new ones.
    CallGate gate;

    bool matches(const Notification& notification) const {
        return (name.empty() || name == notification.name) && (!sender || sender == notification.object.get());
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, Callback callback,
                                                                  const Object* sender) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->sender = sender;
    entry->callback = std::move(callback);
    std::lock_guard lock(mutex_);
    entry->token = nextToken_++;
    entries_.push_back(std::move(entry));
    return entries_.back()->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        const auto it =
            std::find_if(entries_.begin(), entries_.end(), [token](const auto& e) { return e->token == token; });
        if (it == entries_.end()) return;
        entry = std::move(*it);
        entries_.erase(it);
    }
    // Outside mutex_: a callback running on another thread may itself add, remove or post.
    entry->gate.close();
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> receivers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry->matches(notification)) receivers.push_back(entry);
        }
    }
    // Observers added during this post first hear the next one; observers removed during it
    // (by another observer or another thread) are skipped by their closed gate.
    for (const auto& entry : receivers) {
        const CallGate::Pass pass(entry->gate);
        if (pass) entry->callback(notification);
    }
}

void NotificationCenter::post(std::string name, ObjectRef object, Value::Dictionary userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

}  // namespace platform
