// Composite operations: "inputImage" (the source) over or with "inputBackgroundImage".

#include "imaging/filters/BuiltinFilters.h"
#include "imaging/filters/FilterSupport.h"

namespace platform::imaging {

using namespace filter_support;

void registerCompositeFilters(FilterRegistry& registry) {
    registry.add({"CISourceOverCompositing",
                  "Source Over",
                  categories({kCICategoryCompositeOperation, kCICategoryVideo, kCICategoryStillImage,
                              kCICategoryHighDynamicRange}),
                  {imageInput(), imageInput(kCIInputBackgroundImageKey, "Background Image")},
                  [](const CIFilter& f) -> ImageRef {
                      const auto source = f.imageValue(kCIInputImageKey);
                      const auto background = f.imageValue(kCIInputBackgroundImageKey);
                      if (!source || !background) return nullptr;
                      return combinePixels(source, background, uniteExtents(source->extent(), background->extent()),
                                           [](const Float4& s, const Float4& d) { return sourceOver(s, d); });
                  }});
}

}  // namespace platform::imaging
