#include "DravelServer/Effects/CIFilterFactory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "imaging/CIContext.h"
#include "imaging/PixelBuffer.h"

using namespace platform::imaging;
using platform::Value;

namespace {

class FakePreset final : public EffectSource {
public:
    std::vector<EffectDescription> effects;
    std::vector<EffectDescription> effectsAsSet() const override { return effects; }
};

EffectDescription effect(std::string identifier, long order, Value::Dictionary attributes = {},
                         std::optional<double> alpha = 1.0, std::string composition = "") {
    EffectDescription e;
    e.identifier = std::move(identifier);
    e.order = order;
    e.effectAttributes = std::move(attributes);
    e.alpha = alpha;
    e.compositionIdentifier = std::move(composition);
    return e;
}

class CIFilterFactoryTests : public ::testing::Test {
protected:
    void SetUp() override {
        registerBuiltinFilters();
        folder_ = std::filesystem::temp_directory_path() /
                  ("h11-effects-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        defaults_ = std::make_unique<platform::UserDefaults>((folder_ / "defaults.plist").string());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A 4 x 4 opaque frame of one colour, rendered through the stack into a new buffer.
    static PixelBuffer renderFrame(Value& stack, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        auto frame = std::make_shared<PixelBuffer>(PixelFormat::ARGB32, 4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                auto* p = frame->planeData() + frame->bytesPerRow() * static_cast<std::size_t>(y) +
                          4 * static_cast<std::size_t>(x);
                p[1] = red;
                p[2] = green;
                p[3] = blue;
            }
        PixelBuffer out(PixelFormat::ARGB32, 4, 4);
        const auto chain = CIFilterFactory::generateFromEffectStack(CIImage::imageWithPixelBuffer(frame), stack);
        EXPECT_TRUE(chain);
        if (chain) CIContext({.threadCount = 1}).render(*chain->outputImage(), out, platform::Rect(0, 0, 4, 4));
        return out;
    }

    std::filesystem::path folder_;
    std::unique_ptr<platform::UserDefaults> defaults_;
};

}  // namespace

TEST_F(CIFilterFactoryTests, StackListsEnabledEffectsByOrderThenIdentifier) {
    FakePreset preset;
    preset.effects = {effect("CIGaussianBlur", 1), effect("CIVignette", 3), effect("CIColorControls", 2),
                      effect("CIColorMatrix", 2)};
    auto disabled = effect("CICrop", 5);
    disabled.enabled = false;
    preset.effects.push_back(disabled);
    const Value stack = CIFilterFactory::filterStackFor(preset, *defaults_);
    std::vector<std::string> names;
    for (const auto& entry : stack["stack"].arrayValue()) names.push_back(entry["effect"].stringValue());
    EXPECT_EQ(names, (std::vector<std::string>{"CIVignette", "CIColorControls", "CIColorMatrix", "CIGaussianBlur"}));
    const Value& first = stack["stack"].arrayValue().front();
    for (const char* key : {"effect", "alpha", "compositionIdentifier", "attributes"})
        EXPECT_TRUE(first.contains(key)) << key;
}

TEST_F(CIFilterFactoryTests, PreviewFilterEffectsOffGivesAnEmptyStackAndNoChain) {
    FakePreset preset;
    preset.effects = {effect("CIGaussianBlur", 1)};
    defaults_->setObject(false, "previewFilterEffects");
    Value stack = CIFilterFactory::filterStackFor(preset, *defaults_);
    EXPECT_TRUE(stack.dictionaryValue().empty());
    EXPECT_FALSE(CIFilterFactory::generateFromEffectStack(
        CIImage::imageWithColor(CIColor(1, 0, 0, 1))->imageByCroppingToRect(platform::Rect(0, 0, 4, 4)), stack));
    defaults_->setObject(true, "previewFilterEffects");
    EXPECT_EQ(CIFilterFactory::filterStackFor(preset, *defaults_)["stack"].arrayValue().size(), 1u);
}

TEST_F(CIFilterFactoryTests, VectorInputsScaleFromTheReferenceSpace) {
    auto crop = CIFilter::filterWithName("CICrop");
    ASSERT_TRUE(crop);
    crop->setValueForKey(Value(CIVector::make(150, 150, 300, 300)), "inputRectangle");
    const auto image =
        CIImage::imageWithColor(CIColor(0, 0, 0, 1))->imageByCroppingToRect(platform::Rect(0, 0, 640, 480));
    EXPECT_TRUE(CIFilterFactory::checkFilter(*crop, *image));
    EXPECT_EQ(crop->vectorValue("inputRectangle").stringRepresentation(), "[320 240 640 480]");
    auto over = CIFilter::filterWithName("CISourceOverCompositing");
    EXPECT_FALSE(CIFilterFactory::checkFilter(*over, *image));  // no background image
}

TEST_F(CIFilterFactoryTests, HalfAlphaEffectStandsOnTheBackgroundAndIncompleteEntriesAreSkipped) {
    FakePreset preset;
    preset.effects = {effect("CIColorControls", 3, {}, 0.5), effect("CINoSuchFilter", 2),
                      effect("CISourceOverCompositing", 1)};  // no background: incomplete
    Value stack = CIFilterFactory::filterStackFor(preset, *defaults_);
    const PixelBuffer out = renderFrame(stack, 200, 0, 0);
    EXPECT_EQ(out.argbAt(1, 2), 0xFF640000u);  // 200 * 0.5 over black
}

TEST_F(CIFilterFactoryTests, MissingAlphaMeansOpaqueAndTheBackgroundColourIsUsed) {
    Value::Dictionary entry{{"effect", "CIColorMatrix"},
                            {"compositionIdentifier", ""},
                            {"attributes", Value::Dictionary{{"inputAVector", Value(CIVector::make(0, 0, 0, 0.25f))}}}};
    const auto blue = platform::KeyedArchiver::archivedDataWithRootObject(
        Value(std::make_shared<platform::ArchivedColor>(0, 0, 1, 1)));
    Value stack(Value::Dictionary{{"stack", Value::Array{Value(entry)}}, {"videoBackgroundColorData", Value(blue)}});
    const PixelBuffer out = renderFrame(stack, 200, 0, 0);
    // The matrix leaves a quarter of the frame: 0.25 * red over the blue background.
    EXPECT_EQ(out.argbAt(0, 0), 0xFF3200BFu);  // 50, 0, 255 * 0.75 = 191.25
}

TEST_F(CIFilterFactoryTests, AnArchivedStackRebuildsTheSameFrame) {
    registerBuiltinFilters();
    FakePreset preset;
    preset.effects = {
        effect("CIGaussianBlur", 2, {{"inputRadius", 1.0}}),
        effect("CIVignette", 1, {{"inputIntensity", 0.8}, {"inputRadius", 1.0}}, 0.75, "CISourceOverCompositing"),
        effect("CICrop", 0, {{"inputRectangle", Value(CIVector::make(0, 0, 150, 300))}}, 1.0,
               "CISourceOverCompositing")};
    defaults_->setObject(platform::KeyedArchiver::archivedDataWithRootObject(
                             Value(std::make_shared<platform::ArchivedColor>(0.2f, 0.4f, 0.6f, 1))),
                         "videoBackgroundColor");
    Value stack = CIFilterFactory::filterStackFor(preset, *defaults_);
    const auto archive = platform::KeyedArchiver::archivedDataWithRootObject(stack);
    Value rebuilt = platform::KeyedUnarchiver::unarchiveRootObject(archive, {"CIVector", "CIColor"});
    const PixelBuffer a = renderFrame(stack, 10, 200, 90);
    const PixelBuffer b = renderFrame(rebuilt, 10, 200, 90);
    bool differs = false;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(a.argbAt(x, y), b.argbAt(x, y)) << x << "," << y;
            differs = differs || a.argbAt(x, y) != 0xFF0AC85Au;
        }
    EXPECT_TRUE(differs);  // the effects did change the frame
}

TEST_F(CIFilterFactoryTests, ImageInputsReadLocalFilesOnly) {
    Value::Dictionary attributes{{"inputBackgroundImage", Value(platform::URL{"", "http://example.com/a.png"})}};
    EXPECT_THROW(CIFilterFactory::filledInValuesForStack(attributes), platform::Exception);
    attributes = {{"inputBackgroundImage", Value(platform::URL::fileURL((folder_ / "missing.png").string()))}};
    EXPECT_THROW(CIFilterFactory::filledInValuesForStack(attributes), platform::Exception);
}

TEST_F(CIFilterFactoryTests, AspectRatioStretchesTheWidth) {
    const auto image =
        CIImage::imageWithColor(CIColor(1, 1, 1, 1))->imageByCroppingToRect(platform::Rect(0, 0, 720, 480));
    const auto filter = CIFilterFactory::aspectRatioFilter(image, 1.333f, false);
    EXPECT_NEAR(filter->outputImage()->extent().size.width, 960, 0.5);
    EXPECT_EQ(filter->outputImage()->extent().size.height, 480);
}

TEST_F(CIFilterFactoryTests, AdvertisingPostsTheStack) {
    std::vector<platform::Notification> seen;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token =
        center.addObserver("kVideoPreviewFilterChanged", [&](const platform::Notification& n) { seen.push_back(n); });
    FakePreset preset;
    preset.effects = {effect("CIVignette", 1)};
    CIFilterFactory::advertiseNewFilterStackFor(&preset);
    CIFilterFactory::advertiseNewFilterStackFor(nullptr);
    center.removeObserver(token);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Value(seen[0].userInfo)["stack"]["stack"].arrayValue().size(), 1u);
    EXPECT_TRUE(seen[1].userInfo.empty());
}
