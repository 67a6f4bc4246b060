#include "foundation/DistributedNotificationCenter.h"

#include <systemd/sd-bus.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/Exception.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "foundation/runloop/RunLoop.h"

namespace platform {

namespace {

constexpr const char* kObjectPath = "/com/vellicor/Pellux/DistributedNotificationCenter";
constexpr const char* kInterface = "com.vellicor.Pellux.DistributedNotificationCenter";
constexpr const char* kMember = "Notification";

// User information from other processes is small; anything larger is refused unread.
ArchiveLimits userInfoLimits() {
    ArchiveLimits limits;
    limits.maximumBytes = 1u << 20;
    limits.maximumDepth = 32;
    limits.maximumObjects = 1u << 14;
    return limits;
}

}  // namespace

// Threads: the sd-bus connection is not thread-safe, so every call on it is made under busMutex_
// (posts come from any thread, reading happens on the main run loop). Observers are guarded by
// observersMutex_ and called on their own run loops, never under a lock.
class DistributedNotificationCenter::Impl {
public:
    struct Observer {
        std::string name;
        ObjectCallback callback;
        std::weak_ptr<RunLoop> loop;
    };

    Impl() {
        sd_bus* bus = nullptr;
        const int result = sd_bus_open_user(&bus);
        if (result < 0) {
            std::fprintf(stderr, "No session bus (%s): distributed notifications stay within this process\n",
                         std::strerror(-result));
            return;
        }
        bus_ = bus;
        if (sd_bus_match_signal(bus_, &match_, nullptr, kObjectPath, kInterface, kMember, &Impl::onSignal, this) < 0) {
            std::fprintf(stderr, "Unable to watch distributed notifications: staying within this process\n");
            disconnect();
        }
    }

    ~Impl() {
        source_.remove();
        disconnect();
    }

    bool connected() const { return bus_ != nullptr; }

    ObserverToken add(std::string name, ObjectCallback callback) {
        ensureSource();
        std::lock_guard lock(observersMutex_);
        const ObserverToken token = nextToken_++;
        observers_[token] = Observer{std::move(name), std::move(callback), RunLoop::currentShared()};
        return token;
    }

    void remove(ObserverToken token) {
        std::lock_guard lock(observersMutex_);
        observers_.erase(token);
    }

    void post(const std::string& name, const std::string& object, const Value::Dictionary& userInfo) {
        const Value::Data archived = KeyedArchiver::archivedDataWithRootObject(Value(userInfo));
        if (!connected()) {
            deliver(name, object, userInfo);
            return;
        }
        std::lock_guard lock(busMutex_);
        sd_bus_message* message = nullptr;
        int result = sd_bus_message_new_signal(bus_, &message, kObjectPath, kInterface, kMember);
        if (result >= 0) result = sd_bus_message_append(message, "ss", name.c_str(), object.c_str());
        if (result >= 0) result = sd_bus_message_append_array(message, 'y', archived.data(), archived.size());
        if (result >= 0) result = sd_bus_send(bus_, message, nullptr);
        if (result >= 0) result = sd_bus_flush(bus_);
        sd_bus_message_unref(message);
        if (result < 0) {
            Exception::raise(kInternalInconsistencyException, "Unable to post the distributed notification %@: %s",
                             name, std::strerror(-result));
        }
    }

private:
    // The bus is read on the main run loop, from the first observer on.
    void ensureSource() {
        std::lock_guard lock(busMutex_);
        if (!bus_ || source_.isValid()) return;
        const int fd = sd_bus_get_fd(bus_);
        if (fd < 0) return;
        source_ = RunLoop::main().addSource(fd, RunLoop::Readable, [this](unsigned) { processBus(); });
        // Messages may already wait in the connection's buffer.
        RunLoop::main().perform([this] { processBus(); });
    }

    void processBus() {
        for (;;) {
            int result;
            {
                std::lock_guard lock(busMutex_);
                if (!bus_) return;
                result = sd_bus_process(bus_, nullptr);
            }
            if (result <= 0) {
                if (result < 0) std::fprintf(stderr, "Session bus failure: %s\n", std::strerror(-result));
                break;
            }
        }
        // Observers run after the bus lock is released, so they may post.
        std::vector<Received> received;
        {
            std::lock_guard lock(busMutex_);
            received.swap(received_);
        }
        for (const auto& notice : received) deliver(notice.name, notice.object, notice.userInfo);
    }

    // Called inside sd_bus_process, with busMutex_ held.
    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char* name = nullptr;
        const char* object = nullptr;
        const void* bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_read(message, "ss", &name, &object) < 0 ||
            sd_bus_message_read_array(message, 'y', &bytes, &size) < 0) {
            std::fprintf(stderr, "Ignored a malformed distributed notification\n");
            return 0;
        }
        try {
            const auto* begin = static_cast<const std::uint8_t*>(bytes);
            const Value userInfo = KeyedUnarchiver::unarchiveRootObject(std::span(begin, size), {}, userInfoLimits());
            self->received_.push_back({name, object ? object : "", userInfo.dictionaryValue()});
        } catch (const Exception& e) {
            std::fprintf(stderr, "Ignored distributed notification %s: %s\n", name, e.reason().c_str());
        }
        return 0;
    }

    void deliver(const std::string& name, const std::string& object, const Value::Dictionary& userInfo) {
        std::vector<std::pair<ObjectCallback, std::shared_ptr<RunLoop>>> targets;
        {
            std::lock_guard lock(observersMutex_);
            for (const auto& [token, observer] : observers_) {
                if (observer.name != name && !observer.name.empty()) continue;
                if (auto loop = observer.loop.lock()) targets.emplace_back(observer.callback, loop);
            }
        }
        for (auto& target : targets) {
            if (target.second->isCurrent()) {
                target.first(name, object, userInfo);
            } else {
                target.second->perform(
                    [callback = target.first, name, object, userInfo] { callback(name, object, userInfo); });
            }
        }
    }

    void disconnect() {
        std::lock_guard lock(busMutex_);
        if (match_) match_ = sd_bus_slot_unref(match_);
        if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
    }

    std::mutex busMutex_;  // guards bus_, match_, source_ and received_
    sd_bus* bus_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    RunLoop::Source source_;
    struct Received {
        std::string name;
        std::string object;
        Value::Dictionary userInfo;
    };
    std::vector<Received> received_;

    std::mutex observersMutex_;  // guards observers_ and nextToken_
    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;
};

DistributedNotificationCenter::DistributedNotificationCenter() : impl_(std::make_unique<Impl>()) {}
DistributedNotificationCenter::~DistributedNotificationCenter() = default;

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    static DistributedNotificationCenter center;
    return center;
}

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::addObserver(std::string name,
                                                                                        Callback callback) {
    return impl_->add(std::move(name), [callback = std::move(callback)](const std::string& notice, const std::string&,
                                                                        const Value::Dictionary& userInfo) {
        callback(notice, userInfo);
    });
}

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::addObserverWithObject(
    std::string name, ObjectCallback callback) {
    return impl_->add(std::move(name), std::move(callback));
}

void DistributedNotificationCenter::removeObserver(ObserverToken token) {
    impl_->remove(token);
}

void DistributedNotificationCenter::post(const std::string& name, const Value::Dictionary& userInfo) {
    impl_->post(name, std::string(), userInfo);
}

void DistributedNotificationCenter::post(const std::string& name, const std::string& object,
                                         const Value::Dictionary& userInfo) {
    impl_->post(name, object, userInfo);
}

bool DistributedNotificationCenter::isConnected() const {
    return impl_->connected();
}

}  // namespace platform
