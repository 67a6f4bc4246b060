// The distributed notification centre carries a notice's object beside its user information
// (over the session bus when there is one, within the process otherwise); observers without the
// object still receive the user information.

#include <gtest/gtest.h>

#include <string>

#include "foundation/DistributedNotificationCenter.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"

namespace {

TEST(DistributedNotificationCenterTest, ANoticesObjectAndUserInformationReachBothKindsOfObserver) {
    platform::markMainThread();
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    const std::string name = "pelluxTestNotice" + std::to_string(::getpid());
    std::vector<std::string> objects;
    std::vector<platform::Value::Dictionary> plain;
    const auto withObject = center.addObserverWithObject(
        name, [&](const std::string& notice, const std::string& object, const platform::Value::Dictionary& info) {
            EXPECT_EQ(notice, name);
            EXPECT_EQ(info.at("count"), platform::Value(std::int64_t{3}));
            objects.push_back(object);
        });
    const auto without = center.addObserver(
        name, [&](const std::string&, const platform::Value::Dictionary& info) { plain.push_back(info); });
    center.post(name, "/movies/New recording.mov", {{"count", platform::Value(std::int64_t{3})}});
    center.post(name, {{"count", platform::Value(std::int64_t{3})}});
    auto& loop = platform::RunLoop::main();
    EXPECT_TRUE(loop.runUntil([&] { return objects.size() == 2 && plain.size() == 2; }, loop.now() + 10));
    EXPECT_EQ(objects, (std::vector<std::string>{"/movies/New recording.mov", ""}));
    center.removeObserver(withObject);
    center.removeObserver(without);
    center.post(name, "/after", {{"count", platform::Value(std::int64_t{3})}});
    loop.runUntil([] { return false; }, loop.now() + 0.3);
    EXPECT_EQ(objects.size(), 2u);
    EXPECT_EQ(plain.size(), 2u);
}

}  // namespace
