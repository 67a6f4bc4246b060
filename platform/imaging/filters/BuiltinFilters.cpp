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
    };
}

}  // namespace platform::imaging
