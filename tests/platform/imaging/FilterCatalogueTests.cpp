// One table over every registered filter: its attribute dictionary is well formed, it sits in
// one of the effects menu's categories, and it renders a small input the same way whether the
// rows are computed in one band or in many (no filter reads pixels it is writing).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "ImagingFixtures.h"

using namespace imaging_fixtures;
using platform::Value;

namespace {

// The effects menu's categories, in its order.
const std::vector<std::string> kMenuCategories = {
    "CICategoryColorAdjustment",    "CICategoryColorEffect",        "CICategorySharpen",  "CICategoryBlur",
    "CICategoryHalftoneEffect",     "CICategoryDistortionEffect",   "CICategoryStylize",  "CICategoryTileEffect",
    "CICategoryGeometryAdjustment", "CICategoryCompositeOperation", "CICategoryGradient", "CICategoryGenerator"};

std::vector<std::string> allFilters() {
    registerBuiltinFilters();
    return FilterRegistry::shared().names();
}

class FilterCatalogueTests : public ::testing::TestWithParam<std::string> {};

void expectRange(const Value& input, const char* low, const char* high, double value, const std::string& where) {
    if (input.contains(low)) {
        EXPECT_LE(input[low].doubleValue(), value) << where << " " << low;
    }
    if (input.contains(high)) {
        EXPECT_GE(input[high].doubleValue(), value) << where << " " << high;
    }
}

TEST_P(FilterCatalogueTests, AttributesAreWellFormed) {
    const std::string& name = GetParam();
    const auto filter = CIFilter::filterWithName(name);
    ASSERT_TRUE(filter);
    const Value attributes(filter->attributes());
    EXPECT_EQ(attributes["CIAttributeFilterName"].stringValue(), name);
    EXPECT_FALSE(attributes["CIAttributeFilterDisplayName"].stringValue().empty());
    const auto& categories = attributes["CIAttributeFilterCategories"].arrayValue();
    ASSERT_FALSE(categories.empty());
    EXPECT_NE(std::find(kMenuCategories.begin(), kMenuCategories.end(), categories.front().stringValue()),
              kMenuCategories.end())
        << name << " is filed under " << categories.front().stringValue();
    EXPECT_NE(std::find(categories.begin(), categories.end(), Value("CICategoryBuiltIn")), categories.end());
    ASSERT_FALSE(filter->inputKeys().empty());
    for (const auto& key : filter->inputKeys()) {
        const std::string where = name + "." + key;
        EXPECT_EQ(key.rfind("input", 0), 0u) << where;
        const Value& input = attributes[key];
        ASSERT_TRUE(input.isDictionary()) << where;
        EXPECT_FALSE(input["CIAttributeDisplayName"].stringValue().empty()) << where;
        const std::string& cls = input["CIAttributeClass"].stringValue();
        if (cls == "NSNumber") {
            EXPECT_TRUE(input["CIAttributeType"].isString()) << where;
            ASSERT_TRUE(input["CIAttributeDefault"].isNumber()) << where;
            const double value = input["CIAttributeDefault"].doubleValue();
            expectRange(input, "CIAttributeMin", "CIAttributeMax", value, where);
            expectRange(input, "CIAttributeSliderMin", "CIAttributeSliderMax", value, where);
            EXPECT_TRUE(input.contains("CIAttributeSliderMin") && input.contains("CIAttributeSliderMax")) << where;
        } else if (cls == "CIVector") {
            EXPECT_TRUE(input["CIAttributeDefault"].objectAs<CIVector>()) << where;
        } else if (cls == "CIColor") {
            EXPECT_TRUE(input["CIAttributeDefault"].objectAs<CIColor>()) << where;
        } else {
            EXPECT_EQ(cls, "CIImage") << where;
            EXPECT_FALSE(input.contains("CIAttributeDefault")) << where;
        }
        EXPECT_EQ(filter->valueForKey(key), input["CIAttributeDefault"]) << where;
    }
}

ImageRef ramp() {
    std::vector<Float4> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pixels.push_back({static_cast<float>(x) / 8, static_cast<float>(y) / 8, static_cast<float>(x + y) / 16, 1});
    return imageFromPixels(8, 8, pixels);
}

TEST_P(FilterCatalogueTests, RendersTheSameInOneBandOrMany) {
    const auto filter = CIFilter::filterWithName(GetParam());
    const Value attributes(filter->attributes());
    for (const auto& key : filter->inputKeys())
        if (attributes[key]["CIAttributeClass"].stringValue() == "CIImage") filter->setValueForKey(Value(ramp()), key);
    // The default centres sit far beyond 8 x 8; bring them onto the image.
    if (attributes.contains("inputCenter")) filter->setValueForKey(Value(CIVector::make(4, 4)), "inputCenter");
    const ImageRef output = filter->outputImage();
    ASSERT_TRUE(output) << GetParam();
    const PixelRect rect{-2, -2, 12, 12};
    CIContext oneBand({.threadCount = 1});
    CIContext manyBands({.threadCount = 3, .bandRows = 1});
    const Tile a = oneBand.renderToTile(*output, rect), b = manyBands.renderToTile(*output, rect);
    for (int y = rect.y; y < rect.maxY(); ++y)
        for (int x = rect.x; x < rect.maxX(); ++x) {
            const Float4 p = a.at(x, y), q = b.at(x, y);
            ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) && std::isfinite(p.a))
                << GetParam() << " at " << x << "," << y;
            ASSERT_EQ(std::memcmp(&p, &q, sizeof p), 0) << GetParam() << " at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Every, FilterCatalogueTests, ::testing::ValuesIn(allFilters()),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

TEST(FilterCatalogueSizeTests, EveryMenuCategoryHasFilters) {
    const auto names = allFilters();
    EXPECT_GE(names.size(), 40u);
    std::map<std::string, int> byFirstCategory;
    for (const auto& name : names)
        ++byFirstCategory[CIFilter::filterWithName(name)
                              ->attributes()["CIAttributeFilterCategories"]
                              .arrayValue()
                              .front()
                              .stringValue()];
    for (const auto& category : kMenuCategories) EXPECT_GT(byFirstCategory[category], 0) << category;
}

}  // namespace
