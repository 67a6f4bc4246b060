#pragma once
// Loads the application module PelluxStuff from the path derived from the launcher's own
// executable and makes its application delegate, found by the class name "DravelAppDelegate".
// A module that is missing or holds no such class raises: "NoDravel" or "NoDravelAppDelegate",
// whose reason names the module's path (and the loader's message).
//
// Threads: the main thread only.

#include <memory>
#include <string>

#include "ApplicationModule.h"

namespace KickstartQuillar {

inline constexpr const char* kNoDravelException = "NoDravel";
inline constexpr const char* kNoDelegateException = "NoDravelAppDelegate";

// The module stays loaded for the rest of the process.
std::unique_ptr<ApplicationDelegate> makeApplicationDelegate(const std::string& modulePath);

}  // namespace KickstartQuillar
