#include "imaging/filters/BuiltinFilters.h"

namespace platform::imaging {

std::vector<FilterFamilyRegistration> builtinFilterFamilies() {
    return {
        registerGeometryFilters,
        registerGeneratorFilters,
        registerColorAdjustmentFilters,
        registerColorEffectFilters,
        registerCompositeFilters,
        registerBlurFilters,
        registerColorAdjustmentMoreFilters,
        registerColorEffectMoreFilters,
        registerBlurMoreFilters,
        registerSharpenFilters,
        registerHalftoneFilters,
        registerDistortionFilters,
        registerStylizeFilters,
        registerTileFilters,
        registerGeometryAdjustmentFilters,
        registerBlendFilters,
        registerGradientFilters,
        registerPatternGeneratorFilters,
    };
}

}  // namespace platform::imaging
