#include "DravelServer/ExportParameters.h"

#include "KVDCommonTiger/Logging.h"
#include "foundation/Format.h"

namespace {

// Archive keys, in the order the writer emits them.
namespace key {
constexpr const char* originalSourceFilename = "originalSourceFilename";
constexpr const char* sourceMovieFilename = "sourceMovieFilename";
constexpr const char* destinationMovieFilename = "destinationMovieFilename";
constexpr const char* audioSettings = "audioSettings";
constexpr const char* videoSettings = "videoSettings";
constexpr const char* cropping = "cropping";
constexpr const char* newScale = "newScale";
constexpr const char* newScalePercentage = "newScalePercentage";
constexpr const char* keepAspectRatio = "keepAspectRatio";
constexpr const char* keepAspectRatioMethod = "keepAspectRatioMethod";
constexpr const char* useConvertMovieToDataRef = "useConvertMovieToDataRef";
constexpr const char* effectStack = "effectStack";
constexpr const char* frameRate = "frameRate";
constexpr const char* limitFpsToSourceMovieFps = "limitFpsToSourceMovieFps";
constexpr const char* temporaryFileLocation = "temporaryFileLocation";
constexpr const char* specialistCompressorType = "specialistCompressorType";
constexpr const char* specialistCompressorSubType = "specialistCompressorSubType";
constexpr const char* specialistCompressorManufacturer = "specialistCompressorManufacturer";
constexpr const char* settingsFolder = "settingsFolder";
constexpr const char* copyVideoTracks = "copyVideoTracks";
constexpr const char* copyAudioTracks = "copyAudioTracks";
constexpr const char* mustBeFlattened = "mustBeFlattened";
constexpr const char* selection = "selection";
constexpr const char* dontRemoveTemporaryFiles = "dontRemoveTemporaryFiles";
constexpr const char* useGrowl = "useGrowl";
constexpr const char* growlNotifyExecutable = "growlNotifyExecutable";
constexpr const char* identifier = "identifier";
constexpr const char* preferenceValues = "preferenceValues";
constexpr const char* changeAspectRatio = "changeAspectRatio";
constexpr const char* aspectRatio = "aspectRatio";
constexpr const char* hasAtomSettings = "hasAtomSettings";
constexpr const char* outputIsAFolder = "outputIsAFolder";
constexpr const char* backgroundColorData = "backgroundColorData";
constexpr const char* changeMovieRate = "changeMovieRate";
constexpr const char* changeMovieRateValue = "changeMovieRateValue";
}  // namespace key

platform::Value optionalText(const std::string& text) {
    return text.empty() ? platform::Value() : platform::Value(text);
}

}  // namespace

void ExportParameters::setSourceMovieFilename(std::string path) {
    if (originalSourceFilename_.empty()) originalSourceFilename_ = path;
    sourceMovieFilename_ = std::move(path);
}

void ExportParameters::setCopyVideoTracks(bool v) {
    copyVideoTracks_ = v;
    recomputeMustBeFlattened();
}

void ExportParameters::setCopyAudioTracks(bool v) {
    copyAudioTracks_ = v;
    recomputeMustBeFlattened();
}

bool ExportParameters::mustBeFlattened() const {
    if (outputIsAFolder_) {
        if (mustBeFlattened_) {
            logLine(*this,
                    "*** Possible brokenness: must be flattened is reporting YES but the output for this compressor is "
                    "a folder! - returning NO");
        }
        return false;
    }
    return mustBeFlattened_;
}

void ExportParameters::recomputeMustBeFlattened() {
    if (outputIsAFolder_) {
        mustBeFlattened_ = false;
        return;
    }
    mustBeFlattened_ = mustBeFlattened_ || copyAudioTracks_ || copyVideoTracks_;
}

void ExportParameters::removeSelection() {
    const platform::Time zero{0, 1, 0};
    selection_ = {zero, zero};
}

std::string ExportParameters::description() const {
    return platform::format("Read %@, Write %@", sourceMovieFilename_, destinationMovieFilename_);
}

void ExportParameters::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(originalSourceFilename_, key::originalSourceFilename);
    coder.encodeObject(sourceMovieFilename_, key::sourceMovieFilename);
    coder.encodeObject(destinationMovieFilename_, key::destinationMovieFilename);
    coder.encodeObject(platform::Value(audioSettings_), key::audioSettings);
    coder.encodeObject(platform::Value(videoSettings_), key::videoSettings);
    coder.encodeObject(platform::Value(cropping_), key::cropping);
    coder.encodeSize(newScale_, key::newScale);
    coder.encodeFloat(newScalePercentage_, key::newScalePercentage);
    coder.encodeBool(keepAspectRatio_, key::keepAspectRatio);
    coder.encodeInt32(keepAspectRatioMethod_, key::keepAspectRatioMethod);
    coder.encodeBool(useConvertMovieToDataRef_, key::useConvertMovieToDataRef);
    coder.encodeObject(effectStack_, key::effectStack);
    coder.encodeFloat(frameRate_, key::frameRate);
    coder.encodeBool(limitFpsToSourceMovieFps_, key::limitFpsToSourceMovieFps);
    coder.encodeObject(temporaryFileLocation_, key::temporaryFileLocation);
    coder.encodeObject(optionalText(specialistCompressorType_), key::specialistCompressorType);
    coder.encodeObject(optionalText(specialistCompressorSubType_), key::specialistCompressorSubType);
    coder.encodeObject(optionalText(specialistCompressorManufacturer_), key::specialistCompressorManufacturer);
    coder.encodeObject(settingsFolder_, key::settingsFolder);
    coder.encodeBool(copyVideoTracks_, key::copyVideoTracks);
    coder.encodeBool(copyAudioTracks_, key::copyAudioTracks);
    coder.encodeBool(mustBeFlattened_, key::mustBeFlattened);
    coder.encodeTimeRange(selection_, key::selection);
    coder.encodeBool(dontRemoveTemporaryFiles_, key::dontRemoveTemporaryFiles);
    coder.encodeBool(useGrowl_, key::useGrowl);
    coder.encodeObject(growlNotifyExecutable_, key::growlNotifyExecutable);
    coder.encodeObject(identifier_, key::identifier);
    coder.encodeObject(preferenceValues_, key::preferenceValues);
    coder.encodeBool(changeAspectRatio_, key::changeAspectRatio);
    coder.encodeFloat(aspectRatio_, key::aspectRatio);
    coder.encodeBool(hasAtomSettings_, key::hasAtomSettings);
    coder.encodeBool(outputIsAFolder_, key::outputIsAFolder);
    coder.encodeObject(backgroundColorData_, key::backgroundColorData);
    coder.encodeBool(changeMovieRate_, key::changeMovieRate);
    coder.encodeDouble(changeMovieRateValue_, key::changeMovieRateValue);
}

std::shared_ptr<ExportParameters> ExportParameters::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto p = std::make_shared<ExportParameters>();
    // The original source is read first and stored directly, so a later source keeps it apart.
    p->originalSourceFilename_ = coder.decodeObject(key::originalSourceFilename).stringValue();
    p->sourceMovieFilename_ = coder.decodeObject(key::sourceMovieFilename).stringValue();
    p->destinationMovieFilename_ = coder.decodeObject(key::destinationMovieFilename).stringValue();
    p->audioSettings_ = coder.decodeObject(key::audioSettings).objectAs<SavedSettings>();
    p->videoSettings_ = coder.decodeObject(key::videoSettings).objectAs<SavedSettings>();
    p->cropping_ = coder.decodeObject(key::cropping).objectAs<Cropping>();
    p->setNewScale(coder.decodeSize(key::newScale));
    p->setNewScalePercentage(coder.decodeFloat(key::newScalePercentage));
    p->setKeepAspectRatio(coder.decodeBool(key::keepAspectRatio));
    p->setKeepAspectRatioMethod(coder.decodeInt32(key::keepAspectRatioMethod));
    p->setUseConvertMovieToDataRef(coder.decodeBool(key::useConvertMovieToDataRef));
    p->effectStack_ = coder.decodeObject(key::effectStack);
    p->setFrameRate(coder.decodeFloat(key::frameRate));
    p->setLimitFpsToSourceMovieFps(coder.decodeBool(key::limitFpsToSourceMovieFps));
    p->temporaryFileLocation_ = coder.decodeObject(key::temporaryFileLocation).stringValue();
    p->specialistCompressorType_ = coder.decodeObject(key::specialistCompressorType).stringValue();
    p->setSpecialistCompressorSubType(coder.decodeObject(key::specialistCompressorSubType).stringValue());
    p->setSpecialistCompressorManufacturer(coder.decodeObject(key::specialistCompressorManufacturer).stringValue());
    p->setSettingsFolder(coder.decodeObject(key::settingsFolder).stringValue());
    // The stored flag first, then the copy flags through their setters, which may raise it;
    // "outputIsAFolder" is read later and so takes no part here.
    p->setMustBeFlattened(coder.decodeBool(key::mustBeFlattened));
    p->setCopyVideoTracks(coder.decodeBool(key::copyVideoTracks));
    p->setCopyAudioTracks(coder.decodeBool(key::copyAudioTracks));
    p->setSelection(coder.decodeTimeRange(key::selection));
    p->setDontRemoveTemporaryFiles(coder.decodeBool(key::dontRemoveTemporaryFiles));
    p->setUseGrowl(coder.decodeBool(key::useGrowl));
    p->setGrowlNotifyExecutable(coder.decodeObject(key::growlNotifyExecutable).stringValue());
    p->setIdentifier(coder.decodeObject(key::identifier).stringValue());
    p->setPreferenceValues(coder.decodeObject(key::preferenceValues));
    p->setChangeAspectRatio(coder.decodeBool(key::changeAspectRatio));
    p->setAspectRatio(coder.decodeFloat(key::aspectRatio));
    p->setHasAtomSettings(coder.decodeBool(key::hasAtomSettings));
    p->setOutputIsAFolder(coder.decodeBool(key::outputIsAFolder));
    p->setBackgroundColorData(coder.decodeObject(key::backgroundColorData));
    p->setChangeMovieRate(coder.decodeBool(key::changeMovieRate));
    p->setChangeMovieRateValue(coder.decodeDouble(key::changeMovieRateValue));
    return p;
}

const std::vector<std::string>& ExportParameters::archiveClassAllowList() {
    static const std::vector<std::string> classes = {kClassName, Cropping::kClassName, SavedSettings::kClassName};
    return classes;
}

std::shared_ptr<ExportParameters> ExportParameters::fromArchive(std::span<const std::uint8_t> bytes) {
    const auto root = platform::KeyedUnarchiver::unarchiveRootObject(bytes, archiveClassAllowList());
    auto parameters = root.objectAs<ExportParameters>();
    if (!parameters) {
        platform::Exception::raise(platform::kInvalidUnarchiveOperationException,
                                   "The archive holds %@ instead of export parameters", platform::typeName(root.type()));
    }
    return parameters;
}

std::shared_ptr<ExportParameters> ExportParameters::copy() const {
    // The archiver only reads the object during the call, so it is borrowed, not owned.
    const std::shared_ptr<ExportParameters> borrowed(std::shared_ptr<ExportParameters>{},
                                                     const_cast<ExportParameters*>(this));
    const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(borrowed));
    return fromArchive(bytes);
}

void registerEngineArchivableClasses() {
    registerCommonArchivableClasses();
    platform::registerArchivableClass(Cropping::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::static_pointer_cast<platform::Archivable>(Cropping::initWithCoder(coder));
    });
    platform::registerArchivableClass(ExportParameters::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::static_pointer_cast<platform::Archivable>(ExportParameters::initWithCoder(coder));
    });
}
