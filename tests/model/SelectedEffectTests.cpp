/*
 * Checks the effects of a compression preset from the stored object to the converted picture. The
 * fixture gives each test a fresh preset, and addEffect joins effects to it. The early tests cover
 * numbering, filter defaults, stored values and the notice sent on a change. The last one follows
 * the whole path: the preset's effects become a filter stack value, which goes into the export
 * parameters, through the recompressor and into decoded pixels.
 */
#include "SelectedEffect.h"

#include <gtest/gtest.h>

#include "../platform/media/MovieFixtures.h"
#include "CompressionPreset.h"
#include "DravelServer/Effects/CIFilterFactory.h"
#include "DravelServer/Engine/ICMRecompressor.h"
#include "ModelTestSupport.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/MainThread.h"
#include "imaging/CIVector.h"
#include "media/EditedMovie.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"

using platform::Value;

namespace {

class SelectedEffectTest : public ModelFixture {
protected:
    // The base SetUp runs first because openContext and folder_ come from it. Calling openContext
    // again reads the same store into a new context, as the save test does.
    void SetUp() override {
        ModelFixture::SetUp();
        context_ = openContext();
        preset_ = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    }
    // The preset is set last because joining it gives the effect its order, counting from 0 in a
    // fresh preset. Tests that need another order set it afterwards.
    std::shared_ptr<SelectedEffect> addEffect(const std::string& identifier, bool enabled = true) {
        auto effect = context_->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
        effect->setIdentifier(identifier);
        effect->setEnabled(enabled);
        effect->setPreset(preset_);
        return effect;
    }
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    CompressionPreset::Ref preset_;
};

TEST_F(SelectedEffectTest, ANewEffectIsOpaqueBlendsOverAndComesAfterThePresetsEffects) {
    const auto first = addEffect("CIGaussianBlur");
    const auto second = addEffect("CIColorInvert");
    // Added from the preset's end of the pair.
    auto third = context_->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
    third->setIdentifier("CIVignette");
    // Linking from this side must number the effect just as setPreset does, so both ways share one
    // sequence.
    preset_->addToMany("effects", third);
    for (const auto& effect : {first, second, third}) {
        EXPECT_EQ(effect->alpha(), 1.0);
        EXPECT_EQ(effect->compositionIdentifier(), "CISourceOverCompositing");
    }
    EXPECT_EQ(first->order(), 0);
    EXPECT_EQ(second->order(), 1);
    EXPECT_EQ(third->order(), 2);
    EXPECT_EQ(preset_->nextEffectOrder(), 3);
    // An order given before the effect joins is kept.
    auto placed = context_->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
    // Negative orders are valid. Without the early setOrder this effect would have taken 3, the
    // next order.
    placed->setOrder(-4);
    placed->setPreset(preset_);
    EXPECT_EQ(placed->order(), -4);
}

TEST_F(SelectedEffectTest, AnInstalledFilterGivesDefaultValuesAndAName) {
    const auto blur = addEffect("CIGaussianBlur");
    EXPECT_EQ(blur->name(), "Gaussian Blur");
    EXPECT_EQ(blur->effectValue("inputRadius"), Value(10.0));
    EXPECT_EQ(blur->description(), "Gaussian Blur (enabled:1, order:0)");
    const auto unknown = addEffect("CINoSuchFilter");
    EXPECT_EQ(unknown->name(), "");
    // For an unknown filter nothing is stored, not even an empty map, yet effectAttributes still
    // has to read as empty.
    EXPECT_TRUE(unknown->primitiveValue("effectValues").isNull());
    EXPECT_TRUE(unknown->effectAttributes().empty());
    // A new name drops the cached filter; the values already stored stay.
    blur->setIdentifier("CIColorInvert");
    EXPECT_EQ(blur->name(), "Color Invert");
    EXPECT_EQ(blur->effectValue("inputRadius"), Value(10.0));
}

TEST_F(SelectedEffectTest, ValuesChangeOneKeyAtATimeAndUnknownKeysAreAdded) {
    const auto blur = addEffect("CIGaussianBlur");
    blur->setEffectValue(Value(2.5), "inputRadius");
    blur->setEffectValue(Value(platform::imaging::CIVector::make(1, 2)), "inputCenter");
    EXPECT_EQ(blur->effectValue("inputRadius"), Value(2.5));
    // The blur starts with inputRadius alone, so a size of 2 shows that 2.5 replaced the default
    // and that inputCenter was added beside it.
    EXPECT_EQ(blur->effectAttributes().size(), 2u);
    EXPECT_EQ(blur->effectValue("inputCenter").objectAs<platform::imaging::CIVector>()->stringRepresentation(),
              "[1 2]");
}

TEST_F(SelectedEffectTest, TurningAnEffectOffAnnouncesAStackWithoutIt) {
    const auto blur = addEffect("CIGaussianBlur");
    const auto invert = addEffect("CIColorInvert");
    std::vector<Value> stacks;
    // Observing starts after both effects have joined, so notices from building them are not
    // counted.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kVideoPreviewFilterChanged,
        [&](const platform::Notification& n) { stacks.push_back(Value(n.userInfo)["stack"]); });
    invert->setEnabled(false);
    // Removed before the assertions, which can leave the test early: the centre outlives the test,
    // and the observer holds a reference to the local vector. No run loop turns in between, so
    // setEnabled has to post its notice before it returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(stacks.size(), 1u);
    // The key occurs twice: the notice carries a stack value under "stack", and that value keeps
    // its list of effects under its own "stack".
    const auto& entries = stacks[0]["stack"].arrayValue();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["effect"], Value("CIGaussianBlur"));
}

TEST_F(SelectedEffectTest, DamagedStoredValuesReadAsNone) {
    const auto blur = addEffect("CIGaussianBlur");
    // The qualified call goes straight to the base class setter, past any override in
    // SelectedEffect, so bytes that are no archive end up in the store field.
    blur->ManagedObject::setValueForKey(Value(Value::Data{'n', 'o', 'p', 'e'}), "effectValues");
    EXPECT_TRUE(blur->effectAttributes().empty());
    // One damaged effect must not keep the preset from giving out its set of effects.
    EXPECT_NO_THROW(preset_->effectsAsSet());
}

TEST_F(SelectedEffectTest, OrderedStackAndDragging) {
    // Joining the preset has already numbered the effect, so setOrder here replaces that number.
    auto at = [&](const char* identifier, int order) {
        auto effect = addEffect(identifier);
        effect->setOrder(order);
        return effect;
    };
    const auto target = at("CIGaussianBlur", 5);
    const auto middle = at("CIColorInvert", 3);
    const auto low = at("CIVignette", 1);
    // Shares order 3 with CIColorInvert. The stack lists the highest order first, and of these two
    // the expected list puts CIBloom ahead.
    const auto tie = at("CIBloom", 3);
    std::vector<std::string> names;
    for (const auto& effect : preset_->orderedEffectStack()) names.push_back(effect->identifier());
    EXPECT_EQ(names, (std::vector<std::string>{"CIGaussianBlur", "CIBloom", "CIColorInvert", "CIVignette"}));

    // Promote above the target at 5 with two dragged effects: those below 5 move down by two first.
    const auto draggedA = at("CIColorControls", 9);
    const auto draggedB = at("CIColorMatrix", 8);
    // The two orders just under the target become free: 3 moves to 1 and 1 to -1, while the target
    // stays at 5. The dragged effects then fill the gap in the order given, 5 - 1 = 4 and 5 - 2 =
    // 3.
    preset_->promoteEffectsAbove({draggedA, draggedB}, *target);
    EXPECT_EQ(middle->order(), 1);
    EXPECT_EQ(low->order(), -1);
    EXPECT_EQ(target->order(), 5);
    EXPECT_EQ(draggedA->order(), 4);
    EXPECT_EQ(draggedB->order(), 3);
    // Starts from the 4 and 3 left by the promotion and lifts the pair past the target to 8 and 7,
    // with draggedA still one higher than draggedB.
    preset_->demoteEffectsBelow({draggedA, draggedB}, *target);
    EXPECT_EQ(draggedA->order(), 8);
    EXPECT_EQ(draggedB->order(), 7);
}

TEST_F(SelectedEffectTest, EffectsAndTheirValuesSaveAndLoad) {
    const auto blur = addEffect("CIGaussianBlur");
    blur->setEffectValue(Value(3.0), "inputRadius");
    context_->save();
    // A second context holds none of the first one's objects, so the values below must come from
    // the saved store.
    const auto reopened = openContext();
    const auto effects = reopened->allObjects(kSelectedEffectEntity);
    ASSERT_EQ(effects.size(), 1u);
    // The cast also proves that loading creates the bound model class and not a plain managed
    // object.
    const auto loaded = std::dynamic_pointer_cast<SelectedEffect>(effects.front());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->effectValue("inputRadius"), Value(3.0));
    EXPECT_EQ(loaded->name(), "Gaussian Blur");
    EXPECT_EQ(loaded->preset()->effects().size(), 1u);
}

// The preset's effects, through the effect stack of the engine, change the frames of a real
// conversion: an inverting effect turns each colour of the source into its complement.
TEST_F(SelectedEffectTest, APresetsEffectsChangeTheFramesOfAConversion) {
    platform::markMainThread();
    // The job waits on the run loop's clock for its writer and sound threads: real time here.
    platform::RunLoop::current().setClock(platform::Clock::system());
    addEffect("CIColorInvert");
    addEffect("CIGaussianBlur", false);  // switched off: not in the stack
    // Defaults in the test's own folder keep the user's settings out of the stack.
    platform::UserDefaults defaults(folder_.path() + "/defaults.plist");
    // The stack is a plain value, so the engine works without the preset or its context. Its size
    // is checked before the conversion, so a wrong stack is not mistaken for a wrong picture.
    const Value stack = CIFilterFactory::filterStackFor(*preset_, defaults);
    ASSERT_EQ(stack["stack"].arrayValue().size(), 1u);

    fixtures::TemporaryFolder movies;
    fixtures::MovieSpec spec;
    spec.frames = 3;
    spec.width = 64;
    spec.height = 48;
    auto parameters = std::make_shared<ExportParameters>();
    parameters->setSourceMovieFilename(fixtures::makeMovie(movies.file("source.mov"), spec));
    parameters->setTemporaryFileLocation(movies.path());
    parameters->setFrameRate(25);
    VideoCompressionSettings video;
    video.codecType = stringToOSType("avc1");
    video.spatialQuality = 1023;
    parameters->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
    parameters->setEffectStack(stack);

    // The callbacks do nothing because the test judges the conversion by its return value and its
    // frames.
    class Client final : public ClientOperations {
    public:
        void feedbackDetailSuccess(const std::string&, const std::string&, bool) override {}
        void serverIsStopping() override {}
        void progressUpdateEta(double, const std::optional<std::string>&) override {}
    };
    ICMRecompressor compressor;
    const auto result = compressor.recompressMovie(parameters, std::make_shared<Client>());
    ASSERT_TRUE(result);
    const std::string out = movies.file("out.mov");
    // The result is opened as an edited movie and flattened into a file of its own, which is then
    // decoded like any other movie.
    platform::media::EditedMovie::open(result->pathToMovie())->flatten(out);
    const auto movie = platform::media::Movie::open(out);
    platform::media::FrameDecoder decoder(movie, 0);
    const auto frame = decoder.nextFrame();
    ASSERT_TRUE(frame);
    // The picture is 64 by 48, so row 6 lies well inside the top half and row 40, used below, well
    // inside the bottom half. Both stay clear of the edge between the colours, where coding blurs
    // them.
    const std::uint32_t top = frame->buffer.argbAt(32, 6);
    const auto channel = [](std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); };
    // Shifts 16, 8 and 0 pick red, green and blue. The margin of 10 allows for colour conversion
    // and lossy coding: a source green of 20 should come out near 235, and anything from 225 to
    // 245 passes, while an unchanged 20 fails.
    EXPECT_NEAR(channel(top, 16), 255 - fixtures::topColour(0).r, 10);
    EXPECT_NEAR(channel(top, 8), 255 - fixtures::topColour(0).g, 10);
    EXPECT_NEAR(channel(frame->buffer.argbAt(32, 40), 0), 255 - fixtures::kBottomColour.b, 10);
}

}  // namespace
