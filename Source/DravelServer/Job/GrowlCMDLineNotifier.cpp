/*
 * Builds the notifier tool's path and arguments and starts it detached, so sendGrowlNotification
 * neither waits for the tool nor learns how it ended.
 */
#include "DravelServer/Job/GrowlCMDLineNotifier.h"
#include "foundation/Paths.h"

#include <unistd.h>

#include "foundation/Bundle.h"
#include "foundation/Task.h"

namespace {

bool mainBundleIsTheApplication() {
    const platform::Value identifier = platform::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier");
    return identifier.isString() && identifier.stringValue() == GrowlCMDLineNotifier::kApplicationBundleIdentifier;
}

}  // namespace

std::string GrowlCMDLineNotifier::title(bool success) {
    const char* key = success ? "Growl success title" : "Growl failed title";
    const char* fallback = success ? "Compression completed" : "Compression aborted";
    // Only the application's own bundle is asked for a translation; in another process, or when
    // the identifier is missing or not a string, the English fallback is returned.
    if (!mainBundleIsTheApplication()) return fallback;
    return platform::Bundle::mainBundle().localizedString(key, fallback);
}

std::vector<std::string> GrowlCMDLineNotifier::arguments(bool success, const std::string& movieFilename) {
    return {"-t", title(success), "-a", "Pellux.app", "-m", platform::paths::lastPathComponent(movieFilename),
            "-n", "Pellux"};
}

std::string GrowlCMDLineNotifier::notifierToolPath() {
    char buffer[4096];
    // readlink writes no terminating zero, so the returned length alone marks the end of the path.
    // A failed or empty read yields the bare tool name without a folder.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return kNotifierToolName;
    const std::string executable(buffer, static_cast<std::size_t>(length));
    const auto slash = executable.rfind('/');
    // With /opt/app/server running, this gives /opt/app/pellux-notify.
    return (slash == std::string::npos ? std::string(".") : executable.substr(0, slash)) + "/" + kNotifierToolName;
}

void GrowlCMDLineNotifier::sendGrowlNotification(bool success, const std::string& movieFilename,
                                                 const std::string& growlPath) const {
    platform::TaskOptions options;
    options.executable = growlPath;
    options.arguments = arguments(success, movieFilename);
    options.detach = true;
    platform::Task::launch(options);
}
