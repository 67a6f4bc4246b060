#include "DravelServer/Effects/EffectStackScaling.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "foundation/Exception.h"
#include "imaging/CIContext.h"
#include "imaging/CIImage.h"
#include "imaging/Kernels.h"
#include "imaging/filters/FilterSupport.h"

using platform::Value;
using namespace platform::imaging;

namespace {

constexpr int kProbeRows = 4;

// Effects beyond the per-pixel ones whose geometry is all in their distance inputs or relative
// to the picture's extent.
const std::set<std::string, std::less<>>& geometricEffects() {
    static const std::set<std::string, std::less<>> names{"CIGaussianBlur", "CIVignette"};
    return names;
}

std::shared_ptr<CIFilter> filterWith(const std::string& name, const Value::Dictionary& attributes) {
    registerBuiltinFilters();
    auto filter = CIFilter::filterWithName(name);
    if (!filter) return nullptr;
    for (const auto& [key, value] : attributes) {
        try {
            filter->setValueForKey(value, key);
        } catch (const platform::Exception&) {
            // The factory ignores such an input too.
        }
    }
    return filter;
}

// Only numbers that are not places or distances, and colours.
bool hasOnlyColourInputs(const CIFilter& filter) {
    const Value attributes(filter.attributes());
    for (const auto& key : filter.inputKeys()) {
        if (key == kCIInputImageKey) continue;
        const std::string& cls = attributes[key][kCIAttributeClass].stringValue();
        const std::string& type = attributes[key][kCIAttributeType].stringValue();
        if (cls == kCIAttributeClassColor) continue;
        if (cls != kCIAttributeClassNumber || type == kCIAttributeTypeDistance) return false;
    }
    return true;
}

// YES when the image is the probe reached through colour-only steps and crops of its extent.
bool reachesThroughColourSteps(const CIImage* image, const CIImage* probe) {
    while (image != probe) {
        const Kernel& kernel = image->kernel();
        if (image->inputs().size() != 1 || !(kernel.readsOnlyColour() || kernel.passesInputThrough()) ||
            image->extent() != probe->extent())
            return false;
        image = image->inputs()[0].get();
    }
    return true;
}

// YES when the filter maps the mean of two colours to the mean of their images (an affine map
// of colour, such as a colour matrix, a contrast or an exposure): it then commutes with scaling,
// which takes weighted means of pixels. Probed on colours inside the range, away from clamps.
bool isAffineInColour(const CIFilter& filter) {
    const ImageRef output = filter.outputImage();
    if (!output) return false;
    CIContext context({.threadCount = 1});
    const Tile out = context.renderToTile(*output, PixelRect{0, 0, 3, kProbeRows});
    for (int y = 0; y < kProbeRows; ++y) {
        const Float4* p = out.row(y);
        const Float4 mean = (p[0] + p[1]) * 0.5f;
        const Float4 difference = p[2] - mean;
        if (std::max({std::abs(difference.r), std::abs(difference.g), std::abs(difference.b), std::abs(difference.a)}) >
            1e-4f)
            return false;
    }
    return true;
}

bool entryScales(const Value& entry) {
    if (!entry.isDictionary()) return false;
    // A blend of an effect's result with the picture before it multiplies detail the scaling
    // would have averaged first.
    if (!entry["compositionIdentifier"].stringValue().empty()) return false;
    const std::string name = entry["effect"].stringValue();
    const Value::Dictionary attributes =
        entry["attributes"].isDictionary() ? entry["attributes"].dictionaryValue() : Value::Dictionary{};
    for (const auto& [key, value] : attributes)
        if (value.isURL() || value.objectAs<CIImage>()) return false;  // a picture of fixed size
    if (!geometricEffects().contains(name) && !EffectStackScaling::isPerPixel(name, attributes)) return false;
    // A blend of the effect's result with the picture before it is per-pixel whatever its mode.
    return true;
}

}  // namespace

bool EffectStackScaling::isPerPixel(const std::string& filterName, const Value::Dictionary& attributes) {
    const auto filter = filterWith(filterName, attributes);
    if (!filter || !hasOnlyColourInputs(*filter)) return false;
    const auto keys = filter->inputKeys();
    if (std::find(keys.begin(), keys.end(), kCIInputImageKey) == keys.end()) return false;  // a generator
    // Rows of two colours and their mean, in the middle of the range.
    const ImageRef probe = generate(platform::Rect(0, 0, 3, kProbeRows), [](float x, float y) {
        const float k = (y - 0.5f) / kProbeRows;
        const Float4 a{0.30f + 0.2f * k, 0.55f - 0.2f * k, 0.40f, 1}, b{0.62f, 0.35f + 0.1f * k, 0.58f - 0.15f * k, 1};
        return x < 1 ? a : x < 2 ? b : (a + b) * 0.5f;
    });
    filter->setValueForKey(Value(probe), kCIInputImageKey);
    const ImageRef output = filter->outputImage();
    return output && reachesThroughColourSteps(output.get(), probe.get()) && isAffineInColour(*filter);
}

bool EffectStackScaling::scalesWithPicture(const Value& effectStack, double scale) {
    if (!effectStack.isDictionary() || !effectStack["stack"].isArray()) return false;
    const Value::Array& stack = effectStack["stack"].arrayValue();
    if (stack.empty() || !std::all_of(stack.begin(), stack.end(), entryScales)) return false;
    for (const Value& entry : stack) {
        const std::string name = entry["effect"].stringValue();
        if (name == "CIVignette") continue;
        if (name != "CIGaussianBlur") return false;  // a per-pixel step before the blur, or none
        const auto blur = filterWith(
            name, entry["attributes"].isDictionary() ? entry["attributes"].dictionaryValue() : Value::Dictionary{});
        return blur && blur->scalarValue("inputRadius") * scale >= kSmallestBlur;
    }
    return false;
}

bool EffectStackScaling::blurs(const Value& effectStack) {
    if (!effectStack.isDictionary() || !effectStack["stack"].isArray()) return false;
    const Value::Array& stack = effectStack["stack"].arrayValue();
    return std::any_of(stack.begin(), stack.end(),
                       [](const Value& entry) { return entry["effect"].stringValue() == "CIGaussianBlur"; });
}

std::optional<double> EffectStackScaling::downscaleFactor(const platform::Size& source, const platform::Size& output) {
    if (!(source.width > 0 && source.height > 0 && output.width > 0 && output.height > 0)) return std::nullopt;
    const double sx = static_cast<double>(output.width) / source.width;
    const double sy = static_cast<double>(output.height) / source.height;
    if (sx >= 1 || sy >= 1 || std::abs(sx - sy) > 0.01 * std::max(sx, sy)) return std::nullopt;
    return std::sqrt(sx * sy);
}

void EffectStackScaling::scaleDistances(CIFilter& filter, double factor) {
    const Value attributes(filter.attributes());
    for (const auto& key : filter.inputKeys())
        if (attributes[key][kCIAttributeClass].stringValue() == kCIAttributeClassNumber &&
            attributes[key][kCIAttributeType].stringValue() == kCIAttributeTypeDistance)
            filter.setValueForKey(Value(filter.scalarValue(key) * factor), key);
}

std::shared_ptr<CIFilter> EffectStackScaling::drawnAtScale(std::shared_ptr<CIFilter> filter, double scale) {
    if (filter->name() != "CIGaussianBlur") {
        scaleDistances(*filter, scale);
        return filter;
    }
    const ImageRef input = filter->imageValue(kCIInputImageKey);
    if (!input) return filter;
    const ImageRef blurred = filter_support::gaussianBlurAtScale(input, filter->scalarValue("inputRadius"), scale);
    // A crop to the blurred picture's own extent hands it on as a filter's output unchanged.
    auto crop = filterWith("CICrop", {});
    crop->setValueForKey(Value(blurred), kCIInputImageKey);
    const platform::Rect& e = blurred->extent();
    crop->setValueForKey(Value(CIVector::make(e.minX(), e.minY(), e.size.width, e.size.height)), "inputRectangle");
    return crop;
}
