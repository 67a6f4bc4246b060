#pragma once
// The delegate's part of the compress command (`compressMovie:withPreset:removeAtCompletion:`):
// the preset is found by its exact name first, then the file is checked, then the recordings
// list's entry point (`compressMovie:usingPreset:removeAtCompletion:`) adds the file as a
// recording (or finds it), marks it for removal when asked and queues it through the normal
// flow, which may ask with the save sheet before it answers. The entry point is connected from
// outside (`setCompressMovieUsingPreset`); until then the command fails with a clear error.
//
// Threads: the main thread.

#include <functional>
#include <memory>

#include "Scripting/ScriptingCommand.h"

class CompressionPreset;
namespace platform::store {
class ManagedObjectContext;
}

class DelegateScripting final : public ScriptingDelegate {
public:
    static constexpr const char* kClassName = "DravelAppDelegate";
    using ContextSource = std::function<std::shared_ptr<platform::store::ManagedObjectContext>()>;
    using FindPreset = std::function<std::shared_ptr<CompressionPreset>(const std::string& name)>;
    // Calls `done` once with none (queued, or the user cancelled the sheet) or the error's text;
    // may raise instead.
    using CompressMovieUsingPreset = std::function<void(
        const std::string& path, const std::shared_ptr<CompressionPreset>& preset, bool removeAtCompletion, Done done)>;

    explicit DelegateScripting(ContextSource context);

    // The presets controller's `findPresetWithName:` in place of the store fetch of our own.
    void setFindPresetWithName(FindPreset find) { findPreset_ = std::move(find); }
    void setCompressMovieUsingPreset(CompressMovieUsingPreset entry) { compressMovie_ = std::move(entry); }
    bool entryPointConnected() const { return static_cast<bool>(compressMovie_); }

    // The first preset whose name equals `name` exactly; raises "No workey" when the fetch fails.
    static std::shared_ptr<CompressionPreset> findPresetWithName(platform::store::ManagedObjectContext& context,
                                                                 const std::string& name);

    void compressMovieWithPresetRemoveAtCompletion(const std::string& path,
                                                   const std::optional<std::string>& presetName,
                                                   bool removeAtCompletion, Done done) override;

private:
    ContextSource context_;
    FindPreset findPreset_;
    CompressMovieUsingPreset compressMovie_;
};
