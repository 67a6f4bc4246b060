#pragma once
// Whether an effect stack may be drawn on a frame already scaled down to the output size, and
// how its inputs follow the picture there. A stack qualifies when each of its effects gives,
// on the smaller frame, the smaller picture of what it gives on the large one: per-pixel
// filters (colour only: no vector, position or image input, each output pixel a function of the
// same input pixel's colour) that are affine in colour (scaling averages pixels, which only an
// affine map commutes with: a contrast, an exposure, a sepia tone; not a gamma or a posterize),
// the Gaussian blur (its radius a distance, scaled with the picture) and the vignette (its
// radius relative to the picture). Fades between effects are affine too; a blend with the
// picture before an effect is not. Any other effect keeps the whole stack at the source size.
//
// Class operations only, keeping no state: any thread.

#include <optional>
#include <string>

#include "foundation/Geometry.h"
#include "foundation/Value.h"
#include "imaging/CIFilter.h"

class EffectStackScaling {
public:
    EffectStackScaling() = delete;

    // YES when every entry of the stack qualifies (see above) and the stack starts with a
    // Gaussian blur (vignettes aside) of at least kSmallestBlur output pixels at `scale`: it
    // takes out the detail on which scaling first and scaling after differ (the two filters'
    // shapes, and the clipping of a colour step, which is why none may come before the blur).
    // NO for an empty or malformed stack.
    static bool scalesWithPicture(const platform::Value& effectStack, double scale);
    static constexpr double kSmallestBlur = 2.0;
    // YES when the stack has a Gaussian blur: its frames are then best scaled down without the
    // bicubic filter's overshoot, which the blur would otherwise spread as a bias.
    static bool blurs(const platform::Value& effectStack);
    // YES for a filter that works pixel by pixel on colour alone, affinely, with the given input values.
    static bool isPerPixel(const std::string& filterName, const platform::Value::Dictionary& attributes);
    // The one factor by which a source frame becomes the output frame, when the output is smaller
    // in both directions and scaled alike in both (to within 1 %); nothing otherwise.
    static std::optional<double> downscaleFactor(const platform::Size& source, const platform::Size& output);
    // Multiplies the filter's distance inputs by `factor`.
    static void scaleDistances(platform::imaging::CIFilter& filter, double factor);
    // The filter (its input image set) as it is drawn on a picture scaled by `scale`: the
    // Gaussian blur with its weights read at the larger picture's spacing (so the result matches
    // the larger picture blurred, then scaled), any other filter with its distances scaled.
    static std::shared_ptr<platform::imaging::CIFilter> drawnAtScale(
        std::shared_ptr<platform::imaging::CIFilter> filter, double scale);
};
