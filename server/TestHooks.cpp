#include "TestHooks.h"

#include <signal.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

TestHooks TestHooks::fromEnvironment() {
    TestHooks hooks;
    if (const char* text = std::getenv("PELLUX_TEST_IDLE_SECONDS")) {
        const std::string_view view(text);
        double seconds = 0;
        const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), seconds);
        if (error == std::errc() && end == view.data() + view.size() && seconds > 0 && seconds <= 3600) {
            hooks.idleSeconds = seconds;
        }
    }
    if (const char* text = std::getenv("PELLUX_TEST_CRASH_SIGNAL")) {
        const std::string_view name(text);
        if (name == "SEGV") hooks.crashSignal = SIGSEGV;
        if (name == "ABRT") hooks.crashSignal = SIGABRT;
    }
    return hooks;
}
