/*
 * Checks how filters in the shared registry become effects that a user can pick: which editor
 * class and view an input's attributes lead to, which filters the catalogue admits, and how the
 * menu groups and orders them. The tests add small filters to the registry beside the built-in
 * ones, then compare what the catalogue and menu make of them. The registry and the catalogue
 * outlive a single test, so filters must be added before the first catalogue call, and the build
 * count of zero holds only if nothing in the process asked for the catalogue earlier.
 */
#include "Effects/EffectsCatalogue.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <algorithm>

#include "../../support/QtTestSupport.h"
#include "Effects/EffectParameter.h"
#include "imaging/FilterAttributes.h"

using platform::Value;
namespace img = platform::imaging;

namespace {

// The key doubles as the display name, and the type is what tells one number editor from another.
img::InputDescriptor numberInput(const std::string& key, const std::string& type) {
    img::InputDescriptor input;
    input.key = key;
    input.attributeClass = img::kCIAttributeClassNumber;
    input.type = type;
    input.displayName = key;
    input.defaultValue = Value(1);
    return input;
}

// Leaves the type and the default value unset, so the class alone decides whether an editor
// exists.
img::InputDescriptor classInput(const std::string& key, const std::string& cls) {
    img::InputDescriptor input;
    input.key = key;
    input.attributeClass = cls;
    input.displayName = key;
    return input;
}

// Puts an image input ahead of the given ones, so a filter added with an empty list still takes a
// picture. Its output is that input image unchanged, since these tests look at attributes and not
// at pixels. Nothing takes the filter out again, so later tests in the same process can meet it
// too.
void addTestFilter(const std::string& name, const std::string& displayName, std::vector<std::string> categories,
                   std::vector<img::InputDescriptor> inputs) {
    std::vector<img::InputDescriptor> all{img::imageInput()};
    all.insert(all.end(), inputs.begin(), inputs.end());
    img::FilterRegistry::shared().add({name, displayName, std::move(categories), std::move(all),
                                       [](const img::CIFilter& f) { return f.imageValue(img::kCIInputImageKey); }});
}

// Asks the kept catalogue, not the registry; the first call in a process would build it, which
// matters for the build count checked below.
bool catalogued(const std::string& name) {
    const auto& effects = Effects::availableSingleSourceEffects();
    return std::any_of(effects.begin(), effects.end(), [&](const auto& e) { return e->identifier() == name; });
}

// Keeps the order of the menu's actions, so an index into the result is also an index into
// menu->actions().
std::vector<std::string> titles(const QMenu* menu) {
    std::vector<std::string> out;
    for (const QAction* action : menu->actions()) out.push_back(action->text().toStdString());
    return out;
}

}  // namespace

// Runs metadata through both lookups, which must agree: where no editor exists, the class and the
// view name are both empty. A number of type Angle, for example, shares the slider class with
// Scalar but gets a view of its own.
TEST(EffectsCatalogueTests, EditorClassAndViewFollowTheInputsAttributes) {
    const struct {
        const char* cls;
        const char* type;
        const char* editorClass;
        const char* nib;
    } cases[] = {
        {"NSNumber", "CIAttributeTypeScalar", "EffectParameterSlider", "EffectPropertyEditorSlider"},
        {"NSNumber", "CIAttributeTypeDistance", "EffectParameterSlider", "EffectPropertyEditorSlider"},
        {"NSNumber", "CIAttributeTypeAngle", "EffectParameterSlider", "EffectPropertyEditorSliderAngle"},
        // Other numbers get an editor of their own instead of a missing view.
        {"NSNumber", "CIAttributeTypeBoolean", "EffectParameter", "EffectPropertyEditorCheckBox"},
        {"NSNumber", "CIAttributeTypeCount", "EffectParameter", "EffectPropertyEditorSpinBox"},
        {"NSNumber", "CIAttributeTypeInteger", "EffectParameter", "EffectPropertyEditorSpinBox"},
        {"NSNumber", "CIAttributeTypeTime", "EffectParameterSlider", "EffectPropertyEditorSlider"},
        {"NSNumber", "", "EffectParameterSlider", "EffectPropertyEditorSlider"},
        {"CIColor", "CIAttributeTypeOpaqueColor", "EffectParameter", "EffectPropertyEditorColour"},
        {"CIImage", "", "EffectParameterImage", "EffectPropertyEditorNSImage"},
        {"CIVector", "CIAttributeTypeRectangle", "EffectParameterPosition", "EffectPropertyEditorRectangle"},
        {"CIVector", "CIAttributeTypePosition", "EffectParameterPosition", "EffectPropertyEditorPosition"},
        {"CIVector", "", "EffectParameterPosition", "EffectPropertyEditorPosition"},
        {"NSAffineTransform", "", "", ""},
        {"NSString", "", "", ""},
        {"nsnumber", "CIAttributeTypeScalar", "", ""},  // compared as text, exactly
    };
    for (const auto& c : cases) {
        Value::Dictionary metadata{{img::kCIAttributeClass, Value(c.cls)}};
        // An empty type in the table means that the key is absent from the metadata, not present
        // with an empty text.
        if (*c.type) metadata[img::kCIAttributeType] = Value(c.type);
        EXPECT_EQ(EffectParameter::classForMetaData(metadata), c.editorClass) << c.cls << " " << c.type;
        EXPECT_EQ(EffectParameter::nibNameForClassAndType(metadata), c.nib) << c.cls << " " << c.type;
    }
}

TEST(EffectsCatalogueTests, TheCatalogueIsBuiltOnceAndHoldsOnlyFiltersWithEditors) {
    img::registerBuiltinFilters();
    addTestFilter("TestTransformFilter", "Transform", {img::kCICategoryGeometryAdjustment},
                  {classInput("inputTransform", img::kCIAttributeClassAffineTransform)});
    addTestFilter("TestStringFilter", "Text", {img::kCICategoryStylize},
                  {classInput("inputText", img::kCIAttributeClassString)});
    // Neither input uses a slider: one needs a check box, the other a spin box. The filter is
    // admitted only if both of these count as editors.
    addTestFilter(
        "TestSwitchFilter", "Switches", {img::kCICategoryStylize},
        {numberInput("inputOn", img::kCIAttributeTypeBoolean), numberInput("inputCount", img::kCIAttributeTypeCount)});
    // Must come before any call to availableSingleSourceEffects or catalogued, and after the three
    // filters above are added, because the catalogue is not rebuilt for later ones.
    EXPECT_EQ(Effects::catalogueBuildCount(), 0);
    const auto& first = Effects::availableSingleSourceEffects();
    const auto& second = Effects::availableSingleSourceEffects();
    // Compares addresses, not contents: both calls must hand out the same container.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(Effects::catalogueBuildCount(), 1);
    EXPECT_TRUE(catalogued("CIGaussianBlur"));
    EXPECT_TRUE(catalogued("CISourceOverCompositing"));  // image inputs pass
    EXPECT_TRUE(catalogued("TestSwitchFilter"));
    // One input without an editor is enough to keep the whole filter out, even though its image
    // input would pass.
    EXPECT_FALSE(catalogued("TestTransformFilter"));
    EXPECT_FALSE(catalogued("TestStringFilter"));
    const auto blur =
        std::find_if(first.begin(), first.end(), [](const auto& e) { return e->identifier() == "CIGaussianBlur"; });
    ASSERT_NE(blur, first.end());
    EXPECT_EQ((*blur)->name(), "Gaussian Blur");
    EXPECT_EQ((*blur)->description(), "Gaussian Blur (CIGaussianBlur)");
    // A catalogue entry describes a filter without holding an instance of it.
    EXPECT_EQ((*blur)->filter(), nullptr);
    // Filters added later do not enter the kept catalogue.
    addTestFilter("TestLateFilter", "Late", {img::kCICategoryBlur}, {});
    EXPECT_FALSE(catalogued("TestLateFilter"));
    // By category: exactly the admitted filters of that category.
    const auto blurs = Effects::getCIEffectsOfClasses({img::kCICategoryBlur});
    // Both sides are taken after TestLateFilter joined the blur category, so the lookup by
    // category has to count it although the kept catalogue does not. The sizes match only while
    // each blur filter has editors for its inputs.
    EXPECT_EQ(blurs.size(), img::CIFilter::filterNamesInCategories({img::kCICategoryBlur}).size());
}

TEST(EffectsCatalogueTests, TheMenuListsCategoriesInTheFixedOrderAndFiltersByDisplayName) {
    // Qt needs the application object before the first widget, here the QMenu, is made.
    pellux_test::application();
    img::registerBuiltinFilters();
    addTestFilter("TestUpperFilter", "Zebra", {img::kCICategorySharpen}, {});
    addTestFilter("TestLowerFilter", "apple", {img::kCICategorySharpen}, {});
    // Lists two categories to show that the first one decides: the filter belongs under
    // transitions and must not make a built-in menu appear.
    addTestFilter("TestTransitionFilter", "Wipe", {img::kCICategoryTransition, img::kCICategoryBuiltIn}, {});
    addTestFilter("TestHiddenFilter", "Hidden", {img::kCICategoryTileEffect},
                  {classInput("inputTransform", img::kCIAttributeClassAffineTransform)});
    QMenu menu;
    std::vector<std::string> inserted;
    buildFiltersMenu(&menu, [&](const std::string& name) { inserted.push_back(name); });

    // The categories that have filters, in the fixed order.
    std::vector<std::string> expected;
    // Works out the expected titles from the registry instead of a fixed list, as other tests may
    // have added filters. A category counts when at least one filter names it first and can be
    // processed; a filter that names it second does not help.
    for (const auto& category : filtersMenuCategories()) {
        bool any = false;
        for (const auto& name : img::CIFilter::filterNamesInCategories({category})) {
            const auto filter = img::CIFilter::filterWithName(name);
            // Calling front() relies on each registered filter having at least one category.
            const Value first = Value(filter->attributes())[img::kCIAttributeFilterCategories].arrayValue().front();
            any = any || (first.stringValue() == category && Effects::canProcessFilter(*filter));
        }
        if (any) expected.push_back(localizedNameForCategory(category).toStdString());
    }
    EXPECT_EQ(filtersMenuCategories().size(), 13u);
    EXPECT_EQ(titles(&menu), expected);
    // Wipe has just an image input, so its editors are no obstacle; the category itself gets no
    // menu.
    EXPECT_EQ(findMenuForCategory(&menu, img::kCICategoryTransition), nullptr);
    // Guards the loop further down, which dereferences this menu to look for the hidden filter.
    ASSERT_NE(findMenuForCategory(&menu, img::kCICategoryTileEffect), nullptr);
    QMenu* sharpen = findMenuForCategory(&menu, img::kCICategorySharpen);
    ASSERT_NE(sharpen, nullptr);
    const auto names = titles(sharpen);
    // std::string compares by character code, so "Zebra" (Z is 90) sorts before "apple" (a is 97).
    // A sort that ignores case would put them the other way round and fail here.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Upper case before lower case.
    const auto zebra = std::find(names.begin(), names.end(), "Zebra");
    const auto apple = std::find(names.begin(), names.end(), "apple");
    ASSERT_NE(zebra, names.end());
    ASSERT_NE(apple, names.end());
    EXPECT_LT(zebra, apple);
    // The tile category still has its menu, but the filter with the transform input is left out of
    // it.
    for (QAction* action : findMenuForCategory(&menu, img::kCICategoryTileEffect)->actions())
        EXPECT_NE(action->text(), QStringLiteral("Hidden"));
    // Each top-level action must carry a submenu, and a category without usable filters gets no
    // entry instead of an empty one.
    for (QAction* action : menu.actions()) EXPECT_FALSE(action->menu()->isEmpty());
    // Choosing an item hands on that filter's name.
    sharpen->actions().at(static_cast<int>(apple - names.begin()))->trigger();
    EXPECT_EQ(inserted, std::vector<std::string>{"TestLowerFilter"});
}
