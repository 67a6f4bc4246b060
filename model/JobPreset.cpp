/*
 * Answers a job's questions about a preset from nothing but its stored attributes and the
 * registered movie exporters. `JobPreset::of` chooses between a preset that answers for itself and
 * the stored reader. The reader finds the exporter through the stored codes for the output kind
 * and extension, and unarchives settings, crop and effect values again at each call, so nothing is
 * cached and a changed attribute shows in the next answer.
 */
#include "JobPreset.h"

#include "DravelServer/Effects/CIFilterFactory.h"
#include "DravelServer/Effects/EffectSource.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "media/ComponentRegistry.h"

using platform::Exception;
using platform::Value;
using platform::store::ManagedObject;
namespace media = platform::media;

namespace {

// The four-character code of a stored text, or `fallback` when the text is not four bytes.
media::FourCharCode codeOr(const Value& text, media::FourCharCode fallback) {
    // The length is counted in bytes, so a text of four characters that needs more bytes in UTF-8
    // also gives the fallback.
    if (!text.isString() || text.stringValue().size() != 4) return fallback;
    return media::fourCCFromString(text.stringValue());
}

bool isSpecialist(const ManagedObject& preset) {
    return preset.primitiveValue("isThisASpecialistCodec").boolValue();
}

// `componentDescription`: the movie exporter the preset names, the QuickTime movie one by default.
const media::RegisteredComponent* exporterOf(const ManagedObject& preset) {
    media::ComponentDescription description;
    description.type = media::kMovieExportType;
    description.subType = codeOr(preset.primitiveValue("specialistCodec"), media::kQuickTimeMovieSubType);
    description.manufacturer = codeOr(preset.primitiveValue("specialistCodecManufacturer"), media::kAppleManufacturer);
    const auto found = media::ComponentRegistry::shared().find(description);
    // The first match is used when several exporters fit, and null means that none is registered;
    // callers must handle that.
    return found.empty() ? nullptr : found.front();
}

// The preset's selected effects, read from their stored attributes.
class StoredEffects final : public EffectSource {
public:
    // Holds a reference, not a share of ownership, so the preset must outlive this object.
    // `effectStack` makes one just for the length of its call.
    explicit StoredEffects(const ManagedObject& preset) : preset_(preset) {}
    std::vector<EffectDescription> effectsAsSet() const override {
        std::vector<EffectDescription> effects;
        for (const auto& effect : preset_.toMany("effects")) {
            EffectDescription description;
            description.identifier = effect->primitiveValue("identifier").stringValue();
            const Value& alpha = effect->primitiveValue("alpha");
            // Without a stored number the description keeps its own default alpha.
            if (alpha.isNumber()) description.alpha = alpha.doubleValue();
            description.compositionIdentifier = effect->primitiveValue("compositionIdentifier").stringValue();
            // Disabled effects are listed as well, with their flag, and are not filtered out here.
            description.enabled = effect->primitiveValue("enabled").boolValue();
            description.order = static_cast<long>(effect->primitiveValue("order").integerValue());
            const Value& values = effect->primitiveValue("effectValues");
            if (values.isData() && !values.dataValue().empty()) {
                // Besides plain values, colours are the one class accepted in the archive. A root
                // that is not a dictionary leaves the attributes at their default, but an archive
                // that cannot be read raises.
                const Value attributes =
                    platform::KeyedUnarchiver::unarchiveRootObject(values.dataValue(), {"NSColor"});
                if (attributes.isDictionary()) description.effectAttributes = attributes.dictionaryValue();
            }
            effects.push_back(std::move(description));
        }
        return effects;
    }

private:
    const ManagedObject& preset_;
};

}  // namespace

std::shared_ptr<const JobPreset> JobPreset::of(const ManagedObject::Ref& preset) {
    if (!preset) return nullptr;
    // The cast shares ownership with the preset, and the stored reader below holds a reference of
    // its own, so either answer keeps the preset alive.
    if (auto own = std::dynamic_pointer_cast<const JobPreset>(preset)) return own;
    return std::make_shared<StoredJobPreset>(preset);
}

std::string StoredJobPreset::presetName() const {
    return stored("name").stringValue();
}

bool StoredJobPreset::outputIsAFile() const {
    if (!isSpecialist(*preset_)) return true;
    const auto* exporter = exporterOf(*preset_);
    // A specialist codec whose exporter is not registered counts as writing a file.
    return !(exporter && exporter->writesFolder);
}

std::string StoredJobPreset::defaultMovieExtension() const {
    if (!outputIsAFile()) return "/";
    const auto* exporter = exporterOf(*preset_);
    std::string extension = exporter ? exporter->fileExtension : std::string();
    // Blanks and tabs around the exporter's extension are cut: for " mp4 " first is 1 and last is
    // 3, which gives ".mp4". An extension of blanks alone finds no first character and ends as
    // ".mov".
    const auto first = extension.find_first_not_of(" \t");
    const auto last = extension.find_last_not_of(" \t");
    extension = first == std::string::npos ? std::string() : extension.substr(first, last - first + 1);
    return extension.empty() ? ".mov" : "." + extension;
}

std::optional<float> StoredJobPreset::summaryVideoFrameRate() const {
    const Value& specialist = stored("specialistCodec");
    // The presence of a codec text decides here, not `isThisASpecialistCodec`, and the video
    // settings are then not read at all.
    if (specialist.isString()) return specialist.stringValue() == "iphE" ? 15.0f : 30.0f;
    const Value& data = stored("videoSettingsData");
    if (!data.isData()) return std::nullopt;
    try {
        const auto settings = SavedSettings::fromArchivedData(data.dataValue());
        const auto bytes = settings->atomContainer();
        if (!bytes) return std::nullopt;
        auto container = QTCocoaAtomContainer::fromData(*bytes);
        VideoCompressionSettings absent;
        // The reader is given -1 as the value to use when the container has no frame rate, so a
        // negative result means none was stored. A stored 0 is passed on as a rate.
        absent.frameRate = -1;
        const auto read = readVideoSettings(*container, absent);
        if (read.frameRate < 0) return std::nullopt;
        return static_cast<float>(read.frameRate);
    } catch (const Exception&) {
        return std::nullopt;  // unreadable settings give no summary figures
    }
}

std::shared_ptr<SavedSettings> StoredJobPreset::settings(const char* attribute) const {
    const Value& data = stored(attribute);
    // A missing attribute raises here, unlike in the summary above, because a caller that asks for
    // settings cannot go on without them.
    if (!data.isData()) Exception::raise("NoSettings", "No %@ settings exist. Fix me.", attribute);
    return SavedSettings::fromArchivedData(data.dataValue());
}

std::shared_ptr<SavedSettings> StoredJobPreset::videoSettings() const {
    return settings("videoSettingsData");
}
std::shared_ptr<SavedSettings> StoredJobPreset::audioSettings() const {
    return settings("audioSettingsData");
}

std::shared_ptr<Cropping> StoredJobPreset::currentCropping() const {
    const Value& data = stored("cropOptions");
    if (!data.isData()) return std::make_shared<Cropping>();
    const Value root = platform::KeyedUnarchiver::unarchiveRootObject(data.dataValue(), {Cropping::kClassName});
    // The archive may be readable and still hold something other than a crop area. That raises, so
    // damaged options are not mistaken for a preset without a crop.
    auto cropping = root.objectAs<Cropping>();
    if (!cropping) {
        Exception::raise(platform::kInvalidUnarchiveOperationException, "The crop options of %@ hold no crop area",
                         presetName());
    }
    return cropping;
}

Value StoredJobPreset::effectStack(const platform::UserDefaults& defaults) const {
    return CIFilterFactory::filterStackFor(StoredEffects(*preset_), defaults);
}
