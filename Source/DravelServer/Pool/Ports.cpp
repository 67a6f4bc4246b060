/*
 * Derives the whole port range from one number, the fixed feedback port or the override, so one
 * valid setting shifts all of it together.
 */
#include "DravelServer/Pool/Ports.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace ports {

std::optional<int> portBaseOverride() {
    const char* text = std::getenv("PELLUX_PORT_BASE");
    if (!text) return std::nullopt;
    const std::string_view view(text);
    int base = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), base);
    if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
    // The upper bound keeps the last probed port valid: base 65515 gives 65535, and 65516 is
    // refused.
    if (base < 1 || base > 65535 - kProbedServerPortCount) return std::nullopt;
    return base;
}

int feedbackPort() {
    return portBaseOverride().value_or(kFixedFeedbackPort);
}
int firstServerPort() {
    return feedbackPort() + 1;
}
int lastServerPort() {
    return feedbackPort() + kServerPortCount;
}
int lastProbedServerPort() {
    return feedbackPort() + kProbedServerPortCount;
}

}  // namespace ports
