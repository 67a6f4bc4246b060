#pragma once
// The completion notice of a job: starts the notifier tool ("pellux-notify", on libnotify) with
// an argument vector naming the title, the application, the output's file name and the
// notifying program, and returns at once without waiting for the tool.
//
// The tool's path is worked out by the process that runs the job (beside its own executable);
// a path carried in a job's parameters is never started.
//
// Threads: any thread; no state.

#include <string>
#include <vector>

#include "KVDCommonTiger/Logging.h"

inline constexpr const char* kGrowlStateChanged = "kGrowlStateChanged";
inline constexpr const char* kGrowlNotificationCompressionComplete = "kGrowlNotificationCompressionComplete";

class GrowlCMDLineNotifier : public Loggable<GrowlCMDLineNotifier> {
public:
    static constexpr const char* kClassName = "GrowlCMDLineNotifier";
    static constexpr const char* kNotifierToolName = "pellux-notify";
    static constexpr const char* kApplicationBundleIdentifier = "com.vellicor.pellux";

    virtual ~GrowlCMDLineNotifier() = default;

    // The eight arguments after the program: -t title -a "Pellux.app" -m file name -n "Pellux".
    static std::vector<std::string> arguments(bool success, const std::string& movieFilename);
    // "Compression completed" / "Compression aborted", from the application's strings when this
    // process's main bundle is the application's.
    static std::string title(bool success);
    // The tool beside the running executable.
    static std::string notifierToolPath();

    // Raises TaskLaunchException when the tool cannot be started.
    void sendGrowlNotification(bool success, const std::string& movieFilename, const std::string& growlPath) const;
};
