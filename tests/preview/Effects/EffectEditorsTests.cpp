/*
 * Runs the effect property editors against real filter descriptions: an effect is added to a
 * preset, handed to the properties controller, and its editors are then driven through their Qt
 * controls. Most checks follow the same loop, from control to stored effect value, and some go
 * back from the stored value to what the control shows. The catalogued filters are swept as a
 * whole, while small pass-through filters registered by the tests pin down single rules such as
 * order, layout, rounding and knob movement. The scroll area and the controller are fixture state,
 * and editing another effect replaces the editors, so pointers to editors must be fetched after
 * each edit call.
 */
#include "Effects/EffectPropertiesController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <cmath>

#include "Effects/EffectParameterImage.h"
#include "Effects/EffectParameterPosition.h"
#include "Effects/EffectParameterSlider.h"
#include "Effects/EffectTransformers.h"
#include "Effects/EffectsCatalogue.h"
#include "EffectsTestSupport.h"
#include "foundation/archiving/ArchivedColor.h"
#include "imaging/CIColor.h"
#include "imaging/CIVector.h"
#include "imaging/FilterAttributes.h"
#include "store/UndoManager.h"
#include "ui/ValueTransformer.h"

using platform::Value;
namespace img = platform::imaging;

namespace {

// Describes a number input whose type decides which control it gets. The default value is 1
// whatever the range, so callers choose ranges that contain 1, and the key also serves as the
// display name.
img::InputDescriptor numberInput(const std::string& key, const std::string& type, double low = 0, double high = 10) {
    img::InputDescriptor input;
    input.key = key;
    input.attributeClass = img::kCIAttributeClassNumber;
    input.type = type;
    input.displayName = key;
    input.defaultValue = Value(1);
    input.sliderMinimum = low;
    input.sliderMaximum = high;
    return input;
}

img::InputDescriptor imageNamed(const std::string& key) {
    img::InputDescriptor input = img::imageInput(key, key);
    return input;
}

// A filter of the given inputs (besides the source image) that passes its image through.
void addTestFilter(const std::string& name, std::vector<img::InputDescriptor> inputs) {
    // The source image goes first, because the filter's output below is read from that input.
    std::vector<img::InputDescriptor> all{img::imageInput()};
    all.insert(all.end(), inputs.begin(), inputs.end());
    // The registry is shared, so each test registers its filter under a name of its own.
    img::FilterRegistry::shared().add(
        {name, name, {img::kCICategoryStylize}, std::move(all), [](const img::CIFilter& f) {
             return f.imageValue(img::kCIInputImageKey);
         }});
}

// Holds one visible scroll area and one properties controller for each test, on top of the effects
// fixture that supplies the preset and its context.
class EffectEditorsTest : public EffectsFixture {
protected:
    void SetUp() override {
        EffectsFixture::SetUp();
        registerEffectValueTransformers();
        scrollArea_ = std::make_unique<QScrollArea>();
        scrollArea_->resize(480, 300);
        // The area has to be shown for its viewport to get the size that the layout checks compare
        // with.
        scrollArea_->show();
        properties_ = std::make_unique<EffectPropertiesController>();
    }
    void TearDown() override {
        // The controller goes before the scroll area that its background was placed in, and both
        // go before the base fixture takes down the effects they were editing.
        properties_.reset();
        scrollArea_.reset();
        EffectsFixture::TearDown();
    }

    void edit(const std::shared_ptr<SelectedEffect>& effect) { properties_->editEffect(effect, scrollArea_.get()); }

    // Finds an editor by its input key. The result is null both when no editor has that key and
    // when it is of another class; asking for the base class accepts whichever editor is there.
    template <class T>
    T* editorFor(const std::string& key) const {
        for (const auto& parameter : properties_->properties())
            if (parameter->name() == key) return dynamic_cast<T*>(parameter.get());
        return nullptr;
    }

    std::vector<std::string> editorKeys() const {
        std::vector<std::string> keys;
        for (const auto& parameter : properties_->properties()) keys.push_back(parameter->name());
        return keys;
    }

    // Every editor stands inside the background, 8 points below the one before, the first 8
    // below the top, with 8 points to spare below the last.
    void expectLaidOutWithoutClipping() const {
        // Walks the editors in order and carries the expected top along. An editor 30 high at top
        // 8 has its bottom at 37, so the next must start at 37 + 1 + 8 = 46.
        const QWidget* background = properties_->background();
        int expectedTop = EffectPropertiesController::kEditorSpacing;
        for (const auto& parameter : properties_->properties()) {
            const QRect frame = parameter->view()->geometry();
            EXPECT_EQ(parameter->view()->parentWidget(), background) << parameter->name();
            EXPECT_EQ(frame.top(), expectedTop) << parameter->name();
            // QRect's bottom is top + height - 1, hence the added 1.
            expectedTop = frame.bottom() + 1 + EffectPropertiesController::kEditorSpacing;
        }
        // After the last editor the expected top already includes the closing gap, so the
        // background must reach at least that far.
        EXPECT_GE(background->height(), expectedTop);
    }

    std::unique_ptr<QScrollArea> scrollArea_;
    std::unique_ptr<EffectPropertiesController> properties_;
};

// Sets the editor's input once through its control; answers whether it could.
bool setOnce(EffectParameter& parameter, const std::string& picture) {
    if (auto* slider = dynamic_cast<EffectParameterSlider*>(&parameter)) {
        // Position 700 is used unless the slider already stands there, and then 300.
        slider->slider()->setValue(slider->slider()->value() == 700 ? 300 : 700);
        return true;
    }
    if (auto* image = dynamic_cast<EffectParameterImage*>(&parameter))
        return image->useImageURL(platform::URL::fileURL(picture));
    if (auto* position = dynamic_cast<EffectParameterPosition*>(&parameter)) {
        PositionEditorView* view = position->positionEditorView();
        // A press alone moves the point; in the 150 point square that spans 300 units, (30, 40)
        // means x = 60 and y = (150 - 40) * 2 = 220.
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(30, 40));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(30, 40));
        return true;
    }
    if (auto* well = dynamic_cast<ColorWell*>(parameter.boundObject.data())) {
        well->setColor(well->color() == QColor(10, 200, 30) ? QColor(200, 10, 30) : QColor(10, 200, 30), true);
        return true;
    }
    if (auto* box = dynamic_cast<QCheckBox*>(parameter.boundObject.data())) {
        box->toggle();
        return true;
    }
    if (auto* spin = dynamic_cast<QSpinBox*>(parameter.boundObject.data())) {
        // Goes to the maximum, or to the minimum if the box is already at its maximum.
        spin->setValue(spin->value() == spin->maximum() ? spin->minimum() : spin->maximum());
        return true;
    }
    return false;
}

}  // namespace

TEST_F(EffectEditorsTest, EveryCataloguedFilterGetsItsEditorsAndEachInputIsSetOnce) {
    const std::string picture = writePicture("input.png", 12, 10);
    const auto& catalogue = Effects::availableSingleSourceEffects();
    // Guards the sweep: with an empty or nearly empty catalogue the loop below would pass without
    // testing much.
    ASSERT_GT(catalogue.size(), 50u);
    int inputs = 0, images = 0;
    for (const auto& entry : catalogue) {
        const auto effect = addEffect(entry->identifier());
        ASSERT_NO_THROW(edit(effect)) << entry->identifier();
        const auto metadata = effect->effectMetadata();
        // Counts the editors to expect from the metadata alone, so the controller's own choice is
        // checked against an independent rule.
        std::size_t expected = 0;
        const auto stored = effect->effectAttributes();
        for (const auto& [key, value] : metadata) {
            // The source image is supplied by the effect chain and gets no editor, and entries
            // that are not dictionaries do not describe inputs.
            if (key == img::kCIInputImageKey || !value.isDictionary()) continue;
            const bool image = Value(value)[img::kCIAttributeClass] == Value(img::kCIAttributeClassImage);
            // An image input counts even with no stored value, since it may have none until a
            // picture is chosen; other inputs count only when the effect stores a value for them.
            if (stored.count(key) || image) ++expected;
        }
        EXPECT_EQ(properties_->properties().size(), expected) << entry->identifier();
        expectLaidOutWithoutClipping();
        for (const auto& parameter : properties_->properties()) {
            const Value before = effect->effectValue(parameter->name());
            // Compared after the edit: a changed value has to come with at least one more notice.
            const int noticesBefore = notices_;
            ASSERT_TRUE(setOnce(*parameter, picture)) << entry->identifier() << " " << parameter->name();
            EXPECT_NE(effect->effectValue(parameter->name()), before)
                << entry->identifier() << " " << parameter->name();
            EXPECT_GT(notices_, noticesBefore) << entry->identifier() << " " << parameter->name();
            ++inputs;
            if (dynamic_cast<EffectParameterImage*>(parameter.get())) ++images;
        }
    }
    EXPECT_GT(inputs, 90);
    EXPECT_GT(images, 5);  // the second images of the compositing filters
}

TEST_F(EffectEditorsTest, NumberInputsOfEveryTypeGetACheckBoxSpinBoxOrSlider) {
    // One input for each case: Boolean gives a check box, count and integer give spin boxes, and
    // time or an empty type gives a slider.
    addTestFilter("TestNumbersFilter",
                  {numberInput("inputOn", img::kCIAttributeTypeBoolean, 0, 1),
                   numberInput("inputCount", img::kCIAttributeTypeCount, 1, 12),
                   numberInput("inputLevel", img::kCIAttributeTypeInteger, -4, 4),
                   numberInput("inputTime", img::kCIAttributeTypeTime, 0, 1), numberInput("inputPlain", "", 0, 5)});
    const auto effect = addEffect("TestNumbersFilter");
    ASSERT_NO_THROW(edit(effect));
    ASSERT_EQ(properties_->properties().size(), 5u);
    auto* on = editorFor<EffectParameter>("inputOn");
    ASSERT_NE(dynamic_cast<QCheckBox*>(on->boundObject.data()), nullptr);
    dynamic_cast<QCheckBox*>(on->boundObject.data())->setChecked(false);
    EXPECT_EQ(effect->effectValue("inputOn"), Value(false));
    auto* count = dynamic_cast<QSpinBox*>(editorFor<EffectParameter>("inputCount")->boundObject.data());
    ASSERT_NE(count, nullptr);
    // The spin box takes its limits from the descriptor's slider range.
    EXPECT_EQ(count->minimum(), 1);
    EXPECT_EQ(count->maximum(), 12);
    count->setValue(7);
    EXPECT_EQ(effect->effectValue("inputCount"), Value(7));
    ASSERT_NE(dynamic_cast<QSpinBox*>(editorFor<EffectParameter>("inputLevel")->boundObject.data()), nullptr);
    ASSERT_NE(editorFor<EffectParameterSlider>("inputTime"), nullptr);
    ASSERT_NE(editorFor<EffectParameterSlider>("inputPlain"), nullptr);
    editorFor<EffectParameterSlider>("inputTime")->slider()->setValue(250);
    // The slider's position is a fraction of its steps, so 250 on a range from 0 to 1 stores 0.25.
    EXPECT_DOUBLE_EQ(effect->effectValue("inputTime").doubleValue(), 0.25);
}

// The inputs are declared in a scrambled order, so the expected list can come only from sorting by
// kind: mask, centre and colour first, then distance, angle and scalar.
TEST_F(EffectEditorsTest, EditorsStandImagesVectorsColoursThenDistancesAnglesScalars) {
    img::InputDescriptor colour = img::colorInput("inputColor", "Color", img::CIColor::make(1, 0, 0));
    addTestFilter("TestOrderFilter",
                  {numberInput("inputAmount", img::kCIAttributeTypeScalar), colour,
                   numberInput("inputAngle", img::kCIAttributeTypeAngle, -3.14, 3.14),
                   img::vectorInput("inputCenter", "Center", img::CIVector::make(150, 150)),
                   numberInput("inputRadius", img::kCIAttributeTypeDistance, 0, 100), imageNamed("inputMask")});
    const auto effect = addEffect("TestOrderFilter");
    edit(effect);
    EXPECT_EQ(editorKeys(), (std::vector<std::string>{"inputMask", "inputCenter", "inputColor", "inputRadius",
                                                      "inputAngle", "inputAmount"}));
}

TEST_F(EffectEditorsTest, TheBackgroundFillsTheViewOrGrowsToHoldEveryEditor) {
    addEffect("CIGaussianBlur");
    edit(preset_->effects().front());
    ASSERT_EQ(properties_->properties().size(), 1u);
    // A single short editor leaves room to spare, so the background takes the viewport's height
    // less 2 instead of shrinking to its content.
    EXPECT_EQ(properties_->background()->height(), scrollArea_->viewport()->height() - 2);
    expectLaidOutWithoutClipping();

    addTestFilter(
        "TestManyFilter",
        {numberInput("inputA", img::kCIAttributeTypeScalar), numberInput("inputB", img::kCIAttributeTypeScalar),
         img::vectorInput("inputP", "P", img::CIVector::make(1, 2)),
         img::vectorInput("inputQ", "Q", img::CIVector::make(1, 2, 3, 4), img::kCIAttributeTypeRectangle),
         numberInput("inputC", img::kCIAttributeTypeScalar), numberInput("inputD", img::kCIAttributeTypeScalar)});
    const auto many = addEffect("TestManyFilter");
    scrollArea_->verticalScrollBar()->setValue(50);
    edit(many);
    ASSERT_EQ(properties_->properties().size(), 6u);
    // Each editor contributes its height plus the gap of 8 beneath it. The background adds one
    // more 8 for the gap above the first editor.
    int sum = 0;
    for (const auto& parameter : properties_->properties()) sum += parameter->view()->height() + 8;
    EXPECT_EQ(properties_->totalHeight(), sum);
    EXPECT_EQ(properties_->background()->height(), sum + 8);
    // Two of the six editors are position editors with a square 150 high, so together the editors
    // cannot fit in an area 300 high.
    EXPECT_GT(properties_->background()->height(), scrollArea_->viewport()->height());
    EXPECT_EQ(scrollArea_->verticalScrollBar()->value(), 0);
    expectLaidOutWithoutClipping();
    // The last editor can be scrolled into full view.
    const QRect last = properties_->properties().back()->view()->geometry();
    // At the end of its travel the scroll bar shows content down to its maximum plus the
    // viewport's height, and the last editor must end within that.
    EXPECT_LE(last.bottom(), scrollArea_->verticalScrollBar()->maximum() + scrollArea_->viewport()->height());

    // Setting the empty text removes the editors but keeps the background, which then carries the
    // text itself.
    properties_->setEmptyText(QStringLiteral("Nothing"));
    EXPECT_TRUE(properties_->properties().empty());
    EXPECT_EQ(properties_->background()->text(), QStringLiteral("Nothing"));
}

TEST_F(EffectEditorsTest, SlidersShowTwoDecimalsForSmallRangesAndAnglesInDegrees) {
    // The two ranges lie on either side of the limit: a maximum of exactly 10 still shows two
    // decimals, while 10.5 shows one.
    addTestFilter("TestSliderFilter", {numberInput("inputSmall", img::kCIAttributeTypeScalar, 0, 10.0),
                                       numberInput("inputLarge", img::kCIAttributeTypeScalar, 0, 10.5),
                                       numberInput("inputAngle", img::kCIAttributeTypeAngle, -3.14159, 3.14159)});
    const auto effect = addEffect("TestSliderFilter");
    effect->setEffectValue(Value(1.0), "inputAngle");
    effect->setEffectValue(Value(2.5), "inputLarge");
    edit(effect);
    auto* small = editorFor<EffectParameterSlider>("inputSmall");
    auto* large = editorFor<EffectParameterSlider>("inputLarge");
    auto* angle = editorFor<EffectParameterSlider>("inputAngle");
    ASSERT_TRUE(small && large && angle);
    EXPECT_NE(dynamic_cast<EffectParameterSliderAngle*>(angle), nullptr);
    EXPECT_EQ(small->textField->text(), QStringLiteral("1.00"));
    EXPECT_EQ(large->textField->text(), QStringLiteral("2.5"));
    // The effect stores radians and the slider shows degrees: 1 radian appears as about 57.29578.
    EXPECT_NEAR(angle->shownValue(), 57.29578, 1e-4);
    EXPECT_NEAR(angle->angleMaxValue().doubleValue(), 3.14159 * 57.29578, 1e-3);
    angle->textField->setText(QStringLiteral("90"));
    // Setting the text from code does not emit this signal, so the end of typing has to be
    // signalled by hand.
    emit angle->textField->editingFinished();
    // The typed 90 is divided by the factor in float precision widened to double, giving about
    // 1.5708; a more exact factor would fail this strict comparison.
    EXPECT_DOUBLE_EQ(effect->effectValue("inputAngle").doubleValue(), 90.0 / static_cast<double>(57.29578f));
    // The last step must land exactly on the range's maximum, with no rounding left over.
    large->slider()->setValue(EffectParameterSlider::kSteps);
    EXPECT_DOUBLE_EQ(effect->effectValue("inputLarge").doubleValue(), 10.5);
}

TEST_F(EffectEditorsTest, ASliderDragIsOneUndoStep) {
    const auto blur = addEffect("CIGaussianBlur");
    edit(blur);
    auto* radius = editorFor<EffectParameterSlider>("inputRadius");
    ASSERT_NE(radius, nullptr);
    // Lets work left from adding and editing the effect finish first, so that clearing the undo
    // stack below leaves only the drag on it.
    platform::RunLoop::current().runOnce(0);
    auto* undo = context_->undoManager();
    ASSERT_NE(undo, nullptr);
    undo->removeAllActions();
    const Value before = blur->effectValue("inputRadius");
    QSlider* slider = radius->slider();
    // The pressed state marks the drag's beginning and its release the end; everything between
    // must collapse into one undo step.
    slider->setSliderDown(true);
    for (const int position : {100, 200, 300, 400}) {
        slider->setValue(position);
        platform::RunLoop::current().runOnce(0);  // each tick in its own turn of the loop
    }
    slider->setSliderDown(false);
    platform::RunLoop::current().runOnce(0);
    EXPECT_NE(blur->effectValue("inputRadius"), before);
    undo->undo();
    EXPECT_EQ(blur->effectValue("inputRadius"), before);
    // Four positions were set in four turns of the loop, so a step for each turn would still leave
    // three to undo here.
    EXPECT_FALSE(undo->canUndo());
    // The editor follows the undone value.
    EXPECT_NEAR(radius->shownValue(), before.doubleValue(), 1e-9);
}

// The square is 150 points wide and covers 0 to 300 units with y pointing up, so a view point (x,
// y) stands for (2x, 2(150 - y)). Points outside the square are pinned to its edges before they
// are stored.
TEST_F(EffectEditorsTest, PositionKnobsArePinnedToTheSquareAndTheSecondMovesOnlyWhenLastUnderThePointer) {
    addTestFilter("TestVectorsFilter", {img::vectorInput("inputPoint", "Point", img::CIVector::make(150, 150)),
                                        img::vectorInput("inputBox", "Box", img::CIVector::make(30, 30, 150, 150),
                                                         img::kCIAttributeTypeRectangle)});
    const auto effect = addEffect("TestVectorsFilter");
    edit(effect);
    auto* point = editorFor<EffectParameterPosition>("inputPoint")->positionEditorView();
    ASSERT_EQ(point->size(), QSize(150, 150));
    QTest::mousePress(point, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(point, QPoint(-40, 400));  // beyond the left and bottom edges
    QTest::mouseRelease(point, Qt::LeftButton, {}, QPoint(-40, 400));
    auto stored = effect->effectValue("inputPoint").objectAs<img::CIVector>();
    ASSERT_TRUE(stored);
    // Dragged to (-40, 400), the knob stops at the bottom left corner, which is (0, 0).
    EXPECT_EQ(stored->X(), 0);
    EXPECT_EQ(stored->Y(), 0);
    EXPECT_EQ(stored->count(), 2);
    QTest::mousePress(point, Qt::LeftButton, {}, QPoint(75, 30));
    QTest::mouseMove(point, QPoint(500, -20));
    QTest::mouseRelease(point, Qt::LeftButton, {}, QPoint(500, -20));
    stored = effect->effectValue("inputPoint").objectAs<img::CIVector>();
    // Dragged past the right and top edges, the knob stops at the opposite corner, (300, 300).
    EXPECT_EQ(stored->X(), 300);
    EXPECT_EQ(stored->Y(), 300);

    auto* box =
        dynamic_cast<RectangleVectorView*>(editorFor<EffectParameterPosition>("inputBox")->positionEditorView());
    ASSERT_NE(box, nullptr);
    // The second knob (150, 150) sits at the view's centre; the pointer comes to rest on it.
    const QPoint second = box->currentOtherOrigin().toPoint();
    // The move must precede the press: hovering is what selects the knob, and the press then acts
    // on that choice.
    QTest::mouseMove(box, second);
    // Here 1 names the second knob; -1, further down, means that no knob is under the pointer.
    EXPECT_EQ(box->ptToMove(), 1);
    QTest::mousePress(box, Qt::LeftButton, {}, second);
    QTest::mouseMove(box, QPoint(120, 30));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(120, 30));
    stored = effect->effectValue("inputBox").objectAs<img::CIVector>();
    // View point (120, 30) becomes (240, 240) in the second pair, while the first pair keeps its
    // (30, 30).
    EXPECT_EQ(*stored, img::CIVector(30, 30, 240, 240));
    // Away from every knob a drag moves the first point.
    QTest::mouseMove(box, QPoint(10, 10));
    EXPECT_EQ(box->ptToMove(), -1);
    // View point (15, 135) stands for (30, 30), exactly where the first point already is. The
    // vector therefore stays the same if the first point moves, but would change if the second one
    // did.
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(15, 135));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(15, 135));
    stored = effect->effectValue("inputBox").objectAs<img::CIVector>();
    EXPECT_EQ(*stored, img::CIVector(30, 30, 240, 240));
}

TEST_F(EffectEditorsTest, ColoursAndAnglesPassThroughTheirTransformers) {
    using platform::ui::ValueTransformer;
    const auto angle = ValueTransformer::valueTransformerForName("AngleTransform");
    const auto colour = ValueTransformer::valueTransformerForName("CIColorNSColorTransform");
    const auto image = ValueTransformer::valueTransformerForName("CIImageNSImageTransform");
    ASSERT_TRUE(angle && colour && image);
    // The factor is a float widened to double, so the expected values are built in the same way to
    // match exactly.
    EXPECT_DOUBLE_EQ(angle->transformedValue(Value(1.0)).doubleValue(), static_cast<double>(57.29578f));
    // A numeric string is accepted as a number.
    EXPECT_DOUBLE_EQ(angle->transformedValue(Value("2")).doubleValue(), 2 * static_cast<double>(57.29578f));
    EXPECT_DOUBLE_EQ(angle->reverseTransformedValue(Value(90)).doubleValue(), 90 / static_cast<double>(57.29578f));
    // Null stays null, and a value that is no number, such as the array below, passes through
    // unchanged.
    EXPECT_TRUE(angle->transformedValue(Value()).isNull());
    EXPECT_EQ(angle->transformedValue(Value(Value::Array{})), Value(Value::Array{}));
    // These components are exact in binary, so the round trip through the platform colour can be
    // compared for equality.
    const Value shown = colour->transformedValue(Value(img::CIColor::make(0.25f, 0.5f, 0.75f, 1)));
    const auto platformColour = shown.objectAs<platform::ArchivedColor>();
    ASSERT_TRUE(platformColour);
    EXPECT_FLOAT_EQ(platformColour->green(), 0.5f);
    const auto back = colour->reverseTransformedValue(shown).objectAs<img::CIColor>();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, img::CIColor(0.25f, 0.5f, 0.75f, 1));
    // A value that is not a colour comes back as it was.
    EXPECT_EQ(colour->transformedValue(Value(3)), Value(3));
    EXPECT_FALSE(image->allowsReverseTransformation());
    EXPECT_TRUE(image->transformedValue(Value()).isNull());
    // Neither a plain string nor a web address yields an image; the local file URL further down
    // does, at the picture's own size.
    EXPECT_TRUE(image->transformedValue(Value("not a url")).isNull());
    EXPECT_TRUE(image->transformedValue(Value(platform::URL{"", "https://example.com/a.png"})).isNull());
    const auto picture = image->transformedValue(Value(platform::URL::fileURL(writePicture("p.png", 6, 4))));
    ASSERT_TRUE(picture.objectAs<EditorImage>());
    EXPECT_EQ(picture.objectAs<EditorImage>()->image().size(), QSize(6, 4));
}
