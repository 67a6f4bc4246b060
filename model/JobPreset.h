#pragma once
// What a job, its parameters and the naming of its output ask of a preset beyond its stored
// attributes: the answers that need rules (output kind and extension, the summary's frame rate,
// the unarchived settings and crop, the effect stack). A preset class may answer them itself by
// implementing `JobPreset`; any other preset object is read through `StoredJobPreset`, which
// computes the same answers from the stored attributes by their names.
//
// Threads: main thread, like the preset object it reads.

#include <memory>
#include <optional>
#include <string>

#include "DravelServer/Job/Cropping.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Value.h"
#include "store/ManagedObject.h"

namespace platform {
class UserDefaults;
}

class JobPreset {
public:
    virtual ~JobPreset() = default;

    virtual std::string presetName() const = 0;
    // NO when the preset's exporter writes a folder of files.
    virtual bool outputIsAFile() const = 0;
    // "." and the exporter's extension (".mov" when it has none), or "/" for a folder output.
    virtual std::string defaultMovieExtension() const = 0;
    // The summary's "videoFrameRate", when the settings give one.
    virtual std::optional<float> summaryVideoFrameRate() const = 0;
    // Raise "NoSettings" when the preset has none.
    virtual std::shared_ptr<SavedSettings> videoSettings() const = 0;
    virtual std::shared_ptr<SavedSettings> audioSettings() const = 0;
    // The unarchived `cropOptions`; a default Cropping when there are none.
    virtual std::shared_ptr<Cropping> currentCropping() const = 0;
    // The effect-stack dictionary of the enabled effects (empty when the defaults turn effects off).
    virtual platform::Value effectStack(const platform::UserDefaults& defaults) const = 0;

    // The preset's own answers when its class gives them, else the stored reader's.
    static std::shared_ptr<const JobPreset> of(const platform::store::ManagedObject::Ref& preset);
};

// The answers computed from a preset's stored attributes and the installed components.
class StoredJobPreset final : public JobPreset {
public:
    explicit StoredJobPreset(platform::store::ManagedObject::Ref preset) : preset_(std::move(preset)) {}

    std::string presetName() const override;
    bool outputIsAFile() const override;
    std::string defaultMovieExtension() const override;
    std::optional<float> summaryVideoFrameRate() const override;
    std::shared_ptr<SavedSettings> videoSettings() const override;
    std::shared_ptr<SavedSettings> audioSettings() const override;
    std::shared_ptr<Cropping> currentCropping() const override;
    platform::Value effectStack(const platform::UserDefaults& defaults) const override;

private:
    std::shared_ptr<SavedSettings> settings(const char* attribute) const;
    const platform::Value& stored(std::string_view key) const { return preset_->primitiveValue(key); }

    platform::store::ManagedObject::Ref preset_;
};

// The stored choices of a preset as the job reads them (absent booleans and numbers read NO / 0).
namespace preset_choice {
inline int changeVideo(const platform::store::ManagedObject& p) {
    return p.primitiveValue("changeVideo").intValue();
}
inline int changeAudio(const platform::store::ManagedObject& p) {
    return p.primitiveValue("changeAudio").intValue();
}
inline bool recompressingVideo(const platform::store::ManagedObject& p) {
    return changeVideo(p) == 0;
}
inline bool recompressingAudio(const platform::store::ManagedObject& p) {
    return changeAudio(p) == 0;
}
inline bool copyingVideo(const platform::store::ManagedObject& p) {
    return changeVideo(p) == 1;
}
inline bool copyingAudio(const platform::store::ManagedObject& p) {
    return changeAudio(p) == 1;
}
inline bool flag(const platform::store::ManagedObject& p, std::string_view key) {
    return p.primitiveValue(key).boolValue();
}
}  // namespace preset_choice
