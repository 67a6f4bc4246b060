#include "KVDCommonTiger/LoggingRegistry.h"

namespace {

std::mutex defaultInstanceMutex;
std::shared_ptr<Logging>& defaultInstanceStorage() {
    static std::shared_ptr<Logging> instance;
    return instance;
}

}  // namespace

void Logging::registerLoggingChangeHandler(const platform::ObjectRef& observer) {
    auto registry = defaultInstance();
    if (!registry) registry = create();
    registry->addObserver(observer);
}

std::shared_ptr<Logging> Logging::create() {
    auto registry = std::make_shared<Logging>(PrivateTag{});
    const std::weak_ptr<Logging> weak = registry;
    platform::NotificationCenter::defaultCenter().addObserver(platform::kApplicationWillTerminateNotification,
                                                              [weak](const platform::Notification&) {
                                                                  if (auto self = weak.lock()) self->removeObservers();
                                                              });
    std::lock_guard lock(defaultInstanceMutex);
    if (!defaultInstanceStorage()) defaultInstanceStorage() = registry;
    return registry;
}

std::shared_ptr<Logging> Logging::defaultInstance() {
    std::lock_guard lock(defaultInstanceMutex);
    return defaultInstanceStorage();
}

// The will-terminate observer holds the registry weakly and stays with the centre: the default
// instance lives until the process ends, when the centre itself may already be gone.
Logging::~Logging() = default;

void Logging::addObserver(const platform::ObjectRef& observer) {
    {
        std::lock_guard lock(mutex_);
        notificationRegister_.push_back(observer);
    }
    auto handler = std::dynamic_pointer_cast<LoggingChangeObserver>(observer);
    if (!handler) {
        const std::string text =
            platform::format("%@ not added as an observer - it does not implement loggingOptionsChanged:", observer);
        systemLogText(text);
        log("%@", text);
        return;
    }
    systemLog("Added %@ as an observer", observer);
    const auto token = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        kLoggingOptionsChanged, [handler](const std::string& name, const platform::Value::Dictionary& userInfo) {
            handler->loggingOptionsChanged(platform::Notification{name, nullptr, userInfo});
        });
    std::lock_guard lock(mutex_);
    registrations_.push_back(token);
}

void Logging::removeObservers() {
    systemLogText("Removing logging change observers");
    std::vector<platform::DistributedNotificationCenter::ObserverToken> tokens;
    {
        std::lock_guard lock(mutex_);
        tokens.swap(registrations_);
    }
    for (const auto token : tokens) platform::DistributedNotificationCenter::defaultCenter().removeObserver(token);
}

std::vector<platform::ObjectRef> Logging::notificationRegister() const {
    std::lock_guard lock(mutex_);
    return notificationRegister_;
}
