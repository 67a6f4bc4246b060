/*
 * Checks the loosely typed arguments of the compress command, passes them to the delegate, and
 * reads and writes the output folder in the user defaults. The two parts report failure
 * differently: the command gives its error text to the `reply` callback, while the folder setter
 * raises to its caller. The folder is not cached, so each read sees what the defaults hold at that
 * moment.
 */
#include "Scripting/ScriptingCommand.h"

#include <sys/stat.h>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

namespace scripting {

namespace {

constexpr const char* kClassName = "NSApplication(PelluxScriptingCompressMovie)";

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

void scriptingCompressMovie(ScriptingDelegate* delegate, const platform::Value::Dictionary& arguments,
                            ScriptingDelegate::Done reply) {
    const auto& bundle = platform::Bundle::mainBundle();
    if (!delegate) {
        reply(bundle.localizedString("The application delegate isn't setup correctly",
                                     "The application delegate isn't setup correctly"));
        return;
    }
    const auto file = arguments.find(kFileKey);
    if (file == arguments.end() || !file->second.isString()) {
        reply(bundle.localizedString("Pass me a string argument for file please.",
                                     "Pass me a string argument for file please."));
        return;
    }
    bool remove = false;
    if (const auto flag = arguments.find(kRemoveSourceKey); flag != arguments.end()) {
        // A missing flag, or one that is neither a boolean nor a number, leaves this false, so the
        // source file is not marked for removal by a malformed argument.
        remove = flag->second.isBool() || flag->second.isNumber() ? flag->second.boolValue() : false;
    }
    // Stays unset when the name is missing or is not text, which the delegate can tell apart from
    // an empty name.
    std::optional<std::string> presetName;
    if (const auto name = arguments.find(kPresetNameKey); name != arguments.end() && name->second.isString()) {
        presetName = name->second.stringValue();
    }
    // An exception anywhere below becomes the command's error; `reply` runs once either way.
    auto once = std::make_shared<bool>(false);
    // The flag is shared because std::function copies its target: every copy of `answer` sees the
    // same one. If the delegate answers and then raises, the second answer is dropped.
    auto answer = [reply, once](std::optional<std::string> error) {
        if (*once) return;
        *once = true;
        reply(std::move(error));
    };
    try {
        delegate->compressMovieWithPresetRemoveAtCompletion(file->second.stringValue(), presetName, remove, answer);
    } catch (const platform::Exception& e) {
        logLine(kClassName, "The compress command failed: %@", e.reason());
        // Only the reason is passed on; the exception's name does not reach the caller.
        answer(e.reason());
    }
}

platform::URL compressDestinationFolder() {
    return platform::URL::fileURL(platform::UserDefaults::standardUserDefaults().stringForKey("creationDirectory"));
}

// The defaults are written last, so a URL that is refused or a folder that can't be made leaves
// the earlier setting in place.
void setCompressDestinationFolder(const platform::URL& url) {
    if (!url.isFileURL()) {
        platform::Exception::raise(kNotCompatibleException, "The url %@ must be a file URL", url.absoluteString());
    }
    const std::string path = platform::paths::expandTilde(url.path());
    if (!exists(path)) {
        logLine(kClassName, "Folder %@ doesn't exist, attempting to create it", path);
        platform::paths::createDirectoryWithParents(path);
        // Looking again, rather than relying on the creation call, decides whether it worked.
        if (!exists(path)) {
            platform::Exception::raise(
                kNotFoundException,
                "Attempted to create folder %@. After the attempt, the folder still couldn't be found", path);
        }
    }
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // The expanded path is stored, under the key that compressDestinationFolder reads back.
    defaults.setObject(platform::Value(path), "creationDirectory");
    defaults.setObject(platform::Value(std::int64_t{2}), "creationDirectoryOption");
    logLine(kClassName, "Setting creation directory to %@", url.absoluteString());
}

}  // namespace scripting
