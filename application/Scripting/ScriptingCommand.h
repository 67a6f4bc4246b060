#pragma once
// The scripting compress command and the output-folder property, as the application object
// answers them (the session-bus interface in ScriptingBus.h carries them). Every failure of the
// command is a script error (number 1024) with the texts below; the property's setter raises
// "Not compatible" or "Not found".
//
// Threads: the main thread.

#include <functional>
#include <optional>
#include <string>

#include "foundation/Value.h"

inline constexpr int kScriptErrorNumber = 1024;
inline constexpr const char* kNotFoundException = "Not found";
inline constexpr const char* kNotCompatibleException = "Not compatible";

// What the command needs of the application's delegate.
class ScriptingDelegate {
public:
    // The error text of a failed command, none when it succeeded (or the user cancelled a sheet).
    using Done = std::function<void(std::optional<std::string> error)>;
    virtual ~ScriptingDelegate() = default;
    // Finds the preset, checks the file, queues; `done` runs once, possibly later (after a save
    // sheet). Raises "Not found" for an unknown preset or a missing file, before anything else.
    virtual void compressMovieWithPresetRemoveAtCompletion(const std::string& path,
                                                           const std::optional<std::string>& presetName,
                                                           bool removeAtCompletion, Done done) = 0;
};

namespace scripting {

inline constexpr const char* kFileKey = "File";
inline constexpr const char* kPresetNameKey = "PresetName";
inline constexpr const char* kRemoveSourceKey = "RemoveSourceAtCompletion";

// The command handler: checks the arguments and runs the delegate's operation; `reply` gets
// the script error's text or none. `delegate` null: the delegate is not set up.
void scriptingCompressMovie(ScriptingDelegate* delegate, const platform::Value::Dictionary& arguments,
                            ScriptingDelegate::Done reply);

// A file URL made from the path in "creationDirectory".
platform::URL compressDestinationFolder();
// Sets the output folder from a file URL (see the class comment for what it raises).
void setCompressDestinationFolder(const platform::URL& url);

}  // namespace scripting
