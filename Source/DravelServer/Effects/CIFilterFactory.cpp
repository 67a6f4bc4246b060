#include "DravelServer/Effects/CIFilterFactory.h"

#include <algorithm>

#include "DravelServer/Effects/EffectStackScaling.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/KeyedUnarchiver.h"

using platform::Value;
using namespace platform::imaging;

namespace {

constexpr const char* kPreviewFilterEffects = "previewFilterEffects";
constexpr const char* kVideoBackgroundColor = "videoBackgroundColor";

std::shared_ptr<CIFilter> makeFilter(const std::string& name) {
    registerBuiltinFilters();
    return CIFilter::filterWithName(name);
}

// The archived background colour, or opaque black when absent or unreadable.
CIColor backgroundColor(const Value& data) {
    if (data.isData() && !data.dataValue().empty()) {
        try {
            platform::registerFoundationArchivableClasses();
            const Value colour = platform::KeyedUnarchiver::unarchiveRootObject(data.dataValue(), {"NSColor"});
            if (const auto c = colour.objectAs<platform::ArchivedColor>())
                return CIColor(c->red(), c->green(), c->blue(), c->alpha());
        } catch (const platform::Exception& e) {
            logMessage(CIFilterFactory::kClassName, kLoggingDebug, "Unreadable background colour: %@", e.reason());
        }
    }
    return CIColor(0, 0, 0, 1);
}

std::shared_ptr<CIFilter> compositing(const std::string& name, const ImageRef& background, const ImageRef& image) {
    auto filter = makeFilter(name);
    if (!filter) return nullptr;
    filter->setValueForKey(Value(background), kCIInputBackgroundImageKey);
    filter->setValueForKey(Value(image), kCIInputImageKey);
    return filter;
}

bool takesInput(const CIFilter& filter, std::string_view key) {
    const auto keys = filter.inputKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

Value CIFilterFactory::filterStackFor(const EffectSource& preset) {
    return filterStackFor(preset, platform::UserDefaults::standardUserDefaults());
}

Value CIFilterFactory::filterStackFor(const EffectSource& preset, const platform::UserDefaults& defaults) {
    const Value use = defaults.objectForKey(kPreviewFilterEffects);
    if (!use.isNull() && !defaults.boolForKey(kPreviewFilterEffects)) return Value(Value::Dictionary{});
    Value::Array stack;
    for (const auto& effect : orderedEffectStack(preset)) {
        if (!effect.enabled) continue;
        stack.emplace_back(Value::Dictionary{{"effect", effect.identifier},
                                             {"alpha", effect.alpha.value_or(1.0)},
                                             {"compositionIdentifier", effect.compositionIdentifier},
                                             {"attributes", effect.effectAttributes}});
    }
    Value::Dictionary result{{"stack", std::move(stack)}};
    const Value colour = defaults.objectForKey(kVideoBackgroundColor);
    if (!colour.isNull()) result["videoBackgroundColorData"] = colour;
    return Value(std::move(result));
}

std::vector<EffectDescription> CIFilterFactory::orderedEffectStack(const EffectSource& preset) {
    auto effects = preset.effectsAsSet();
    std::stable_sort(effects.begin(), effects.end(), [](const EffectDescription& a, const EffectDescription& b) {
        if (a.order != b.order) return a.order > b.order;
        return a.identifier < b.identifier;
    });
    return effects;
}

void CIFilterFactory::advertiseNewFilterStackFor(const EffectSource* preset) {
    try {
        Value::Dictionary userInfo;
        if (preset) userInfo[kVideoPreviewFilterStackKey] = filterStackFor(*preset);
        platform::NotificationCenter::defaultCenter().post(kVideoPreviewFilterChanged, {}, std::move(userInfo));
    } catch (const platform::Exception& e) {
        logLine(kClassName, "Error during broadcast: %@", e.reason());
    }
}

Value::Dictionary& CIFilterFactory::filledInValuesForStack(Value::Dictionary& attributes) {
    for (auto& [key, value] : attributes)
        if (value.isURL()) value = Value(CIImage::imageWithContentsOfURL(value.urlValue()));
    return attributes;
}

bool CIFilterFactory::checkFilter(CIFilter& filter, const CIImage& image) {
    const double width = image.extent().size.width, height = image.extent().size.height;
    const auto scaled = [](float v, double size) { return static_cast<float>(v * size / kReferenceSize); };
    const Value attributes(filter.attributes());
    for (const auto& key : filter.inputKeys()) {
        if (key == kCIInputImageKey) continue;
        const std::string& cls = attributes[key][kCIAttributeClass].stringValue();
        if (cls == kCIAttributeClassImage && filter.valueForKey(key).isNull()) return false;
        // Only vectors that are places or distances in the picture scale; a colour-matrix row
        // or a plain vector of weights would be ruined by it.
        const std::string& type = attributes[key][kCIAttributeType].stringValue();
        const bool geometric = type == kCIAttributeTypePosition || type == kCIAttributeTypeOffset ||
                               type == kCIAttributeTypeRectangle || type == kCIAttributeTypePosition3;
        if (cls == kCIAttributeClassVector && geometric) {
            const CIVector v = filter.vectorValue(key);
            filter.setValueForKey(Value(CIVector::make(scaled(v.X(), width), scaled(v.Y(), height),
                                                       scaled(v.Z(), width), scaled(v.W(), height))),
                                  key);
        }
    }
    return true;
}

std::shared_ptr<CIFilter> CIFilterFactory::applyCropFilterTo(const CIFilter& filter, const CIImage& image) {
    auto crop = makeFilter("CICrop");
    crop->setValueForKey(Value(filter.outputImage()), kCIInputImageKey);
    crop->setValueForKey(Value(CIVector::make(0, 0, image.extent().size.width, image.extent().size.height)),
                         "inputRectangle");
    return crop;
}

std::shared_ptr<CIFilter> CIFilterFactory::aspectRatioFilter(const ImageRef& image, float aspectRatio, bool) {
    auto filter = makeFilter("CILanczosScaleTransform");
    filter->setValueForKey(Value(image), kCIInputImageKey);
    filter->setValueForKey(aspectRatio, "inputAspectRatio");
    return filter;
}

std::shared_ptr<CIFilter> CIFilterFactory::generateFromEffectStack(const ImageRef& image, Value& effectStack,
                                                                   double distanceScale) {
    if (!image) return nullptr;
    auto generator = makeFilter("CIConstantColorGenerator");
    generator->setValueForKey(
        Value(std::make_shared<CIColor>(backgroundColor(effectStack["videoBackgroundColorData"]))), "inputColor");
    const auto background = applyCropFilterTo(*generator, *image);

    std::shared_ptr<CIFilter> current;
    ImageRef previous;
    if (!effectStack["stack"].isArray()) return nullptr;
    auto& stack = effectStack.mutableDictionary()["stack"].mutableArray();
    if (stack.empty()) return nullptr;
    for (auto& entryValue : stack) {
        if (!entryValue.isDictionary()) continue;
        auto& entry = entryValue.mutableDictionary();
        const std::string name = Value(entry["effect"]).stringValue();
        auto& attributes = entry["attributes"].mutableDictionary();
        filledInValuesForStack(attributes);
        auto filter = makeFilter(name);
        if (!filter) {
            // Skipping the whole entry keeps the rest of the chain intact (a fade and blend of
            // nothing would paint the frame over).
            logLine(kClassName, "Unable to instantiate filter %@ with values %@", name,
                    Value(attributes).description());
            continue;
        }
        for (const auto& [key, value] : attributes) {
            try {
                filter->setValueForKey(value, key);
            } catch (const platform::Exception& e) {
                logMessage(kClassName, kLoggingDebug, "Ignored input %@ of %@: %@", key, name, e.reason());
            }
        }
        if (!checkFilter(*filter, *image)) {
            logMessage(kClassName, kLoggingDebug, "Skipped filter %@, it's not a complete setup", name);
            continue;
        }
        const std::string compositionName = Value(entry["compositionIdentifier"]).stringValue();
        const bool blends = !compositionName.empty() && makeFilter(compositionName) != nullptr;
        if (takesInput(*filter, kCIInputImageKey)) {
            filter->setValueForKey(Value(current ? current->outputImage() : image), kCIInputImageKey);
            current = distanceScale != 1.0 ? EffectStackScaling::drawnAtScale(filter, distanceScale) : filter;
        } else if (blends) {
            current = compositing(compositionName, previous ? previous : image, filter->outputImage());
        } else {
            current = filter;  // a generator without a blend stands alone, over the background
        }
        const double alpha = entry.contains("alpha") ? Value(entry["alpha"]).doubleValue() : 1.0;
        if (alpha != 1.0) {  // a fade to 1.0 is the identity: not worth a pass over every pixel
            auto fade = makeFilter("CIColorMatrix");
            fade->setValueForKey(Value(CIVector::make(0, 0, 0, static_cast<float>(alpha))), "inputAVector");
            fade->setValueForKey(Value(current->outputImage()), kCIInputImageKey);
            current = fade;
        }
        if (previous && blends) current = compositing(compositionName, previous, current->outputImage());
        previous = current->outputImage();
    }
    if (!current) return nullptr;
    auto over = makeFilter("CISourceOverCompositing");
    over->setValueForKey(Value(background->outputImage()), kCIInputBackgroundImageKey);
    over->setValueForKey(Value(current->outputImage()), kCIInputImageKey);
    return over;
}

bool filterHasAttribute(const CIFilter& filter, std::string_view key) {
    return filter.attributes().count(std::string(key)) > 0;
}

std::string filterIdentifier(const CIFilter& filter) {
    return Value(filter.attributes())[kCIAttributeFilterName].stringValue();
}

std::string filterDisplayName(const CIFilter& filter) {
    return Value(filter.attributes())[kCIAttributeFilterDisplayName].stringValue();
}
