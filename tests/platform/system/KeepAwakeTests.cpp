/*
 * Checks how KeepAwake handles ask the login service for an idle inhibitor, with a fake service or
 * with no bus at all. Each test points the system bus address at its target before creating
 * handles. The handles share one request: userActivity() asks or joins, and release() or
 * destruction leaves. The outcome, granted or refused, is shared too and lasts until the last
 * handle has left.
 */
#include "system/KeepAwake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../../support/FakeLogind.h"

namespace {

using platform::system::KeepAwake;

// Points the system bus at `address` for the test's lifetime.
class SystemBus {
public:
    explicit SystemBus(const std::string& address) { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    ~SystemBus() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

// Polls up to 500 times with 10 ms pauses, so about five seconds at most, and checks once more at
// the end. It is for effects that reach the fake service with a delay.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// With no system bus the request fails once, is not retried on every progress message, and
// nothing is held; the job goes on.
TEST(KeepAwakeTests, WithoutASystemBusItGivesUpOnceAndGoesOn) {
    const SystemBus none("unix:path=/nonexistent/pellux-no-bus");
    KeepAwake keepAwake("test");
    EXPECT_FALSE(keepAwake.isHeld());
    keepAwake.userActivity();
    EXPECT_TRUE(keepAwake.hasFailed());
    EXPECT_FALSE(keepAwake.isHeld());
    keepAwake.userActivity();
    keepAwake.release();
    EXPECT_FALSE(keepAwake.isHeld());
    // Releasing also clears the failure, so the handle starts afresh.
    EXPECT_FALSE(keepAwake.hasFailed());
}

TEST(KeepAwakeTests, HandlesShareOneIdleInhibitorReleasedByTheLastToLeave) {
    FakeLogind logind;
    ASSERT_TRUE(logind.ready());
    const SystemBus bus(logind.systemBusAddress());
    KeepAwake first("Converting a movie");
    KeepAwake second("Running a conversion job");
    first.userActivity();
    ASSERT_EQ(logind.calls().size(), 1u);
    const auto call = logind.calls()[0];
    EXPECT_EQ(call.what, "idle");
    EXPECT_EQ(call.who, "Pellux");
    // The shared request carries the reason of the handle that asked first; the second handle's
    // reason is not sent.
    EXPECT_EQ(call.why, "Converting a movie");
    EXPECT_EQ(call.mode, "block");
    EXPECT_TRUE(first.isHeld());
    EXPECT_FALSE(second.isHeld()) << "not joined yet";
    second.userActivity();
    first.userActivity();
    EXPECT_EQ(logind.calls().size(), 1u) << "joined, not asked again";
    EXPECT_TRUE(second.isHeld());

    // The handle that made the request leaves first, which shows that the inhibitor does not
    // depend on it.
    first.release();
    EXPECT_FALSE(first.isHeld());
    EXPECT_TRUE(second.isHeld());
    EXPECT_FALSE(logind.allReleased()) << "the second handle still keeps the machine awake";
    second.release();
    EXPECT_TRUE(eventually([&] { return logind.allReleased(); }));

    first.userActivity();  // a new inhibition asks again
    EXPECT_EQ(logind.calls().size(), 2u);
    EXPECT_TRUE(first.isHeld());
}

TEST(KeepAwakeTests, ARefusalIsAskedOnceWhileItStandsAndAskedAgainAfter) {
    FakeLogind logind(/*refuse=*/true);
    ASSERT_TRUE(logind.ready());
    const SystemBus bus(logind.systemBusAddress());
    {
        KeepAwake runner("Running a conversion job");
        KeepAwake video("Converting a movie");
        KeepAwake audio("Converting a movie");
        for (KeepAwake* handle : {&runner, &video, &audio}) handle->userActivity();
        // The first handle's refusal answers for the other two, which report failure without a
        // call of their own.
        EXPECT_EQ(logind.calls().size(), 1u);
        for (KeepAwake* handle : {&runner, &video, &audio}) {
            EXPECT_TRUE(handle->hasFailed());
            EXPECT_FALSE(handle->isHeld());
        }
    }
    // The three handles are gone with their scope and the refusal with them, so this one asks anew
    // and brings the count to 2.
    KeepAwake next("Converting a movie");
    next.userActivity();
    EXPECT_EQ(logind.calls().size(), 2u);
    EXPECT_TRUE(next.hasFailed());
}

}  // namespace
