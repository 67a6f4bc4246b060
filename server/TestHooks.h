#pragma once
// Test-only settings of the server program, read from the environment in this one place and only
// here, and compiled only into the test build (PelluxServerTestBuild); the shipped PelluxServer
// has none of them. Unset, the test build behaves as shipped.
//   PELLUX_TEST_IDLE_SECONDS   the idle interval before the server shuts down (instead of 60 s)
//   PELLUX_TEST_CRASH_SIGNAL   "SEGV" or "ABRT": raise that signal once the crash handler is in
//                              place, so tests can see the crash log being written

#include <optional>

struct TestHooks {
    std::optional<double> idleSeconds;
    int crashSignal = 0;

    static TestHooks fromEnvironment();
};
