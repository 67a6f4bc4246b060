// Generators: infinite images with no image input.

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;

void registerGeneratorFilters(FilterRegistry& registry) {
    registry.add({"CIConstantColorGenerator",
                  "Constant Color",
                  categories({kCICategoryGenerator, kCICategoryVideo, kCICategoryStillImage}),
                  {colorInput("inputColor", "Color", CIColor::make(1, 0, 0, 1))},
                  [](const CIFilter& f) { return CIImage::imageWithColor(f.colorValue("inputColor")); }});
}

}  // namespace platform::imaging
