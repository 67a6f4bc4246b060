// The protocol's ports, fixed or moved by the test-only base.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "DravelServer/Pool/Ports.h"

namespace {

// Sets or clears PELLUX_PORT_BASE before each case and then calls the four port functions, which
// must read the environment at each call for later cases to see their own base.
TEST(Ports, FixedPortsOrMovedByTheBase) {
    struct Case {
        const char* base;  // null: unset
        int feedback, first, last, lastProbed;
    };
    // Base 40000 puts feedback at the base, servers at +1 to +19 and the last probe at +20. 65530
    // + 20 would pass 65535, so the fixed ports stay.
    const Case cases[] = {
        {nullptr, 23346, 23347, 23365, 23366}, {"40000", 40000, 40001, 40019, 40020},
        {"abc", 23346, 23347, 23365, 23366},   {"40000x", 23346, 23347, 23365, 23366},
        {"0", 23346, 23347, 23365, 23366},     {"65530", 23346, 23347, 23365, 23366},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base ? c.base : "unset");
        if (c.base) {
            ::setenv("PELLUX_PORT_BASE", c.base, 1);
        } else {
            ::unsetenv("PELLUX_PORT_BASE");
        }
        EXPECT_EQ(ports::feedbackPort(), c.feedback);
        EXPECT_EQ(ports::firstServerPort(), c.first);
        EXPECT_EQ(ports::lastServerPort(), c.last);
        EXPECT_EQ(ports::lastProbedServerPort(), c.lastProbed);
    }
    ::unsetenv("PELLUX_PORT_BASE");
}

}  // namespace
