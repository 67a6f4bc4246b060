/*
 * Holds the choices for converting a movie: what happens to each track, size, crop, speed and the
 * archived exporter settings. Writes by key are routed to setters that keep related values
 * consistent, while derived keys are computed on reading and ignored on writing. Some setters also
 * post a notification that a value changed. A new preset starts with empty settings, loads factory
 * ones over them and then fills absent values; a fetched one fills absent values and schedules an
 * upgrade for later. The copy form carries the state and effects of one preset into another.
 */
#include "CompressionPreset.h"

#include <cmath>

#include "CopyForms.h"
#include "Devices/Device.h"
#include "DravelServer/Job/Cropping.h"
#include "ModelSchema.h"
#include "SelectedEffect.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "store/ManagedObjectContext.h"

using platform::Exception;
using platform::Value;

namespace {

// Loaded into each preset on insertion. createFromSettings then loads its own named settings on
// top, so a half that is missing under that name keeps the one loaded from here.
constexpr const char* kFactorySettingsName = "H264";

// Holds the same five keys that namedRatio knows. A further ratio has to be added in both places,
// or the dependencies built from this list will miss it.
const std::vector<std::string> kRatioKeys = {"aspectRatioFourThree", "aspectRatioSixteenNine", "aspectRatioOneSixSix",
                                             "aspectRatioOneEightFive", "aspectRatioTwoThreeFive"};

// An empty result also serves as the test for "not a ratio key" in isDerivedKey, valueForKey and
// keyPathsForValuesAffecting.
std::optional<float> namedRatio(std::string_view key) {
    if (key == "aspectRatioFourThree") return kAspectRatioFourThree;
    if (key == "aspectRatioSixteenNine") return kAspectRatioSixteenNine;
    if (key == "aspectRatioOneSixSix") return kAspectRatioOneSixSix;
    if (key == "aspectRatioOneEightFive") return kAspectRatioOneEightFive;
    if (key == "aspectRatioTwoThreeFive") return kAspectRatioTwoThreeFive;
    return std::nullopt;
}

// Keys whose setter does nothing: their values follow from other keys.
bool isDerivedKey(std::string_view key) {
    // "summary" can only be read, but "cachedSummary" is left out on purpose of this list's use:
    // setValueForKey has a branch that stores it.
    static const std::vector<std::string_view> derived = {
        "isAbsoluteMode",   "recompressingVideo", "recompressingAudio", "copyingVideo",
        "copyingAudio",     "removingVideo",      "removingAudio",      "hasSettings",
        "hasVideoSettings", "hasAudioSettings",   "canBeScaled",        "canBeCropped",
        "summary",          "outputIsAFile"};
    return namedRatio(key) || std::find(derived.begin(), derived.end(), key) != derived.end();
}

}  // namespace

CompressionPreset::CompressionPreset(ModelServicesRef services) : services_(std::move(services)) {}

CompressionPreset::~CompressionPreset() {
    // Calls off an upgrade that awakeFromFetch scheduled and that has not run yet.
    upgradeTimer_.invalidate();
}

// The name serves twice: as the preset's own name and as the name of the settings to load. If
// those settings cannot be loaded the preset is still returned, with the settings it got on
// insertion.
CompressionPreset::Ref CompressionPreset::createFromSettings(const std::string& name,
                                                             platform::store::ManagedObjectContext& context) {
    auto preset = context.insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    if (!preset) Exception::raise(platform::kInternalInconsistencyException, "CompressionPreset is not bound");
    preset->setName(name);
    preset->loadFactorySettings(name);
    return preset;
}

// --- Plain reads ------------------------------------------------------------------------------

bool CompressionPreset::boolValue(std::string_view key) const {
    return primitiveValue(key).boolValue();
}
int CompressionPreset::intValue(std::string_view key) const {
    return static_cast<int>(primitiveValue(key).integerValue());
}
std::string CompressionPreset::stringValue(std::string_view key) const {
    // A value that is absent or not a string reads as an empty string, so callers cannot tell the
    // two apart; specialistCodec returns an optional where that difference counts.
    const Value& value = primitiveValue(key);
    return value.isString() ? value.stringValue() : std::string();
}

std::string CompressionPreset::name() const {
    return stringValue("name");
}
void CompressionPreset::setName(const std::string& name) {
    // Calls the base class directly, past this class's own key dispatch. The setters further down
    // must do the same: setChangeVideo calling the override with "changeVideo" would be sent
    // straight back to itself without end.
    ManagedObject::setValueForKey(name, "name");
}
bool CompressionPreset::factoryPreset() const {
    return boolValue("factoryPreset");
}
std::string CompressionPreset::compressorID() const {
    return stringValue("compressorID");
}
int CompressionPreset::changeVideo() const {
    return intValue("changeVideo");
}
int CompressionPreset::changeAudio() const {
    return intValue("changeAudio");
}
int CompressionPreset::resizeMode() const {
    return intValue("resizeMode");
}
float CompressionPreset::aspectRatio() const {
    return static_cast<float>(primitiveValue("aspectRatio").doubleValue());
}
bool CompressionPreset::isThisASpecialistCodec() const {
    return boolValue("isThisASpecialistCodec");
}
std::optional<std::string> CompressionPreset::specialistCodec() const {
    const Value& value = primitiveValue("specialistCodec");
    if (!value.isString()) return std::nullopt;
    return value.stringValue();
}
std::string CompressionPreset::specialistCodecType() const {
    return stringValue("specialistCodecType");
}
std::string CompressionPreset::specialistCodecManufacturer() const {
    return stringValue("specialistCodecManufacturer");
}
bool CompressionPreset::codecHasExportSettings() const {
    return boolValue("codecHasExportSettings");
}
double CompressionPreset::changeMovieRateValue() const {
    return primitiveValue("changeMovieRateValue").doubleValue();
}

// --- Key-value access -----------------------------------------------------------------------

Value CompressionPreset::valueForKey(std::string_view key) const {
    // For both tracks 0 means recompress, 1 copy and 2 remove. With export settings available,
    // changeVideo 0 and changeAudio 1, "hasVideoSettings" is true and "hasAudioSettings" false,
    // because a copied track has nothing to configure.
    if (key == "isAbsoluteMode") return isAbsoluteMode();
    if (key == "recompressingVideo") return changeVideo() == 0;
    if (key == "recompressingAudio") return changeAudio() == 0;
    if (key == "copyingVideo") return changeVideo() == 1;
    if (key == "copyingAudio") return changeAudio() == 1;
    if (key == "removingVideo") return changeVideo() == 2;
    if (key == "removingAudio") return changeAudio() == 2;
    if (key == "hasSettings") return codecHasExportSettings();
    if (key == "hasVideoSettings") return codecHasExportSettings() && changeVideo() == 0;
    if (key == "hasAudioSettings") return codecHasExportSettings() && changeAudio() == 0;
    if (key == "canBeScaled") return canBeScaled();
    if (key == "canBeCropped") return canBeCropped();
    if (key == "outputIsAFile") return outputIsAFile();
    if (key == "summary" || key == "cachedSummary") return cachedSummary_;
    // The five ratio keys answer whether the stored aspect ratio matches their constant, so they
    // need no stored flags of their own.
    if (const auto ratio = namedRatio(key)) return ratioCloseTo(*ratio);
    return ManagedObject::valueForKey(key);
}

void CompressionPreset::setValueForKey(const Value& value, std::string_view key) {
    // A write to a derived key is dropped without an error; the value changes only through the
    // keys it follows from.
    if (isDerivedKey(key)) return;
    if (key == "cachedSummary") {
        // Anything but a dictionary clears the cached summary instead of raising.
        setCachedSummary(value.isDictionary() ? value.dictionaryValue() : Value::Dictionary{});
        return;
    }
    // Rejects values such as text before any setter runs, so a wrong type leaves the preset
    // unchanged. Null passes this check.
    const auto asInt = [&] {
        if (!value.isNumber() && !value.isNull()) {
            Exception::raise(platform::kInvalidArgumentException, "CompressionPreset.%@ takes a number",
                             std::string(key));
        }
        return static_cast<int>(value.integerValue());
    };
    if (key == "changeVideo") return setChangeVideo(asInt());
    if (key == "changeAudio") return setChangeAudio(asInt());
    if (key == "changeMovieRate") return setChangeMovieRate(asInt() != 0);
    if (key == "followFrameRateOfSourceMovie") return setFollowFrameRateOfSourceMovie(asInt() != 0);
    if (key == "resizeMode") return setResizeMode(asInt());
    if (key == "newMovieSizeWidth") return setNewMovieSizeWidth(asInt());
    if (key == "newMovieSizeHeight") return setNewMovieSizeHeight(asInt());
    if (key == "newMovieSizePercentage") {
        // The integer result is thrown away: a percentage of 62.5 must reach the setter with its
        // fraction.
        asInt();  // type check
        return setNewMovieSizePercentage(static_cast<float>(value.doubleValue()));
    }
    if (key == "changeMovieRateValue") {
        // Also called just for its type check, so that a speed of 1.5 is not cut to 1. The range
        // is checked later, in the setter.
        asInt();
        return setChangeMovieRateValue(value.doubleValue());
    }
    if (key == "videoSettingsData") return setVideoSettingsData(value);
    if (key == "audioSettingsData") return setAudioSettingsData(value);
    if (key == "cropOptions") return setCropOptions(value);
    ManagedObject::setValueForKey(value, key);
}

std::vector<std::string> CompressionPreset::keyPathsForValuesAffecting(std::string_view key) const {
    if (key == "hasVideoSettings" || key == "recompressingVideo") return {"changeVideo"};
    if (key == "hasAudioSettings" || key == "recompressingAudio") return {"changeAudio"};
    // A ratio key depends on the stored ratio, on "changeAspectRatio" and on the other four ratio
    // keys. For "aspectRatioSixteenNine" that makes six sources, the key itself being left out so
    // that it does not depend on itself.
    if (namedRatio(key)) {
        std::vector<std::string> sources = {"aspectRatio", "changeAspectRatio"};
        for (const auto& other : kRatioKeys) {
            if (other != key) sources.push_back(other);
        }
        return sources;
    }
    return ManagedObject::keyPathsForValuesAffecting(key);
}

// The preset itself is passed along with the notification. shared_from_this needs an object
// already owned by a shared pointer, so this must not be called from the constructor.
void CompressionPreset::postValueChanged() {
    services_->notificationCenter().post(kCompressionPresetValueChanged, shared_from_this());
}

// --- Setters with side rules ------------------------------------------------------------------

void CompressionPreset::setChangeVideo(int value) {
    // The value is stored before the rule below is applied, so the check sees the new combination.
    // With audio already at 2, setting video to 2 calls setChangeAudio(0); that call finds audio
    // at 0, so its own check fails and the two setters do not keep calling each other. The
    // notification is then posted twice, once by each setter.
    ManagedObject::setValueForKey(value, "changeVideo");
    // Removing both tracks would leave nothing to write: the other track is recompressed.
    if (changeVideo() == 2 && changeAudio() == 2) setChangeAudio(0);
    postValueChanged();
}

void CompressionPreset::setChangeAudio(int value) {
    ManagedObject::setValueForKey(value, "changeAudio");
    // The mirror of the rule in setChangeVideo: the track chosen last is removed and the other one
    // comes back as recompressed.
    if (changeVideo() == 2 && changeAudio() == 2) setChangeVideo(0);
    postValueChanged();
}

void CompressionPreset::setChangeMovieRate(bool value) {
    // Turning the speed change on can reach both tracks: with video at 2, setChangeAudio(2) sets
    // video back to 0. Turning it off does not restore the earlier audio choice.
    changeValueForKey("changeMovieRate", [&] {
        setPrimitiveValue("changeMovieRate", value);
        // Sound at another speed is not converted: it is removed.
        if (value) setChangeAudio(2);
    });
    postValueChanged();
}

void CompressionPreset::setChangeMovieRateValue(double value) {
    const Value proposed(value);
    std::optional<platform::Error> error;
    // Validated before anything is stored, so a speed of 0, a negative one or NaN raises and
    // leaves the old value in place.
    if (!validateChangeMovieRateValue(&proposed, &error)) {
        Exception::raise(platform::kInvalidArgumentException, "%@", error ? error->localizedDescription() : "");
    }
    ManagedObject::setValueForKey(value, "changeMovieRateValue");
    postValueChanged();
}

void CompressionPreset::setFollowFrameRateOfSourceMovie(bool value) {
    ManagedObject::setValueForKey(value, "followFrameRateOfSourceMovie");
    postValueChanged();
}

void CompressionPreset::setResizeMode(int value) {
    ManagedObject::setValueForKey(value, "resizeMode");
    // The derived key has no entry of its own in keyPathsForValuesAffecting, so its observers are
    // told by hand once the mode is stored.
    willChangeValueForKey("isAbsoluteMode");
    didChangeValueForKey("isAbsoluteMode");
}

void CompressionPreset::setNewMovieSizeWidth(int value) {
    ManagedObject::setValueForKey(value, "newMovieSizeWidth");
    // Entering a width or height also selects mode 0, in which newMovieSize uses these two
    // numbers. Without the switch, a preset in percentage mode would go on ignoring them.
    setResizeMode(0);
}

void CompressionPreset::setNewMovieSizeHeight(int value) {
    ManagedObject::setValueForKey(value, "newMovieSizeHeight");
    setResizeMode(0);
}

void CompressionPreset::setNewMovieSizePercentage(float value) {
    ManagedObject::setValueForKey(value, "newMovieSizePercentage");
    // Mode 1 makes newMovieSize scale the source, so the percentage takes effect at once. The
    // stored width and height stay as they were.
    setResizeMode(1);
}

// Shared by the video and audio settings. Only an archive or null is accepted, and the type is
// checked before the change begins.
void CompressionPreset::storeSettingsData(std::string_view key, const Value& archive) {
    if (!archive.isNull() && !archive.isData()) {
        Exception::raise(platform::kInvalidArgumentException, "CompressionPreset.%@ takes an archive",
                         std::string(key));
    }
    changeValueForKey(key, [&] {
        setPrimitiveValue(key, archive);
        // Recomputed inside the change block, after the archive is stored, so that the summary is
        // built with the new settings in place.
        computeSummary();
    });
}

void CompressionPreset::setVideoSettingsData(const Value& archive) {
    storeSettingsData("videoSettingsData", archive);
}
void CompressionPreset::setAudioSettingsData(const Value& archive) {
    storeSettingsData("audioSettingsData", archive);
}
void CompressionPreset::setSavedVideoSettings(const SavedSettings& settings) {
    setVideoSettingsData(settings.archivedData());
}
void CompressionPreset::setSavedAudioSettings(const SavedSettings& settings) {
    setAudioSettingsData(settings.archivedData());
}

void CompressionPreset::setCropOptions(const Value& archive) {
    // Storing an equal archive again would count as a change of the object, so it is skipped.
    if (primitiveValue("cropOptions") == archive) return;
    ManagedObject::setValueForKey(archive, "cropOptions");
}

std::shared_ptr<Cropping> CompressionPreset::currentCropping() const {
    const Value& archive = primitiveValue("cropOptions");
    // Without stored options the caller gets a default Cropping, never null, and can edit it
    // directly.
    if (!archive.isData()) return std::make_shared<Cropping>();
    // Names Cropping as the class to accept when unarchiving. A root object of another kind raises
    // below instead of being passed on as null.
    auto cropping = platform::KeyedUnarchiver::unarchiveRootObject(archive.dataValue(), {Cropping::kClassName})
                        .objectAs<Cropping>();
    if (!cropping) Exception::raise(platform::kInvalidUnarchiveOperationException, "cropOptions is not a Cropping");
    return cropping;
}

void CompressionPreset::setCropTo(const platform::Rect& rectangle) {
    auto cropping = currentCropping();
    // An unchanged area returns before anything is archived or logged.
    if (cropping->cropArea() == rectangle) return;
    cropping->setCropArea(rectangle);
    logMessage(kLoggingDebug, "Setting crop to %@", cropping->description());
    // The edited cropping is separate from the stored archive; the new area reaches the preset
    // only when it is archived and stored here.
    setCropOptions(platform::KeyedArchiver::archivedDataWithRootObject(Value(cropping)));
}

void CompressionPreset::setVideoCompressor(const Device& descriptor) {
    // Only the identifier is kept, so the preset does not hold on to the device object.
    ManagedObject::setValueForKey(descriptor.identifier(), "compressorID");
}

// `die` decides what missing settings mean: an exception for callers that cannot go on without
// them, null for those that can.
std::shared_ptr<SavedSettings> CompressionPreset::settingsData(std::string_view key, bool die) const {
    const Value& archive = primitiveValue(key);
    if (!archive.isData()) {
        if (die) Exception::raise(kNoSettingsException, "No %@ settings exist. Fix me.", std::string(key));
        return nullptr;
    }
    return SavedSettings::fromArchivedData(archive.dataValue());
}

// --- Derived answers and validation ---------------------------------------------------------

bool CompressionPreset::ratioCloseTo(float ratio) const {
    // Single-precision products truncated toward zero, as the stored floats were made.
    const float scaledOwn = aspectRatio() * 100000.0f;
    const float scaledRatio = ratio * 100000.0f;
    // Two ratios match when they agree to about five decimals. 1.5 and 1.500004 both become 150000
    // and match, while 1.5001 gives about 150010 and does not. Comparing the floats directly would
    // fail on tiny rounding differences.
    return static_cast<long>(scaledOwn) == static_cast<long>(scaledRatio);
}

platform::Size CompressionPreset::newMovieSize(const platform::Rect& source) const {
    // Mode 0 returns the stored width and height and ignores the source. Any other mode scales the
    // source: 1920 by 1080 at 50 percent gives 960 by 540.
    if (resizeMode() == 0) {
        return {static_cast<float>(intValue("newMovieSizeWidth")), static_cast<float>(intValue("newMovieSizeHeight"))};
    }
    const float percentage = static_cast<float>(primitiveValue("newMovieSizePercentage").doubleValue());
    return {source.size.width * percentage / 100.0f, source.size.height * percentage / 100.0f};
}

// Only three keys have a check; a value for another key is accepted as it is.
bool CompressionPreset::validateValue(Value& value, std::string_view key, std::optional<platform::Error>* error) const {
    if (key == "newMovieSizeHeight") return validateNewMovieSizeHeight(&value, error);
    if (key == "keepAspectRatio") return validateKeepAspectRatio(&value, error);
    if (key == "changeMovieRateValue") return validateChangeMovieRateValue(&value, error);
    return true;
}

namespace {
platform::Error inputError(int code, const ModelServices& services, std::string_view key) {
    // The English sentence doubles as the lookup key, so without a bundle the message is still
    // readable, just not translated.
    const std::string text = services.bundle ? services.bundle->localizedString(key, key) : std::string(key);
    return platform::Error(kCompressionPresetErrorDomain, code, {{platform::kLocalizedDescriptionKey, text}});
}
}  // namespace

bool CompressionPreset::validateNewMovieSizeHeight(const Value* value, std::optional<platform::Error>* error) const {
    // Null is refused without filling in an error, so a caller must go by the returned false and
    // not by the error alone.
    if (!value || value->isNull()) return false;
    if (value->isNumber()) return true;
    if (error) *error = inputError(NUMBER_INVALID_CODE, *services_, "Please enter only numbers here");
    return false;
}

// A speed factor divides durations later on: only a finite number above zero is taken.
bool CompressionPreset::validateChangeMovieRateValue(const Value* value, std::optional<platform::Error>* error) const {
    if (!value || value->isNull()) return false;
    // Booleans are excluded explicitly, since one may also pass as a number. 0.5 and 2 are
    // accepted; 0, negative values, infinity and NaN are not.
    if (value->isNumber() && !value->isBool() && std::isfinite(value->doubleValue()) && value->doubleValue() > 0) {
        return true;
    }
    if (error) *error = inputError(RATE_INVALID_CODE, *services_, "Please enter a speed above zero");
    return false;
}

// --- Insertion and loading ------------------------------------------------------------------

void CompressionPreset::awakeFromInsert() {
    // The compressor is looked up among the registered components. If none is found the identifier
    // is stored as null and the insertion goes on.
    const auto rle = Device::compressorForType(stringToOSType("rle "), services_->componentRegistry());
    setPrimitiveValue("compressorID", rle ? Value(rle->identifier()) : Value());
    // Empty settings go in first because loadFactorySettings keeps what is there when a file
    // cannot be read; a failed load then leaves valid empty archives instead of absent ones.
    setSavedAudioSettings(SavedSettings());
    setSavedVideoSettings(SavedSettings());
    loadFactorySettings(kFactorySettingsName);
    // Written as a primitive, past setResizeMode, so a new preset starts in percentage mode
    // without announcing a change.
    setPrimitiveValue("resizeMode", 1);
    // Comes last, so the summary is computed once all the defaults are in place.
    commonAwake();
}

// Each settings file is read on its own: a missing or damaged one leaves that half as it was.
void CompressionPreset::loadFactorySettings(const std::string& name) {
    const std::pair<SettingsKind, const char*> halves[] = {{SettingsKind::Audio, "audio"},
                                                           {SettingsKind::Video, "video"}};
    for (const auto& [kind, text] : halves) {
        try {
            // Raised inside the try block, so a missing bundle is logged and passed over like an
            // unreadable file, once for each half.
            if (!services_->bundle) {
                platform::Exception::raise("Server", "Unable to locate %@ %@ settings: no bundle", name, text);
            }
            const auto settings = SavedSettings::loadFromBundle(*services_->bundle, name, kind);
            if (kind == SettingsKind::Audio)
                setSavedAudioSettings(*settings);
            else
                setSavedVideoSettings(*settings);
        } catch (const Exception& e) {
            log("Couldn't load the %@ %@ settings, keeping empty ones: %@", name, text, e.reason());
        }
    }
}

void CompressionPreset::awakeFromFetch() {
    commonAwake();
    // Patching runs once the whole graph is loaded, as a deferred action of the main run loop.
    std::weak_ptr<ManagedObject> weak = weak_from_this();
    // The callback holds the preset weakly, so a waiting timer does not keep it alive. The checks
    // inside skip a preset that was released, deleted or removed from its context during the
    // delay. The timer is kept in a member so that the destructor can cancel it.
    upgradeTimer_ = services_->loop().performAfter(kUpgradeDelaySeconds, [weak] {
        if (const auto self = std::dynamic_pointer_cast<CompressionPreset>(weak.lock())) {
            if (self->managedObjectContext() && !self->isDeleted()) self->upgradeObjectState();
        }
    });
}

// Only absent values are filled, so loading an up-to-date preset changes nothing.
void CompressionPreset::commonAwake() {
    // The defaults are written as primitives, so the side rules of the setters do not run and no
    // change notification is posted while a preset is being loaded.
    if (primitiveValue("cropOptions").isNull()) {
        setPrimitiveValue("cropOptions",
                          platform::KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Cropping>())));
    }
    if (primitiveValue("followFrameRateOfSourceMovie").isNull())
        setPrimitiveValue("followFrameRateOfSourceMovie", false);
    if (primitiveValue("changeMovieRate").isNull()) setPrimitiveValue("changeMovieRate", false);
    // 1.0 leaves durations unchanged and satisfies validateChangeMovieRateValue, which an absent
    // value would not.
    if (primitiveValue("changeMovieRateValue").isNull()) setPrimitiveValue("changeMovieRateValue", 1.0);
    computeSummary();
}

// --- Copy form -----------------------------------------------------------------------------

Value::Dictionary CompressionPreset::dictionaryRepresentation() const {
    // Each effect contributes its own dictionary. They are kept in an array beside the preset's
    // state, so that applyCheckedForm can create new effect objects from them.
    Value::Array effectForms;
    for (const auto& effect : effects()) effectForms.emplace_back(effect->dictionaryRepresentation());
    return {{kCopyFormStateKey, defaultDictionaryRepresentation(*this)}, {kCopyFormEffectsKey, std::move(effectForms)}};
}

void CompressionPreset::setValuesUsingDictionaryRepresentation(const Value::Dictionary& form) {
    // The whole form is checked before the first value is applied, so an exception from the check
    // leaves the preset as it was.
    applyCheckedForm(checkPresetForm(managedObjectContext()->model(), form));
}

void CompressionPreset::applyCheckedForm(const CheckedPresetForm& checked) {
    applyCheckedState(*this, checked.state);
    // Set after the state is applied, so the preset ends up as a non-factory one whatever the form
    // contained.
    ManagedObject::setValueForKey(false, "factoryPreset");
    auto* context = managedObjectContext();
    // This loop only adds: a preset that already has two effects and receives a form with three is
    // given three more. Each new effect gets its state first and is then linked to this preset.
    for (const auto& effectState : checked.effectStates) {
        auto effect = context->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
        applyCheckedState(*effect, effectState);
        effect->setToOne("preset", shared_from_this());
    }
}

void CompressionPreset::pickNewName() {
    // The new name is derived from the current one, so the name has to be set, for instance by
    // applying a copy form, before this is called.
    setName(copyName(name(), services_->bundle));
}

std::vector<std::shared_ptr<SelectedEffect>> CompressionPreset::effects() const {
    return toManyAs<SelectedEffect>("effects");
}

// Changes the same relationship that dictionaryRepresentation reads, so an added effect is part of
// the next copy form.
void CompressionPreset::addEffectsObject(const std::shared_ptr<SelectedEffect>& effect) {
    addToMany("effects", effect);
}

void CompressionPreset::removeEffectsObject(const std::shared_ptr<SelectedEffect>& effect) {
    removeFromMany("effects", effect);
}
