#include "DravelServer/Job/ExportParameters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "KVDCommonTiger/Logging.h"
#include "QuickTime/FourCharCode.h"
#include "foundation/AtomicFile.h"
#include "foundation/Format.h"
#include "media/Movie.h"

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

// --- Derived decisions and the exporter settings container ------------------------------------

namespace {

constexpr QTAtomType atom(const char (&letters)[5]) { return fourCharCode(letters); }

std::array<std::uint8_t, 4> bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

QTCocoaAtom appendChild(const QTCocoaAtom& parent, QTAtomType type, std::span<const std::uint8_t> data) {
    QTCocoaAtom child = parent.addChildType(type, 1, 0);
    if (!data.empty())
        child.setData(data);
    return child;
}

std::shared_ptr<SavedSettings> readSettingsFile(const std::string& path, const std::string& missingReason) {
    std::string bytes;
    try {
        bytes = platform::readFile(path, 16u << 20);
    } catch (const platform::Exception&) {
        platform::Exception::raise("Server", "%@", missingReason);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const platform::Value root =
        platform::KeyedUnarchiver::unarchiveRootObject(std::span(data, bytes.size()), {SavedSettings::kClassName});
    std::shared_ptr<SavedSettings> settings = root.isObject() ? root.objectAs<SavedSettings>() : nullptr;
    if (!settings)
        platform::Exception::raise("Server", "%@ does not hold compression settings", path);
    return settings;
}

}  // namespace

bool ExportParameters::hasEffectsStack() const {
    if (!effectStack_.isDictionary() || !effectStack_.contains("stack"))
        return false;
    const platform::Value& stack = effectStack_["stack"];
    return stack.isArray() && !stack.arrayValue().empty();
}

bool ExportParameters::filteringRequired() const { return hasEffectsStack() || changeAspectRatio_; }

bool ExportParameters::icmPassRequired() const {
    if (specialistCompressorType_.empty())
        return filteringRequired();
    const bool scaling = newScalePercentage_ != 0 || newScale_.width != 0 || newScale_.height != 0;
    const bool aspectModification = (scaling && keepAspectRatio_) || changeAspectRatio_;
    logMessage(*this, kLoggingVideo, "Determine ICM Pass: Scaling:%d, Filtering:%d, aspect modification: %d",
               scaling ? 1 : 0, filteringRequired() ? 1 : 0, aspectModification ? 1 : 0);
    return filteringRequired() || scaling || aspectModification;
}

bool ExportParameters::requiresPixelFormat() const {
    std::shared_ptr<platform::media::Movie> movie;
    try {
        movie = platform::media::Movie::open(sourceMovieFilename_);
    } catch (const platform::Exception& e) {
        logLine(*this, "Error opening movie %@ to see if it requires a pixel format, %@", sourceMovieFilename_, e.reason());
        return false;
    }
    for (std::size_t t = 0; t < movie->trackCount(); ++t)
        if (movie->track(t).mediaType() == fourCharCode("qtz "))
            return true;
    return false;
}

bool ExportParameters::shouldConvertTrackOfType(std::uint32_t mediaType) const {
    if (mediaType == fourCharCode("soun")) {
        logMessage(*this, kLoggingVideo, "Should copy audio:%d", copyAudioTracks_ ? 1 : 0);
        return copyAudioTracks_;
    }
    if (mediaType == fourCharCode("vide")) {
        logMessage(*this, kLoggingVideo, "Should copy video:%d", copyVideoTracks_ ? 1 : 0);
        return copyVideoTracks_;
    }
    logMessage(*this, kLoggingVideo, "Copying track of type %@", osTypeToString(mediaType));
    return true;
}

void ExportParameters::loadSettings(const std::string& name) {
    const std::string videoPath = platform::format("%@/%@.video-settings", settingsFolder_, name);
    const std::string audioPath = platform::format("%@/%@.audio-settings", settingsFolder_, name);
    logLine(*this, "Attempting to load %@", videoPath);
    std::shared_ptr<SavedSettings> video = readSettingsFile(videoPath, platform::format("Unable to locate %@.video-settings", name));
    std::shared_ptr<SavedSettings> audio = readSettingsFile(audioPath, platform::format("Unable to locate %@.audio-settings", name));
    videoSettings_ = std::move(video);
    audioSettings_ = std::move(audio);
}

std::shared_ptr<ExportParameters> ExportParameters::makeIntermediate() const {
    std::shared_ptr<ExportParameters> intermediate = copy();
    intermediate->loadSettings("Apple Animation");
    intermediate->setLimitFpsToSourceMovieFps(true);
    intermediate->setMustBeFlattened(false);
    intermediate->removeSelection();
    return intermediate;
}

void ExportParameters::createDestinationFolderOrFile() const {
    const std::string& path = destinationMovieFilename_;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return;
    if (outputIsAFolder_) {
        // mkdir is exclusive; a folder made meanwhile by someone else counts as existing.
        if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
            return;
    } else {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            return;
        if (fd >= 0) {
            if (::close(fd) == 0)
                return;
            ::unlink(path.c_str());  // no empty placeholder stays behind a failure
        }
    }
    platform::Exception::raise("NoFile", "Unable to create destination file %@", path);
}

std::shared_ptr<QTCocoaAtomContainer> ExportParameters::newQTContainer(QTAtomType type, std::optional<QTCocoaAtom>* atomOut) {
    std::shared_ptr<QTCocoaAtomContainer> container = QTCocoaAtomContainer::create();
    QTCocoaAtom made = container->root().addChildType(type, 1, 0);
    if (atomOut)
        *atomOut = made;
    return container;
}

std::shared_ptr<QTCocoaAtomContainer> ExportParameters::constructFullQTAtomContainer(bool includeVideo) const {
    std::shared_ptr<QTCocoaAtomContainer> container = QTCocoaAtomContainer::create();
    if (!container) {
        std::fprintf(stderr, "%s:%d:%s ### Err %ld\n", "ExportParameters.cpp", __LINE__, "QTNewAtomContainer", -108L);
        platform::Exception::raise("NoQTAtomContainer", "Unable to create the QTAtomContainer, err %d", -108);
    }
    const QTCocoaAtom root = container->root();
    if (includeVideo && videoSettings_) {
        if (const auto bytes = videoSettings_->atomContainer())
            root.insertChildren(*QTCocoaAtomContainer::fromData(*bytes));
        // Exporter settings saved by their own dialog already say which tracks they enable.
        if (!root.findChildOfType(atom("envi"), 1)) root.addChildType(atom("envi"), 1, 0);
        std::optional<QTCocoaAtom> isiz;
        std::shared_ptr<QTCocoaAtomContainer> sizes = newQTContainer(atom("isiz"), &isiz);
        if (newScale_.width < 0 || newScale_.height < 0)
            platform::Exception::raise(platform::kInvalidArgumentException, "The output size %@ is negative",
                                       platform::toString(newScale_));
        if (newScale_.width != 0 && newScale_.height != 0 && newScalePercentage_ == 0) {
            appendChild(*isiz, atom("iwdt"), bigEndian(static_cast<std::uint32_t>(newScale_.width)));
            appendChild(*isiz, atom("ihgt"), bigEndian(static_cast<std::uint32_t>(newScale_.height)));
            logMessage(*this, kLoggingVideo, "Movie size set to %f,%f in container", static_cast<double>(newScale_.width),
                       static_cast<double>(newScale_.height));
            appendChild(*isiz, atom("clap"), std::array<std::uint8_t, 32>{});
            appendChild(*isiz, atom("pasp"), std::array<std::uint8_t, 8>{});
            if (keepAspectRatio_) {
                if (keepAspectRatioMethod_ < 0 || keepAspectRatioMethod_ >= static_cast<std::int32_t>(aspectModes.size()))
                    platform::Exception::raise(platform::kInvalidArgumentException,
                                               "Keep-aspect method %d is none of 0 (letterbox), 1 (trim) or 2 (fit)",
                                               keepAspectRatioMethod_);
                appendChild(*isiz, atom("scam"), bigEndian(aspectModes[static_cast<std::size_t>(keepAspectRatioMethod_)]));
                logMessage(*this, kLoggingVideo, "Will keep aspect ratio, using method %d", keepAspectRatioMethod_);
                appendChild(*isiz, atom("dint"), std::array<std::uint8_t, 1>{0});
                appendChild(*isiz, atom("uenf"), std::array<std::uint8_t, 1>{0});
            }
        }
        root.insertChildren(*sizes);
    }
    if (audioSettings_) {
        if (const auto bytes = audioSettings_->atomContainer())
            root.insertChildren(*QTCocoaAtomContainer::fromData(*bytes));
        if (!root.findChildOfType(atom("enso"), 1)) root.addChildType(atom("enso"), 1, 0);
    }
    std::optional<QTCocoaAtom> save;
    std::shared_ptr<QTCocoaAtomContainer> saving = newQTContainer(atom("save"), &save);
    appendChild(*save, atom("fast"), std::array<std::uint8_t, 1>{1});
    root.insertChildren(*saving);
    return container;
}
