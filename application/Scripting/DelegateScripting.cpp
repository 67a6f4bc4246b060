/*
 * Turns a scripting request to compress a movie into a call on the connected entry point, once the
 * preset name is resolved to an object and the path is checked. Preset lookup prefers an installed
 * finder and otherwise fetches from the store. A failed check raises, so `done` is handed on only
 * after the checks have passed, and from then on the entry point has to answer.
 */
#include "Scripting/DelegateScripting.h"

#include <sys/stat.h>

#include "CompressionPreset.h"
#include "KVDCommonTiger/Logging.h"
#include "ModelSchema.h"
#include "foundation/Exception.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"

DelegateScripting::DelegateScripting(ContextSource context) : context_(std::move(context)) {}

std::shared_ptr<CompressionPreset> DelegateScripting::findPresetWithName(platform::store::ManagedObjectContext& context,
                                                                         const std::string& name) {
    const platform::store::FetchRequest request(kCompressionPresetEntity,
                                                platform::store::Predicate::equals("name", platform::Value(name)));
    std::vector<platform::store::ManagedObject::Ref> found;
    try {
        found = context.executeFetchRequest(request);
    } catch (const platform::Exception& e) {
        // The failure is raised again under another name; only the reason text of the first
        // exception is carried over.
        platform::Exception::raise("No workey", "Failed to execute fetch request, %@", e.reason());
    }
    // Objects of another class are passed over, so null means no usable preset was found.
    for (const auto& object : found) {
        if (auto preset = std::dynamic_pointer_cast<CompressionPreset>(object)) return preset;
    }
    return nullptr;
}

void DelegateScripting::compressMovieWithPresetRemoveAtCompletion(const std::string& path,
                                                                  const std::optional<std::string>& presetName,
                                                                  bool removeAtCompletion, Done done) {
    std::shared_ptr<CompressionPreset> preset;
    if (presetName) {
        // An installed finder has the last word: when it answers null, the store is not asked as
        // well.
        if (findPreset_) {
            preset = findPreset_(*presetName);
        } else if (const auto context = context_ ? context_() : nullptr) {
            preset = findPresetWithName(*context, *presetName);
        }
    }
    if (!preset) {
        platform::Exception::raise(kNotFoundException, "The preset %@ couldn't be found (invalid preset name?)",
                                   presetName ? platform::Value(*presetName) : platform::Value());
    }
    // A path from another process: only an absolute path to an existing file is taken (a
    // relative one would depend on our working folder).
    struct stat info {};
    // The empty test comes first because front() on an empty string is undefined; "clip.mov" then
    // fails on its first character.
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        platform::Exception::raise(kNotFoundException, "No movie exists at path %@", path);
    }
    if (!compressMovie_) {
        platform::Exception::raise(kNotFoundException, "The recordings list cannot take movies yet (%@)", path);
    }
    // presetName holds a value here: without one no preset is looked up, and the raise above has
    // ended the call.
    logLine(kClassName, "Scripting: compressing %@ with %@", path, *presetName);
    compressMovie_(path, preset, removeAtCompletion, std::move(done));
}
