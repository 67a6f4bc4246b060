#pragma once
// The complete, self-contained description of one conversion job. Built by the application when
// a job is queued, sent to a server as a keyed archive, copied by the job runner and changed by
// the compressors on that private copy.
//
// Threads: one thread at a time changes an instance (the main thread builds it, the job thread
// works on the runner's copy); `aborted` alone is written from another thread (the runner's stop).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DravelServer/Job/Cropping.h"
#include "QuickTime/AtomContainer.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "foundation/Value.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

// The exporter's 'scam' codes, indexed by `keepAspectRatioMethod`: letterbox, trim, fit.
inline constexpr std::array<std::uint32_t, 3> aspectModes{0x6c657474 /* 'lett' */, 0x7472696d /* 'trim' */,
                                                          0x66697420 /* 'fit ' */};

class ExportParameters : public platform::Archivable {
public:
    static constexpr const char* kClassName = "ExportParameters";

    // Every field empty, zero or NO.
    ExportParameters() = default;
    ExportParameters(const ExportParameters&) = delete;
    ExportParameters& operator=(const ExportParameters&) = delete;

    // An independent copy made by archiving and reading back, so it follows the reader's rules
    // (and is never aborted).
    std::shared_ptr<ExportParameters> copy() const;

    std::string className() const override { return kClassName; }
    std::string description() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<ExportParameters> initWithCoder(platform::KeyedUnarchiver& coder);
    // Reads parameters from archive bytes (the wire and stored form) with the right allow-list.
    static std::shared_ptr<ExportParameters> fromArchive(std::span<const std::uint8_t> bytes);
    // The classes an archive of parameters may contain.
    static const std::vector<std::string>& archiveClassAllowList();

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string v) { identifier_ = std::move(v); }

    const std::string& sourceMovieFilename() const { return sourceMovieFilename_; }
    // Also records the first source as the original one.
    void setSourceMovieFilename(std::string path);
    const std::string& originalSourceFilename() const { return originalSourceFilename_; }
    void setOriginalSourceFilename(std::string v) { originalSourceFilename_ = std::move(v); }
    const std::string& destinationMovieFilename() const { return destinationMovieFilename_; }
    void setDestinationMovieFilename(std::string v) { destinationMovieFilename_ = std::move(v); }
    const std::string& temporaryFileLocation() const { return temporaryFileLocation_; }
    void setTemporaryFileLocation(std::string v) { temporaryFileLocation_ = std::move(v); }

    // Four-character codes of the movie-export component; empty for an ordinary codec preset.
    const std::string& specialistCompressorType() const { return specialistCompressorType_; }
    void setSpecialistCompressorType(std::string v) { specialistCompressorType_ = std::move(v); }
    const std::string& specialistCompressorSubType() const { return specialistCompressorSubType_; }
    void setSpecialistCompressorSubType(std::string v) { specialistCompressorSubType_ = std::move(v); }
    const std::string& specialistCompressorManufacturer() const { return specialistCompressorManufacturer_; }
    void setSpecialistCompressorManufacturer(std::string v) { specialistCompressorManufacturer_ = std::move(v); }

    bool hasAtomSettings() const { return hasAtomSettings_; }
    void setHasAtomSettings(bool v) { hasAtomSettings_ = v; }
    const std::string& settingsFolder() const { return settingsFolder_; }
    void setSettingsFolder(std::string v) { settingsFolder_ = std::move(v); }
    const std::string& growlNotifyExecutable() const { return growlNotifyExecutable_; }
    void setGrowlNotifyExecutable(std::string v) { growlNotifyExecutable_ = std::move(v); }
    // Keyed archive of the colour behind scaled or cropped video; none when empty.
    const platform::Value& backgroundColorData() const { return backgroundColorData_; }
    void setBackgroundColorData(platform::Value v) { backgroundColorData_ = std::move(v); }

    // None means the track kind is not recompressed.
    const std::shared_ptr<SavedSettings>& audioSettings() const { return audioSettings_; }
    void setAudioSettings(std::shared_ptr<SavedSettings> v) { audioSettings_ = std::move(v); }
    const std::shared_ptr<SavedSettings>& videoSettings() const { return videoSettings_; }
    void setVideoSettings(std::shared_ptr<SavedSettings> v) { videoSettings_ = std::move(v); }

    const platform::Value& effectStack() const { return effectStack_; }
    void setEffectStack(platform::Value v) { effectStack_ = std::move(v); }

    float frameRate() const { return frameRate_; }
    void setFrameRate(float v) { frameRate_ = v; }
    bool changeMovieRate() const { return changeMovieRate_; }
    void setChangeMovieRate(bool v) { changeMovieRate_ = v; }
    double changeMovieRateValue() const { return changeMovieRateValue_; }
    void setChangeMovieRateValue(double v) { changeMovieRateValue_ = v; }
    bool dontRemoveTemporaryFiles() const { return dontRemoveTemporaryFiles_; }
    void setDontRemoveTemporaryFiles(bool v) { dontRemoveTemporaryFiles_ = v; }
    bool useConvertMovieToDataRef() const { return useConvertMovieToDataRef_; }
    void setUseConvertMovieToDataRef(bool v) { useConvertMovieToDataRef_ = v; }
    bool limitFpsToSourceMovieFps() const { return limitFpsToSourceMovieFps_; }
    void setLimitFpsToSourceMovieFps(bool v) { limitFpsToSourceMovieFps_ = v; }

    bool copyVideoTracks() const { return copyVideoTracks_; }
    void setCopyVideoTracks(bool v);
    bool copyAudioTracks() const { return copyAudioTracks_; }
    void setCopyAudioTracks(bool v);
    // NO for a folder output whatever is stored.
    bool mustBeFlattened() const;
    void setMustBeFlattened(bool v) { mustBeFlattened_ = v; }
    // NO for a folder output; otherwise YES once flattening was needed or a track is copied.
    void recomputeMustBeFlattened();

    bool useGrowl() const { return useGrowl_; }
    void setUseGrowl(bool v) { useGrowl_ = v; }
    bool changeAspectRatio() const { return changeAspectRatio_; }
    void setChangeAspectRatio(bool v) { changeAspectRatio_ = v; }
    bool outputIsAFolder() const { return outputIsAFolder_; }
    void setOutputIsAFolder(bool v) { outputIsAFolder_ = v; }
    float aspectRatio() const { return aspectRatio_; }
    void setAspectRatio(float v) { aspectRatio_ = v; }

    // The user defaults of the application when the job was built.
    const platform::Value& preferenceValues() const { return preferenceValues_; }
    void setPreferenceValues(platform::Value v) { preferenceValues_ = std::move(v); }

    const std::shared_ptr<Cropping>& cropping() const { return cropping_; }
    void setCropping(std::shared_ptr<Cropping> v) { cropping_ = std::move(v); }
    float newScalePercentage() const { return newScalePercentage_; }
    void setNewScalePercentage(float v) { newScalePercentage_ = v; }
    const platform::Size& newScale() const { return newScale_; }
    void setNewScale(const platform::Size& v) { newScale_ = v; }
    bool keepAspectRatio() const { return keepAspectRatio_; }
    void setKeepAspectRatio(bool v) { keepAspectRatio_ = v; }
    // 0 letterbox, 1 trim, 2 fit.
    std::int32_t keepAspectRatioMethod() const { return keepAspectRatioMethod_; }
    void setKeepAspectRatioMethod(std::int32_t v) { keepAspectRatioMethod_ = v; }

    // In and out points; a zero duration means the whole movie.
    const platform::TimeRange& selection() const { return selection_; }
    void setSelection(const platform::TimeRange& v) { selection_ = v; }
    void removeSelection();

    bool aborted() const { return aborted_.load(std::memory_order_acquire); }
    void setAborted(bool v) { aborted_.store(v, std::memory_order_release); }

    // --- Decisions derived from the fields ---------------------------------------------------
    // An effect stack whose "stack" holds at least one element.
    bool hasEffectsStack() const;
    bool filteringRequired() const;
    // Whether an export-component job needs the frame-by-frame pass first.
    bool icmPassRequired() const;
    // Whether the source has a Quartz Composer ('qtz ') track; NO when it cannot be opened.
    bool requiresPixelFormat() const;
    // Whether a track of this media type is copied unchanged.
    bool shouldConvertTrackOfType(std::uint32_t mediaType) const;

    // Replaces both settings from "<settingsFolder>/<name>.video-settings" and ".audio-settings";
    // raises "Server" when a file is missing or unreadable.
    void loadSettings(const std::string& name);
    // Parameters of the lossless intermediate movie made before an export component runs.
    std::shared_ptr<ExportParameters> makeIntermediate() const;
    // Creates the destination folder or empty file unless something is there; exclusive, so a
    // file another process made meanwhile is left alone. Raises "NoFile".
    void createDestinationFolderOrFile() const;
    // The movie-export component's full settings. Raises NSInvalidArgumentException for a
    // `keepAspectRatioMethod` outside 0 to 2 or a negative `newScale` when they would be written.
    std::shared_ptr<QTCocoaAtomContainer> constructFullQTAtomContainer(bool includeVideo) const;
    // A new container holding one atom of `type` (id 1, no data) under the root.
    static std::shared_ptr<QTCocoaAtomContainer> newQTContainer(QTAtomType type, std::optional<QTCocoaAtom>* atom);

    // The archived fields: key, writer and reader, one row each (35 rows).
    struct ArchivedField {
        const char* key;
        void (*encode)(const ExportParameters&, platform::KeyedArchiver&, const char* key);
        void (*decode)(ExportParameters&, platform::KeyedUnarchiver&, const char* key);
    };
    static const std::vector<ArchivedField>& archivedFields();

private:
    std::string identifier_;
    std::string sourceMovieFilename_;
    std::string originalSourceFilename_;
    std::string destinationMovieFilename_;
    std::string temporaryFileLocation_;
    std::string specialistCompressorType_;
    std::string specialistCompressorSubType_;
    std::string specialistCompressorManufacturer_;
    bool hasAtomSettings_ = false;
    std::string settingsFolder_;
    std::string growlNotifyExecutable_;
    platform::Value backgroundColorData_;
    std::shared_ptr<SavedSettings> audioSettings_;
    std::shared_ptr<SavedSettings> videoSettings_;
    platform::Value effectStack_;
    float frameRate_ = 0;
    bool changeMovieRate_ = false;
    double changeMovieRateValue_ = 0;
    bool dontRemoveTemporaryFiles_ = false;
    bool useConvertMovieToDataRef_ = false;
    bool limitFpsToSourceMovieFps_ = false;
    bool copyVideoTracks_ = false;
    bool copyAudioTracks_ = false;
    bool mustBeFlattened_ = false;
    bool useGrowl_ = false;
    bool changeAspectRatio_ = false;
    bool outputIsAFolder_ = false;
    float aspectRatio_ = 0;
    platform::Value preferenceValues_;
    std::shared_ptr<Cropping> cropping_;
    float newScalePercentage_ = 0;
    platform::Size newScale_;
    bool keepAspectRatio_ = false;
    std::int32_t keepAspectRatioMethod_ = 0;
    platform::TimeRange selection_;
    std::atomic<bool> aborted_{false};
};

// Registers the archivable classes of the engine (and those of the common framework they hold);
// called once at start by every program that reads parameters.
void registerEngineArchivableClasses();
