#pragma once
// The effect stack and the per-frame filter chain. A preset's enabled effects become one plain,
// archivable dictionary (the effect stack: "stack" and "videoBackgroundColorData"), which
// travels with each job; for every frame the dictionary becomes a fresh chain of filters over
// that frame's image. Vector inputs are stored in a 300 x 300 reference space and scaled to the
// frame when a chain is built.
//
// Class operations only, keeping no state: any thread. Filling in image inputs replaces URL
// values in the stack's own dictionaries, so a stack is used by one thread at a time.

#include <memory>
#include <vector>

#include "DravelServer/Effects/EffectSource.h"
#include "foundation/Value.h"
#include "imaging/CIFilter.h"

namespace platform {
class UserDefaults;
}

// The local notification posted when a preset's effects change; value equal to its name.
inline constexpr const char* kVideoPreviewFilterChanged = "kVideoPreviewFilterChanged";
// The userInfo key under which that notification carries the effect stack.
inline constexpr const char* kVideoPreviewFilterStackKey = "stack";

class CIFilterFactory {
public:
    static constexpr const char* kClassName = "CIFilterFactory";
    static constexpr float kReferenceSize = 300;

    CIFilterFactory() = delete;

    // The effect-stack dictionary of the preset's enabled effects; {} when the user default
    // `previewFilterEffects` is present and NO.
    static platform::Value filterStackFor(const EffectSource& preset, const platform::UserDefaults& defaults);
    static platform::Value filterStackFor(const EffectSource& preset);  // standard user defaults
    // The preset's effects by "order" descending, then by identifier ascending.
    static std::vector<EffectDescription> orderedEffectStack(const EffectSource& preset);
    // Posts kVideoPreviewFilterChanged with the preset's stack in userInfo ("stack"), or with no
    // userInfo for no preset; a platform exception is logged as "Error during broadcast: %@".
    static void advertiseNewFilterStackFor(const EffectSource* preset);

    // The last filter of the chain for one image (its "outputImage" is the result), or nullptr
    // for no image, an empty stack, or a stack whose every entry was skipped (a filter that
    // cannot be made or is incomplete is logged and its whole entry left out). An entry without
    // "alpha" is drawn at 1.0; one without a compositing filter adds no blend step. URL values
    // of the stack are replaced by loaded images (local files only, size-capped).
    // `distanceScale` multiplies every distance input (a blur's radius): a stack drawn on a frame
    // already scaled to the output size (see EffectStackScaling) passes that scale.
    static std::shared_ptr<platform::imaging::CIFilter> generateFromEffectStack(
        const platform::imaging::ImageRef& image, platform::Value& effectStack, double distanceScale = 1.0);
    // Replaces every URL value by the image read from it (local files only), in place.
    static platform::Value::Dictionary& filledInValuesForStack(platform::Value::Dictionary& attributes);
    // NO when an image input other than "inputImage" has no value; scales vector inputs of
    // position, offset and rectangle type from the reference space to the image.
    static bool checkFilter(platform::imaging::CIFilter& filter, const platform::imaging::CIImage& image);
    // A "CICrop" of the filter's output to (0, 0, image width, image height).
    static std::shared_ptr<platform::imaging::CIFilter> applyCropFilterTo(const platform::imaging::CIFilter& filter,
                                                                          const platform::imaging::CIImage& image);
    // A "CILanczosScaleTransform" stretching the image's width by the ratio (scale stays 1.0).
    static std::shared_ptr<platform::imaging::CIFilter> aspectRatioFilter(const platform::imaging::ImageRef& image,
                                                                          float aspectRatio, bool scale);
};

// CIFilter(DravelAdditions).
bool filterHasAttribute(const platform::imaging::CIFilter& filter, std::string_view key);
std::string filterIdentifier(const platform::imaging::CIFilter& filter);
std::string filterDisplayName(const platform::imaging::CIFilter& filter);
