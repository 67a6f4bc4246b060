#include "KVDCommonTiger/LoggingRegistry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "CapturedOutput.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"

using platform::Value;

namespace {

struct Recorder : platform::Object, LoggingChangeObserver {
    std::string className() const override { return "Recorder"; }
    std::string description() const override { return "recorder"; }
    void loggingOptionsChanged(const platform::Notification& notification) override {
        received.push_back(notification.userInfo);
    }
    std::vector<Value::Dictionary> received;
};

struct Bystander : platform::Object {
    std::string className() const override { return "Bystander"; }
    std::string description() const override { return "bystander"; }
};

// Other test processes may post on the same bus: only notices carrying this process's mark count.
const std::string& mark() {
    static const std::string text = "pid-" + std::to_string(::getpid());
    return text;
}

size_t countMarked(const Recorder& recorder) {
    size_t n = 0;
    for (const auto& info : recorder.received) n += Value(info)["mark"].stringValue() == mark();
    return n;
}

TEST(LoggingRegistry, ObserversAreListedEveryTimeAndOnlyHandlersRegistered) {
    platform::markMainThread();
    auto registry = Logging::create();
    EXPECT_EQ(registry, Logging::defaultInstance()) << "the first registry made is the default one";
    Logging::create();
    EXPECT_EQ(registry, Logging::defaultInstance()) << "later registries do not replace it";

    auto recorder = std::make_shared<Recorder>();
    auto bystander = std::make_shared<Bystander>();
    CapturedOutput errors(STDERR_FILENO);
    Logging::registerLoggingChangeHandler(recorder);
    Logging::registerLoggingChangeHandler(recorder);
    Logging::registerLoggingChangeHandler(bystander);
    const std::string log = errors.take();
    EXPECT_NE(std::string::npos, log.find("Added recorder as an observer\n"));
    EXPECT_NE(std::string::npos,
              log.find("bystander not added as an observer - it does not implement loggingOptionsChanged:\n"));
    EXPECT_EQ(3u, registry->notificationRegister().size());

    platform::DistributedNotificationCenter::defaultCenter().post(kLoggingOptionsChanged, {{"mark", mark()}});
    auto& loop = platform::RunLoop::main();
    loop.runUntil([&] { return countMarked(*recorder) >= 2; }, loop.now() + 10);
    loop.runFor(0.05);
    EXPECT_EQ(2u, countMarked(*recorder)) << "registered twice, told twice";

    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminateNotification);
    recorder->received.clear();
    platform::DistributedNotificationCenter::defaultCenter().post(kLoggingOptionsChanged, {{"mark", mark()}});
    loop.runFor(0.2);
    EXPECT_EQ(0u, countMarked(*recorder)) << "removed at termination";
    EXPECT_EQ(3u, registry->notificationRegister().size()) << "the list itself stays";
}

}  // namespace
