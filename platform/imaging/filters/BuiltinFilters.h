#pragma once
// The filter families, one registration function per file of filters/. To add a family, write
// its file, declare its function here and list it in builtinFilterFamilies() (BuiltinFilters.cpp).

#include <vector>

namespace platform::imaging {

class FilterRegistry;
using FilterFamilyRegistration = void (*)(FilterRegistry&);

void registerGeometryFilters(FilterRegistry& registry);         // CICrop, CILanczosScaleTransform, ...
void registerGeneratorFilters(FilterRegistry& registry);        // CIConstantColorGenerator, ...
void registerColorAdjustmentFilters(FilterRegistry& registry);  // CIColorMatrix, CIColorControls, ...
void registerColorEffectFilters(FilterRegistry& registry);      // CIVignette, ...
void registerCompositeFilters(FilterRegistry& registry);        // CISourceOverCompositing, ...
void registerBlurFilters(FilterRegistry& registry);             // CIGaussianBlur, ...

std::vector<FilterFamilyRegistration> builtinFilterFamilies();

}  // namespace platform::imaging
