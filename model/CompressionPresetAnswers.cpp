// The preset's derived answers (components, extensions, aspect stretch, effect order), the
// patching of presets from older stores, and the summary read from the settings atoms.

#include <algorithm>
#include <cmath>

#include "CompressionPreset.h"
#include "Devices/Device.h"
#include "QuickTime/AtomContainer.h"
#include "QuickTime/ComponentConfigurator.h"
#include "QuickTime/Constants.h"
#include "QuickTime/QTComponent.h"
#include "QuickTime/QTMovieAdditions.h"
#include "SelectedEffect.h"
#include "SettingsDialogs/AudioSettings.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/ExporterSettings.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"

using platform::Exception;
using platform::Value;
using platform::media::ComponentDescription;

namespace {

// Packs four characters into one code with the first in the highest byte, so "spit" gives
// 0x73706974. The `char[5]` parameter lets a literal of any length other than four characters fail
// to compile. The casts through `unsigned char` keep a byte above 0x7F from being sign-extended
// over its neighbours.
constexpr OSType code(const char (&text)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(text[3]));
}

// Every registered exporter has the generic settings dialog, so "has a user interface" holds
// for each exporter that can export files; the flags checked are those the registry sets.
constexpr std::uint32_t kExportSettingsFlags = platform::media::kCanMovieExportFiles;

}  // namespace

// --- Components -----------------------------------------------------------------------------

ComponentDescription CompressionPreset::componentDescription() const {
    // The type is fixed, while the other two fields fall back: without a specialist codec the
    // preset describes the plain QuickTime movie exporter, and without a stored manufacturer it
    // describes Apple's. The flags are left as constructed, and callers that need to match on
    // flags add them to their own copy.
    ComponentDescription description;
    description.type = platform::media::kMovieExportType;
    const auto subType = specialistCodec();
    description.subType = subType ? stringToOSType(*subType) : platform::media::kQuickTimeMovieSubType;
    // Read as the raw value because it may be null; the string check picks the fallback instead of
    // converting an absent value.
    const Value& maker = primitiveValue("specialistCodecManufacturer");
    description.manufacturer =
        maker.isString() ? stringToOSType(maker.stringValue()) : platform::media::kAppleManufacturer;
    return description;
}

// All three codes must be equal; nothing is treated as a wildcard. The comparison uses the
// description with its fallbacks filled in, so it also works for presets without a specialist
// codec.
bool CompressionPreset::componentIs(OSType type, OSType subType, OSType manufacturer) const {
    const auto description = componentDescription();
    return description.type == type && description.subType == subType && description.manufacturer == manufacturer;
}

bool CompressionPreset::mustConfigurePerMovie() const {
    return componentIs(code("spit"), code("VfW "), code("DARC"));
}

// Scaling is refused for two exact exporters, the first being the one that `mustConfigurePerMovie`
// matches. Any other combination of codes can be scaled.
bool CompressionPreset::canBeScaled() const {
    return !componentIs(code("spit"), code("VfW "), code("DARC")) &&
           !componentIs(code("spit"), code("mpg4"), code("appl"));
}

// Presets without a specialist codec are settled at once as file writers. For the others the
// catalogue's answer is final when there is one, and the registry is asked only without it.
bool CompressionPreset::outputIsAFile() const {
    if (!isThisASpecialistCodec()) return true;
    if (services_->catalogue) {
        return services_->catalogue->outputsMovie(specialistCodecType(), specialistCodec().value_or(""),
                                                  specialistCodecManufacturer());
    }
    // Without the catalogue, the registry says whether the exporter writes a folder.
    auto description = componentDescription();
    // An exporter the registry doesn't know counts as writing a file, because the null test makes
    // the negated condition true.
    const auto* exporter = services_->componentRegistry().findNext(description, nullptr);
    return !(exporter && exporter->writesFolder);
}

// Answers "/" for output that is a folder, otherwise a dot and the exporter's own extension.
// Failing to find or open the exporter, or getting a blank extension from it, ends in ".mov", so
// the result is never empty.
std::string CompressionPreset::defaultMovieExtension() const {
    if (!outputIsAFile()) return "/";
    const auto component = QTComponent::findComponent(componentDescription(), services_->componentRegistry());
    if (!component) {
        log("Can't open component to return the extension, defaulting to .mov");
        return ".mov";
    }
    ComponentInstance instance;
    try {
        instance = component->open();
    } catch (const Exception&) {
        return ".mov";
    }
    // From here the component is open and must be closed on every way out, including when reading
    // the extension throws; that exception is passed on rather than turned into ".mov".
    std::string extension;
    try {
        extension = instance.component->fileExtension;
    } catch (...) {
        component->close(instance);
        throw;
    }
    component->close(instance);
    // Extensions may carry padding: "avi " becomes ".avi". Text that is blank once trimmed is
    // treated like a missing extension.
    const std::string trimmed = trimWhitespace(extension);
    if (trimmed.empty()) {
        log("Can't get the extension of %@, defaulting to .mov", component->description());
        return ".mov";
    }
    return "." + trimmed;
}

// The mask names the flag bits to compare and the flags give their wanted values, so this finds
// the preset's exporter only if its file-export bit is set.
bool CompressionPreset::determineIfCodecHasExportSettings() const {
    auto description = componentDescription();
    description.flags = kExportSettingsFlags;
    description.flagsMask = kExportSettingsFlags;
    return QTComponent::findComponent(description, services_->componentRegistry()) != nullptr;
}

// Stores whether the exporter has settings and, if it does, replaces the preset's video settings
// with that exporter's defaults. Any video settings already stored are lost, so this is for
// presets whose codec has just been decided. If the component can't be found or opened the flag
// stays stored and the settings are left as they were.
void CompressionPreset::detectIfComponentHasExportSettings() {
    const bool has = determineIfCodecHasExportSettings();
    log("%@ has settings dialog? : %@", name(), has ? "Yes" : "No");
    ManagedObject::setValueForKey(has, "codecHasExportSettings");
    if (!has) return;
    const auto component = QTComponent::findComponent(componentDescription(), services_->componentRegistry());
    if (!component) return;
    ComponentInstance instance;
    try {
        instance = component->open();
    } catch (const Exception&) {
        return;
    }
    try {
        // The defaults are read from the opened instance, so this has to come before the close.
        // The container is then flattened to bytes, which is the form `SavedSettings` is built
        // from here.
        const auto container = exporterSettingsContainer(defaultExporterSettings(*instance.component));
        setSavedVideoSettings(SavedSettings(container->asData()));
    } catch (...) {
        component->close(instance);
        throw;
    }
    component->close(instance);
}

// A specialist preset is named after its exporter in the registry, any other after the compression
// device whose identifier equals `compressorID`. A failed lookup gives no name on either path
// rather than an exception.
std::optional<std::string> CompressionPreset::videoCompressor() const {
    if (const auto subType = specialistCodec()) {
        try {
            return QTMovie::getComponentName(services_->componentRegistry(), stringToOSType(specialistCodecType()),
                                             stringToOSType(*subType), stringToOSType(specialistCodecManufacturer()));
        } catch (const Exception&) {
            return std::nullopt;
        }
    }
    const std::string id = compressorID();
    for (const auto& device : Device::compressionFormats(services_->componentRegistry())) {
        if (device->identifier() == id) return device->name();
    }
    logMessage(kLoggingDebug, "Couldn't find video device to return for %@", id);
    return std::nullopt;
}

// --- Aspect stretch and effect order --------------------------------------------------------

float CompressionPreset::aspectRatioModifier(const platform::Size& size) const {
    // The stretched width is cut to whole pixels before the factor is formed. For a ratio of
    // 1.7777778 and a size of 720 by 480 it is 853.33, cut to 853, and the factor is 853 / 720,
    // about 1.185. The width must not be zero, as it is the divisor.
    const float stretched = std::trunc(aspectRatio() * size.height);
    return stretched / size.width;
}

// Only the width changes; the 720 by 480 example comes out about 853 by 480.
platform::Size CompressionPreset::modifyAspectRatio(const platform::Size& size) const {
    return {size.width * aspectRatioModifier(size), size.height};
}

// Largest `order` first, with a missing order counted as 0. Equal orders are settled by
// identifier, so the result doesn't depend on the sequence in which `effects()` happens to return
// them.
std::vector<std::shared_ptr<SelectedEffect>> CompressionPreset::orderedEffectStack() const {
    auto list = effects();
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        const int orderA = a->order().value_or(0), orderB = b->order().value_or(0);
        if (orderA != orderB) return orderA > orderB;
        return a->identifier() < b->identifier();
    });
    return list;
}

void CompressionPreset::promoteEffectsAbove(const std::vector<std::shared_ptr<SelectedEffect>>& dragged,
                                            const SelectedEffect& target) {
    // Places the dragged effects directly under the target's `order` number. Effects numbered
    // below the target move down by the number dragged, which frees exactly that many values; the
    // target and those numbered above it keep theirs. With a target at 5 and two dragged effects,
    // an effect at 4 goes to 2, and 4 and 3 become free.
    const int t = target.order().value_or(0);
    const int n = static_cast<int>(dragged.size());
    for (const auto& effect : effects()) {
        const int order = effect->order().value_or(0);
        if (order < t) effect->setOrder(order - n);
    }
    // Runs after the shift, because a dragged effect may itself have been moved by it and its
    // final number must win. In the example the first dragged effect gets 4 and the second 3.
    // Numbers may become negative, which the sort handles like any others.
    for (int i = 0; i < n; ++i) dragged[static_cast<size_t>(i)]->setOrder(t - (i + 1));
}

void CompressionPreset::demoteEffectsBelow(const std::vector<std::shared_ptr<SelectedEffect>>& dragged,
                                           const SelectedEffect& target) {
    const int t = target.order().value_or(0);
    const int n = static_cast<int>(dragged.size());
    for (int i = 0; i < n; ++i) dragged[static_cast<size_t>(i)]->setOrder(n + t - i + 1);
}

int CompressionPreset::nextEffectOrder() const {
    // Starts from "none" rather than 0 because orders can be negative after a promotion: with -3
    // and -1 the next is 0, not 1. Effects without an order are passed over.
    std::optional<int> largest;
    for (const auto& effect : effects()) {
        if (const auto order = effect->order()) largest = largest ? std::max(*largest, *order) : *order;
    }
    return largest ? *largest + 1 : 0;
}

// Copies each effect into a plain description, so the reader needs no managed objects. The list
// isn't sorted; `order` travels with each entry, with 0 for a missing one.
std::vector<EffectDescription> CompressionPreset::effectsAsSet() const {
    std::vector<EffectDescription> out;
    for (const auto& effect : effects()) {
        EffectDescription description;
        description.identifier = effect->identifier();
        description.alpha = effect->alpha();
        description.compositionIdentifier = effect->compositionIdentifier();
        description.enabled = effect->enabled();
        description.order = effect->order().value_or(0);
        description.effectAttributes = effect->effectAttributes();
        out.push_back(std::move(description));
    }
    return out;
}

// --- Patching older presets -----------------------------------------------------------------

void CompressionPreset::upgradeObjectState() {
    // Null means the attribute was never stored. Each default is written only in that case, so
    // values already chosen survive and running this again does no harm.
    if (primitiveValue("changeRatio").isNull()) {
        ManagedObject::setValueForKey(false, "changeRatio");
        log("Setting changed ratio up to NO");
    }
    if (primitiveValue("aspectRatio").isNull()) ManagedObject::setValueForKey(kAspectRatioFourThree, "aspectRatio");
    if (primitiveValue("codecHasExportSettings").isNull())
        ManagedObject::setValueForKey(true, "codecHasExportSettings");
    // This flag doubles as the mark that the codec part was done: once it holds any value, the
    // settings below are not touched again.
    if (!primitiveValue("isThisASpecialistCodec").isNull()) return;
    try {
        const auto subType = specialistCodec();
        // An empty subtype counts as no specialist codec, just like an absent one.
        const bool specialist = subType && !subType->empty();
        ManagedObject::setValueForKey(specialist, "isThisASpecialistCodec");
        if (specialist) {
            // The old settings are emptied first; the detection that follows may then fill in the
            // exporter's defaults. If it finds no usable exporter, the empty settings remain.
            setSavedVideoSettings(SavedSettings());
            detectIfComponentHasExportSettings();
            ManagedObject::setValueForKey("appl", "specialistCodecManufacturer");
            ManagedObject::setValueForKey("spit", "specialistCodecType");
            log("Setup %@ to be specialist - EMPTY video settings", name());
        } else {
            log("%@ isn't a specialist", name());
        }
    } catch (const Exception& e) {
        log("*** Failed to upgrade preset %@, %@ - assuming it's not a specialist", description(), e.reason());
        // The failure may have come after the flag was stored, so only a flag that is still null
        // is set to NO.
        if (primitiveValue("isThisASpecialistCodec").isNull()) {
            ManagedObject::setValueForKey(false, "isThisASpecialistCodec");
        }
    }
}

// --- Summary --------------------------------------------------------------------------------

namespace {

// Atom values are read through the bounded atom parser; a value shorter than the bytes read
// raises QTAtomSettingsException, which ends that half of the summary.
std::uint32_t bigEndian(const Value::Data& bytes, std::size_t offset, std::size_t length) {
    // Checked before any byte is read. Callers use this to tell a short atom, which raises, from
    // an absent one, which they skip.
    if (bytes.size() < offset + length) {
        Exception::raise("QTAtomSettingsException", "A settings atom of %lu bytes is too short",
                         static_cast<unsigned long>(bytes.size()));
    }
    // The most significant byte comes first: the bytes 01 02 give 0x0102, which is 258. At most
    // four bytes fit the result.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = (value << 8) | bytes[offset + i];
    return value;
}

// None when no atom of that type exists anywhere below the root, so the matching summary figure is
// simply left out.
std::optional<Value::Data> atomData(const std::shared_ptr<QTCocoaAtomContainer>& container, OSType type) {
    const auto atom = container->root().findDescendantOfType(type, Die::No);
    if (!atom) return std::nullopt;
    return atom->getData();
}

// Null settings and settings without a container both give null, which leaves callers a single
// test to make.
std::shared_ptr<QTCocoaAtomContainer> containerOf(const SavedSettings* settings) {
    if (!settings) return nullptr;
    const auto bytes = settings->atomContainer();
    if (!bytes) return nullptr;
    return QTCocoaAtomContainer::fromData(*bytes);
}

}  // namespace

// Builds the figures in a local dictionary and swaps it in at the end. The video and audio halves
// have their own handlers, so a damaged atom ends its half, keeps what that half had already
// gathered and leaves the other unaffected. As a side effect `compressorID` is brought in line
// with the codec found.
void CompressionPreset::computeSummary() {
    Value::Dictionary summary;
    if (const auto subType = specialistCodec()) {
        // Compared first, so that an unchanged codec causes no change notice.
        if (compressorID() != *subType) ManagedObject::setValueForKey(*subType, "compressorID");
        // For a specialist codec no atoms are read: these are fixed figures, not the exporter's
        // actual settings.
        const bool phone = *subType == "iphE";
        summary["videoFrameRate"] = phone ? 15.0f : 30.0f;
        summary["audioSampleRate"] = phone ? 16000.0f : 44100.0f;
        summary["audioChannelCount"] = phone ? 1 : 2;
        summary["audioCodecType"] = "aac ";
    } else {
        try {
            // Passing `false` makes missing settings answer null instead of raising, and the whole
            // block is then skipped.
            const auto video = settingsData("videoSettingsData", false);
            if (const auto container = containerOf(video.get())) {
                if (const auto tprl = atomData(container, code("tprl"))) {
                    // The rate is 16.16 fixed point, starting at byte 4: 0x001E0000 is 1966080,
                    // and divided by 65536 it gives 30.0. The key frame figure after it is a plain
                    // signed integer.
                    summary["videoFrameRate"] = static_cast<float>(bigEndian(*tprl, 4, 4) / 65536.0);
                    summary["videoKeyFrameRate"] = static_cast<std::int32_t>(bigEndian(*tprl, 8, 4));
                }
                if (const auto sptl = atomData(container, code("sptl"))) {
                    // Both values are read before anything is stored, so an atom shorter than 14
                    // bytes raises without having changed `compressorID`. A codec of 0 names
                    // nothing and leaves the stored identifier alone.
                    const OSType codec = bigEndian(*sptl, 0, 4);
                    const auto quality = static_cast<std::int32_t>(bigEndian(*sptl, 10, 4));
                    if (codec != 0 && compressorID() != osTypeToString(codec)) {
                        ManagedObject::setValueForKey(osTypeToString(codec), "compressorID");
                    }
                    summary["videoQuality"] = Constants::videoQualityForCodecQ(quality);
                }
                if (const auto drat = atomData(container, code("drat"))) {
                    // The shift divides by 1024 and rounds down: 1500000 becomes 1464. A rate of 0
                    // is left out of the summary instead of being shown as 0.
                    const std::uint32_t rate = bigEndian(*drat, 0, 4);
                    if (rate != 0) summary["videoDataRate"] = static_cast<long>(rate >> 10);
                }
                if (const auto mpes = atomData(container, code("mpes"))) {
                    // Only the first byte is looked at. The key is present when multipass is on
                    // and absent otherwise, so readers test for it.
                    if (bigEndian(*mpes, 0, 1) != 0) summary["videoMultipass"] = true;
                }
            }
        } catch (const Exception& e) {
            logMessage(kLoggingDebug, "Stopped reading the video settings of %@: %@", name(), e.reason());
        }
        // Sound settings may be absent (older presets): read without failing, like the video.
        try {
            const auto audio = settingsData("audioSettingsData", false);
            if (const auto container = containerOf(audio.get())) {
                if (const auto ssrt = atomData(container, code("ssrt"))) {
                    // Also 16.16 fixed point, and it has to stay unsigned: 44100 is stored as
                    // 0xAC440000, which as a signed number would be negative.
                    summary["audioSampleRate"] = static_cast<float>(bigEndian(*ssrt, 0, 4) / 65536.0);
                }
                if (const auto ssss = atomData(container, code("ssss"))) {
                    summary["audioSampleSize"] = static_cast<int>(bigEndian(*ssss, 0, 2));
                }
                if (const auto sscc = atomData(container, code("sscc"))) {
                    summary["audioChannelCount"] = static_cast<int>(bigEndian(*sscc, 0, 2));
                }
                // The codec isn't taken from an atom here but from the stream description that the
                // loaded settings produce. When they can't fill one in, the key is left out.
                // `audio` can't be null at this point, since a container was obtained from it.
                AudioSettings settings(services_->componentRegistry());
                settings.loadSettings(audio.get());
                AudioStreamBasicDescription description;
                if (settings.populateAudioStreamBasicDescription(&description)) {
                    summary["audioCodecType"] = osTypeToString(description.mFormatID);
                }
            }
        } catch (const Exception& e) {
            logMessage(kLoggingDebug, "Stopped reading the audio settings of %@: %@", name(), e.reason());
        }
    }
    // Stored before the notification is posted, so observers that read `summary()` in response get
    // the new figures.
    cachedSummary_ = std::move(summary);
    services_->notificationCenter().post(kCompressionPresetSummaryChanged, shared_from_this());
}
