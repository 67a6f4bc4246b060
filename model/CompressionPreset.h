#pragma once
// One named output format: how video and audio are treated, the codec settings, scaling, crop,
// aspect-ratio, frame-rate and speed change, and the effect stack. Stored attributes are reached
// by key (`valueForKey` / `setValueForKey`, every change announced); the keys with side rules
// below are routed through their own setters, whichever way they are set. Derived keys
// (`isAbsoluteMode`, `recompressingVideo`, the named aspect ratios, ...) are answered by
// `valueForKey` and announced through their source keys.
//
// The summary (figures read from the settings atoms) is kept in `cachedSummary`, recomputed
// whenever a settings archive changes and when the preset is made or loaded, and announced with
// kCompressionPresetSummaryChanged. Loaded presets from older stores are patched 0.1 s later
// (`upgradeObjectState`).
//
// Threads: main thread, like its context. `effectsAsSet` is read by the effect stack on the
// main thread too (the stack travels with each job as a plain dictionary).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CopyForms.h"
#include "DravelServer/Effects/EffectSource.h"
#include "KVDCommonTiger/Logging.h"
#include "KVDCommonTiger/StringAdditions.h"
#include "KVDCopyObjectState.h"
#include "ModelServices.h"
#include "foundation/Error.h"
#include "foundation/Geometry.h"
#include "foundation/runloop/RunLoop.h"
#include "media/ComponentRegistry.h"
#include "store/ManagedObject.h"

class Cropping;
class Device;
class SavedSettings;
class SelectedEffect;
namespace platform::store {
class ManagedObjectContext;
}

inline constexpr const char* kCompressionPresetValueChanged = "kCompressionPresetValueChanged";
inline constexpr const char* kCompressionPresetSummaryChanged = "kCompressionPresetSummaryChanged";
// The error of a failed validation of user input.
inline constexpr const char* kCompressionPresetErrorDomain = "CompressionPreset";
inline constexpr int NUMBER_INVALID_CODE = 1;
inline constexpr int RATE_INVALID_CODE = 2;
// Reading settings that were never stored.
inline constexpr const char* kNoSettingsException = "NoSettings";

// Named aspect ratios (single precision, as stored).
inline constexpr float kAspectRatioFourThree = 1.3333334f;
inline constexpr float kAspectRatioSixteenNine = 1.7777778f;
inline constexpr float kAspectRatioOneSixSix = 1.66f;
inline constexpr float kAspectRatioOneEightFive = 1.85f;
inline constexpr float kAspectRatioTwoThreeFive = 2.35f;

// Seconds between loading a preset and patching it.
inline constexpr double kUpgradeDelaySeconds = 0.1;

class CompressionPreset : public platform::store::ManagedObject,
                          public EffectSource,
                          public KVDCopyObjectState,
                          public Loggable<CompressionPreset> {
public:
    using Ref = std::shared_ptr<CompressionPreset>;

    explicit CompressionPreset(ModelServicesRef services);
    ~CompressionPreset() override;

    // `createFromSettings:ctx:`: a new preset named `name` whose settings come from the bundle's
    // settings files of that name (audio first, then video).
    static Ref createFromSettings(const std::string& name, platform::store::ManagedObjectContext& context);

    // --- Key-value access -------------------------------------------------------------------
    platform::Value valueForKey(std::string_view key) const override;
    void setValueForKey(const platform::Value& value, std::string_view key) override;
    std::vector<std::string> keyPathsForValuesAffecting(std::string_view key) const override;

    // Plain stored accessors used by the engine and the controllers.
    std::string name() const;
    void setName(const std::string& name);
    bool factoryPreset() const;
    std::string compressorID() const;
    int changeVideo() const;
    int changeAudio() const;
    int resizeMode() const;
    float aspectRatio() const;
    bool isThisASpecialistCodec() const;
    std::optional<std::string> specialistCodec() const;  // none when absent
    std::string specialistCodecType() const;
    std::string specialistCodecManufacturer() const;
    bool codecHasExportSettings() const;
    double changeMovieRateValue() const;

    // Setters with side rules (also reached through setValueForKey).
    void setChangeVideo(int value);
    void setChangeAudio(int value);
    void setChangeMovieRate(bool value);
    // Raises NSInvalidArgumentException for a factor the validation refuses.
    void setChangeMovieRateValue(double value);
    void setFollowFrameRateOfSourceMovie(bool value);
    void setResizeMode(int value);
    void setNewMovieSizeWidth(int value);
    void setNewMovieSizeHeight(int value);
    void setNewMovieSizePercentage(float value);
    void setVideoSettingsData(const platform::Value& archive);
    void setAudioSettingsData(const platform::Value& archive);
    void setSavedVideoSettings(const SavedSettings& settings);
    void setSavedAudioSettings(const SavedSettings& settings);
    void setCropOptions(const platform::Value& archive);
    void setCropTo(const platform::Rect& rectangle);
    void setVideoCompressor(const Device& descriptor);

    // Settings. `settingsData(key, die)`: the unarchived settings of "videoSettingsData" or
    // "audioSettingsData"; absent raises "NoSettings" when `die`, else answers null. Damaged
    // archives raise NSInvalidUnarchiveOperationException.
    std::shared_ptr<SavedSettings> settingsData(std::string_view key, bool die = true) const;
    std::shared_ptr<SavedSettings> videoSettings() const { return settingsData("videoSettingsData"); }
    std::shared_ptr<SavedSettings> audioSettings() const { return settingsData("audioSettingsData"); }
    std::shared_ptr<Cropping> currentCropping() const;

    // Derived answers.
    bool isAbsoluteMode() const { return resizeMode() == 0; }
    bool ratioCloseTo(float ratio) const;
    platform::Size newMovieSize(const platform::Rect& source) const;

    // Validation of user input (bindings): YES when `value` may be stored under `key`; on NO the
    // error is set when one was asked for. Keys without a rule accept everything.
    bool validateValue(platform::Value& value, std::string_view key, std::optional<platform::Error>* error) const;
    bool validateNewMovieSizeHeight(const platform::Value* value, std::optional<platform::Error>* error) const;
    bool validateKeepAspectRatio(const platform::Value*, std::optional<platform::Error>*) const { return true; }
    bool validateChangeMovieRateValue(const platform::Value* value, std::optional<platform::Error>* error) const;

    // --- Summary -----------------------------------------------------------------------------
    void computeSummary();
    const platform::Value::Dictionary& summary() const { return cachedSummary_; }
    const platform::Value::Dictionary& cachedSummary() const { return cachedSummary_; }
    void setCachedSummary(platform::Value::Dictionary summary) { cachedSummary_ = std::move(summary); }

    // --- Components and effects ----------------------------------------------------------------
    platform::media::ComponentDescription componentDescription() const;
    bool componentIs(OSType type, OSType subType, OSType manufacturer) const;
    bool mustConfigurePerMovie() const;
    bool canBeScaled() const;
    bool canBeCropped() const { return true; }
    bool outputIsAFile() const;
    std::string defaultMovieExtension() const;
    bool determineIfCodecHasExportSettings() const;
    void detectIfComponentHasExportSettings();
    std::optional<std::string> videoCompressor() const;
    float aspectRatioModifier(const platform::Size& size) const;
    platform::Size modifyAspectRatio(const platform::Size& size) const;
    std::vector<std::shared_ptr<SelectedEffect>> effects() const;
    void addEffectsObject(const std::shared_ptr<SelectedEffect>& effect);
    void removeEffectsObject(const std::shared_ptr<SelectedEffect>& effect);
    void addUsedInJobObject(const platform::store::ManagedObject::Ref& job) { addToMany("usedInJob", job); }
    void removeUsedInJobObject(const platform::store::ManagedObject::Ref& job) { removeFromMany("usedInJob", job); }
    // The folders the preset is in (`inFolders`).
    std::vector<platform::store::ManagedObject::Ref> folders() const { return toMany("inFolders"); }
    std::vector<std::shared_ptr<SelectedEffect>> orderedEffectStack() const;
    void promoteEffectsAbove(const std::vector<std::shared_ptr<SelectedEffect>>& dragged, const SelectedEffect& target);
    void demoteEffectsBelow(const std::vector<std::shared_ptr<SelectedEffect>>& dragged, const SelectedEffect& target);
    // The `order` a new effect of this preset takes: one more than the largest, 0 for the first.
    int nextEffectOrder() const;
    void upgradeObjectState();

    // EffectSource: the effects as the stack reads them.
    std::vector<EffectDescription> effectsAsSet() const override;

    // KVDCopyObjectState.
    platform::Value::Dictionary dictionaryRepresentation() const override;
    void setValuesUsingDictionaryRepresentation(const platform::Value::Dictionary& form) override;
    void pickNewName() override;
    // A form checked by checkPresetForm: its state, `factoryPreset` NO, then a new effect for
    // each of its effects' states.
    void applyCheckedForm(const CheckedPresetForm& form);

    const ModelServices& services() const { return *services_; }

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;

private:
    void commonAwake();
    void postValueChanged();
    void loadFactorySettings(const std::string& name);
    // Stores a settings archive and recomputes the summary inside the key's change notices.
    void storeSettingsData(std::string_view key, const platform::Value& archive);
    bool boolValue(std::string_view key) const;
    int intValue(std::string_view key) const;
    std::string stringValue(std::string_view key) const;
    platform::Value::Dictionary summaryFromSettings(bool& replace);

    ModelServicesRef services_;
    platform::Value::Dictionary cachedSummary_;
    platform::RunLoop::Timer upgradeTimer_;
};
