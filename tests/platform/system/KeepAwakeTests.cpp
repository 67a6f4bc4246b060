#include "system/KeepAwake.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// With no system bus the request fails once, is not retried on every progress message, and
// nothing is held; the job goes on.
TEST(KeepAwakeTests, WithoutASystemBusItGivesUpOnceAndGoesOn) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pellux-no-bus", 1);
    platform::system::KeepAwake keepAwake("test");
    EXPECT_FALSE(keepAwake.isHeld());
    keepAwake.userActivity();
    EXPECT_TRUE(keepAwake.hasFailed());
    EXPECT_FALSE(keepAwake.isHeld());
    keepAwake.userActivity();
    keepAwake.release();
    EXPECT_FALSE(keepAwake.isHeld());
}

}  // namespace
