#include "imaging/CIFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "ImagingFixtures.h"
#include "foundation/Exception.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

using namespace imaging_fixtures;
using platform::Value;

TEST(CIFilterTests, AttributesUseThePlatformsKeysAndTexts) {
    const auto filter = makeFilter("CIGaussianBlur");
    const Value attributes(filter->attributes());
    EXPECT_EQ(attributes["CIAttributeFilterName"].stringValue(), "CIGaussianBlur");
    EXPECT_EQ(attributes["CIAttributeFilterDisplayName"].stringValue(), "Gaussian Blur");
    EXPECT_EQ(attributes["CIAttributeFilterCategories"].arrayValue().front().stringValue(), "CICategoryBlur");
    const Value& radius = attributes["inputRadius"];
    EXPECT_EQ(radius["CIAttributeClass"].stringValue(), "NSNumber");
    EXPECT_EQ(radius["CIAttributeType"].stringValue(), "CIAttributeTypeDistance");
    EXPECT_EQ(radius["CIAttributeDisplayName"].stringValue(), "Radius");
    EXPECT_EQ(radius["CIAttributeDefault"].doubleValue(), 10);
    EXPECT_EQ(radius["CIAttributeSliderMin"].doubleValue(), 0);
    EXPECT_EQ(radius["CIAttributeSliderMax"].doubleValue(), 100);
    EXPECT_EQ(radius["CIAttributeMin"].doubleValue(), 0);
    EXPECT_EQ(attributes["inputImage"]["CIAttributeClass"].stringValue(), "CIImage");
    EXPECT_EQ(filter->inputKeys(), (std::vector<std::string>{"inputImage", "inputRadius"}));
    EXPECT_EQ(filter->outputKeys(), (std::vector<std::string>{"outputImage"}));
}

TEST(CIFilterTests, ValuesStartAtTheirDefaultsAndUnknownKeysRaise) {
    const auto filter = makeFilter("CIColorControls");
    EXPECT_EQ(filter->valueForKey("inputSaturation").doubleValue(), 1);
    EXPECT_TRUE(filter->valueForKey("inputImage").isNull());
    EXPECT_FALSE(filter->outputImage());  // no image, no output
    filter->setValueForKey(0.5, "inputSaturation");
    EXPECT_EQ(filter->valueForKey("inputSaturation").doubleValue(), 0.5);
    filter->setDefaults();
    EXPECT_EQ(filter->valueForKey("inputSaturation").doubleValue(), 1);
    try {
        filter->setValueForKey(1, "inputNoSuchKey");
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NSUnknownKeyException");
    }
    EXPECT_THROW(filter->valueForKey("inputNoSuchKey"), platform::Exception);
    EXPECT_FALSE(CIFilter::filterWithName("CINoSuchFilter"));
}

TEST(CIFilterTests, NamesByCategory) {
    registerBuiltinFilters();
    const auto composites = CIFilter::filterNamesInCategories({"CICategoryCompositeOperation"});
    EXPECT_NE(std::find(composites.begin(), composites.end(), "CISourceOverCompositing"), composites.end());
    EXPECT_EQ(std::find(composites.begin(), composites.end(), "CIGaussianBlur"), composites.end());
    EXPECT_EQ(CIFilter::filterNamesInCategories({}).size(), FilterRegistry::shared().names().size());
}

// The catalogue's filter test: an input passes when its class is one the effect editors know
// (and, for numbers, its type is scalar, distance or angle, which this engine requires of its
// own filters so that every one can be edited). Every registered filter must be in this table.
TEST(CIFilterTests, EveryFilterPassesTheCatalogueTest) {
    registerBuiltinFilters();
    InputDescriptor transform;
    transform.key = "inputTransform";
    transform.attributeClass = "NSAffineTransform";
    transform.displayName = "Transform";
    FilterRegistry::shared().add({"TestAffineTransformFilter",
                                  "Affine",
                                  {"CICategoryGeometryAdjustment"},
                                  {imageInput(), transform},
                                  [](const CIFilter&) { return ImageRef(); }});
    const std::map<std::string, bool> expected = {
        {"CIAdditionCompositing", true},
        {"CIBloom", true},
        {"CIBoxBlur", true},
        {"CIBumpDistortion", true},
        {"CICheckerboardGenerator", true},
        {"CICircleSplashDistortion", true},
        {"CICircularScreen", true},
        {"CIColorBurnBlendMode", true},
        {"CIColorClamp", true},
        {"CIColorControls", true},
        {"CIColorDodgeBlendMode", true},
        {"CIColorInvert", true},
        {"CIColorMatrix", true},
        {"CIColorMonochrome", true},
        {"CIColorPosterize", true},
        {"CIConstantColorGenerator", true},
        {"CICrop", true},
        {"CICrystallize", true},
        {"CIDarkenBlendMode", true},
        {"CIDifferenceBlendMode", true},
        {"CIDotScreen", true},
        {"CIEdges", true},
        {"CIExclusionBlendMode", true},
        {"CIExposureAdjust", true},
        {"CIFalseColor", true},
        {"CIFourfoldReflectedTile", true},
        {"CIGammaAdjust", true},
        {"CIGaussianBlur", true},
        {"CIGloom", true},
        {"CIHardLightBlendMode", true},
        {"CIHueAdjust", true},
        {"CIKaleidoscope", true},
        {"CILanczosScaleTransform", true},
        {"CILightenBlendMode", true},
        {"CILineScreen", true},
        {"CILinearGradient", true},
        {"CILinearToSRGBToneCurve", true},
        {"CIMaximumComponent", true},
        {"CIMaximumCompositing", true},
        {"CIMinimumComponent", true},
        {"CIMinimumCompositing", true},
        {"CIMotionBlur", true},
        {"CIMultiplyBlendMode", true},
        {"CIMultiplyCompositing", true},
        {"CIOverlayBlendMode", true},
        {"CIPinchDistortion", true},
        {"CIPixellate", true},
        {"CIRadialGradient", true},
        {"CISRGBToneCurveToLinear", true},
        {"CIScreenBlendMode", true},
        {"CISepiaTone", true},
        {"CISharpenLuminance", true},
        {"CISmoothLinearGradient", true},
        {"CISoftLightBlendMode", true},
        {"CISourceAtopCompositing", true},
        {"CISourceInCompositing", true},
        {"CISourceOutCompositing", true},
        {"CISourceOverCompositing", true},
        {"CIStraightenFilter", true},
        {"CIStripesGenerator", true},
        {"CITwirlDistortion", true},
        {"CIUnsharpMask", true},
        {"CIVibrance", true},
        {"CIVignette", true},
        {"CIWhitePointAdjust", true},
        {"CIZoomBlur", true},
        {"TestAffineTransformFilter", false},  // registered above: an input no editor handles
    };
    const std::set<std::string> editable = {"CIColor", "CIImage", "CIVector"};
    const std::set<std::string> sliders = {"CIAttributeTypeScalar", "CIAttributeTypeDistance", "CIAttributeTypeAngle"};
    // The effects menu's categories, in its order; every one must offer at least one filter.
    const std::vector<std::string> menu = {
        "CICategoryColorAdjustment",    "CICategoryColorEffect",        "CICategorySharpen",  "CICategoryBlur",
        "CICategoryHalftoneEffect",     "CICategoryDistortionEffect",   "CICategoryStylize",  "CICategoryTileEffect",
        "CICategoryGeometryAdjustment", "CICategoryCompositeOperation", "CICategoryGradient", "CICategoryGenerator"};
    std::set<std::string> offered;
    for (const auto& name : FilterRegistry::shared().names()) {
        const auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << name << " is missing from the table";
        const auto filter = CIFilter::filterWithName(name);
        const Value attributes(filter->attributes());
        bool passes = true;
        for (const auto& key : filter->inputKeys()) {
            const Value& input = attributes[key];
            const std::string& cls = input["CIAttributeClass"].stringValue();
            passes = passes && (editable.count(cls) ||
                                (cls == "NSNumber" && sliders.count(input["CIAttributeType"].stringValue())));
        }
        EXPECT_EQ(passes, it->second) << name;
        const std::string& first = attributes["CIAttributeFilterCategories"].arrayValue().front().stringValue();
        if (passes && std::find(menu.begin(), menu.end(), first) != menu.end()) offered.insert(first);
    }
    for (const auto& category : menu) EXPECT_TRUE(offered.count(category)) << category << " offers no filter";
}

TEST(CIFilterTests, VectorsAndColoursSurviveAnArchive) {
    registerBuiltinFilters();
    Value::Dictionary d{{"v", Value(CIVector::make(150, 150, 300, 300))},
                        {"c", Value(CIColor::make(1, 0.5f, 0, 0.25f))}};
    const auto data = platform::KeyedArchiver::archivedDataWithRootObject(Value(d));
    const Value back = platform::KeyedUnarchiver::unarchiveRootObject(data, {"CIVector", "CIColor"});
    const auto vector = back["v"].objectAs<CIVector>();
    const auto colour = back["c"].objectAs<CIColor>();
    ASSERT_TRUE(vector && colour);
    EXPECT_EQ(vector->stringRepresentation(), "[150 150 300 300]");
    EXPECT_EQ(colour->stringRepresentation(), "1 0.5 0 0.25");
    EXPECT_THROW(CIVector::fromString("[1 2"), platform::Exception);
    EXPECT_THROW(CIVector::fromString("[1 2 3 4 5]"), platform::Exception);
    EXPECT_THROW(CIColor::fromString("1 nan 0"), platform::Exception);
}
