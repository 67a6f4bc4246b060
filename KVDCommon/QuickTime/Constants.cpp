#include "QuickTime/Constants.h"

#include "foundation/Bundle.h"
#include "foundation/Exception.h"

namespace {

struct QualityRow {
    std::int32_t quality;
    const char* label;
};

constexpr QualityRow kQualities[Constants::kCodecQualityCount] = {
    {0, "Min"}, {256, "Low"}, {512, "Normal"}, {768, "High"}, {1024, "Lossless"}, {1023, "Max"},
};

std::string localized(const char* label) {
    return platform::Bundle::mainBundle().localizedString(label, label);
}

}  // namespace

namespace Constants {

std::int32_t toCodecQuality(int index) {
    if (index < 0 || index >= kCodecQualityCount)
        platform::Exception::raise("InvalidArgument", "Codec quality value %d must be between 0 and %d", index,
                                   kCodecQualityCount - 1);
    return kQualities[index].quality;
}

std::string videoQualityForCodecQ(std::int32_t quality) {
    for (const auto& row : kQualities)
        if (row.quality == quality) return localized(row.label);
    return localized("Unknown");
}

std::string videoQualityLabel(int index) {
    return videoQualityForCodecQ(toCodecQuality(index));
}

}  // namespace Constants
