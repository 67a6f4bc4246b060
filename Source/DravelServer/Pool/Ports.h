#pragma once
// The protocol's TCP ports, read in this one place. Fixed: the application's feedback endpoint on
// 23346, servers on 23347 to 23365, and at start the application looks for servers left running
// on 23347 to 23366. The test-only environment variable PELLUX_PORT_BASE (a decimal port) moves
// the feedback port to the base and the server ports to base+1 upwards; unset or unusable, the
// fixed ports stand.
//
// Threads: any; the variable is read on each call, so a test may set it before starting programs.

#include <optional>

namespace ports {

inline constexpr int kFixedFeedbackPort = 23346;
inline constexpr int kServerPortCount = 19;        // 23347 ... 23365
inline constexpr int kProbedServerPortCount = 20;  // 23347 ... 23366

// The base from PELLUX_PORT_BASE, when it is a whole number from 1 to 65535 - 20.
std::optional<int> portBaseOverride();

int feedbackPort();
int firstServerPort();
int lastServerPort();
// The last port the application probes for servers left running.
int lastProbedServerPort();

}  // namespace ports
