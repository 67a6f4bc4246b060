/*
 * Drives the effects list of a preset through its controller: inserting from the menu, switching
 * off, reordering by drag, removing and copying to another preset. Each test puts effects into a
 * model context, tells the controller which presets are selected, acts, and then reads the result
 * from the arranged list, the presets or the last preview notice. The fixture's observer keeps
 * that notice's stack in lastStack_ and counts notices in notices_. Until setSelectedPresets is
 * called the controller has no preset to work on.
 */
#include "Effects/EffectsController.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>

#include "Effects/EffectPropertiesController.h"
#include "EffectsTestSupport.h"
#include "Widgets/ButtonWithMenu.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "ui/Pasteboard.h"

using platform::Value;

namespace {

// Adds a page with a controller to the model, preset and notice observer of the base fixture.
class EffectsControllerTest : public EffectsFixture {
protected:
    // The base goes first because it creates the application, which the page widget needs, and the
    // model that the controller works on.
    void SetUp() override {
        EffectsFixture::SetUp();
        page_ = std::make_unique<QWidget>();
        page_->resize(760, 360);
        controller_ = new EffectsController(page_.get());  // a child of the page
    }
    void TearDown() override {
        // Deleting the page deletes the controller with it, while the model is still open.
        // controller_ dangles from here on.
        page_.reset();
        EffectsFixture::TearDown();
    }

    // Identifiers in the order the list shows them, which is what the drag tests compare.
    std::vector<std::string> arrangedNames() const {
        std::vector<std::string> names;
        for (const auto& effect : controller_->arrangedEffects()) names.push_back(effect->identifier());
        return names;
    }

    std::unique_ptr<QWidget> page_;
    EffectsController* controller_ = nullptr;
};

// Builds a drag payload by hand: the row numbers as an array in a keyed archive, under the list's
// own drag type. It has the right form but did not come from a controller's writeRows.
QMimeData* rowsData(const std::vector<int>& rows) {
    auto* data = new QMimeData;  // owned by the caller's unique_ptr
    Value::Array indexes;
    for (const int row : rows) indexes.emplace_back(row);
    const auto archive = platform::KeyedArchiver::archivedDataWithRootObject(Value(indexes));
    // QByteArray copies the bytes here, so the archive may go away when the function returns.
    data->setData(platform::ui::mimeTypeForPasteboardType(kEffectsDragType),
                  QByteArray(reinterpret_cast<const char*>(archive.data()), static_cast<qsizetype>(archive.size())));
    return data;
}

}  // namespace

// Two presets are selected, so one insert creates two effects, one in each. The list still shows a
// single row, and the selected effect is the one of the first preset.
TEST_F(EffectsControllerTest, AFilterFromTheMenuJoinsEverySelectedPresetAndIsSelected) {
    controller_->insertFilterIntoPreset("CIColorInvert");  // no preset: nothing happens
    EXPECT_TRUE(preset_->effects().empty());
    EXPECT_EQ(controller_->effectPropertiesController().background()->text(),
              QStringLiteral("Click + to add a new effect or filter"));

    const auto other = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    controller_->setSelectedPresets({preset_, other});
    // Earlier steps may already have posted notices, so the count is compared with this value and
    // not with zero.
    const int before = notices_;
    controller_->insertFilterIntoPreset("CIGaussianBlur");
    ASSERT_EQ(preset_->effects().size(), 1u);
    ASSERT_EQ(other->effects().size(), 1u);
    EXPECT_EQ(other->effects().front()->identifier(), "CIGaussianBlur");
    EXPECT_TRUE(other->effects().front()->enabled());
    EXPECT_EQ(arrangedNames(), std::vector<std::string>{"CIGaussianBlur"});
    ASSERT_EQ(controller_->selectedEffects().size(), 1u);
    // Compares the effect objects, because both presets now hold a blur and the identifier could
    // not tell them apart.
    EXPECT_EQ(controller_->selectedEffects().front(), preset_->effects().front());
    EXPECT_EQ(controller_->effectPropertiesController().selectedEffect(), preset_->effects().front());
    EXPECT_FALSE(controller_->effectPropertiesController().properties().empty());
    EXPECT_GT(notices_, before);
    // lastStack_ is an empty value when the last notice carried no stack, so the type is checked
    // before it is indexed.
    ASSERT_TRUE(lastStack_.isDictionary());
    EXPECT_EQ(lastStack_["stack"].arrayValue().size(), 1u);
}

// Column 0 of the table holds the check box and column 1 the effect's name; row 1 is the second
// effect added.
TEST_F(EffectsControllerTest, TheSwitchTurnsAnEffectOffInTheStack) {
    addEffect("CIGaussianBlur");
    addEffect("CIColorInvert");
    controller_->setSelectedPresets({preset_});
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"CIGaussianBlur", "CIColorInvert"}));
    QAbstractItemModel* model = controller_->filterSelectionTable()->model();
    EXPECT_EQ(model->data(model->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model->data(model->index(1, 1)).toString(), QStringLiteral("Color Invert"));
    // Goes through the model as a click on the check box would. The new stack must have been
    // announced by the time this returns, since the checks below do not wait for it.
    ASSERT_TRUE(model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(preset_->effects().size() == 2 && controller_->arrangedEffects()[1]->enabled());
    ASSERT_TRUE(lastStack_.isDictionary());
    // The effect that is off stays in the preset but leaves the stack, which shrinks from two
    // entries to the blur alone.
    ASSERT_EQ(lastStack_["stack"].arrayValue().size(), 1u);
    EXPECT_EQ(lastStack_["stack"].arrayValue()[0]["effect"], Value("CIGaussianBlur"));
}

TEST_F(EffectsControllerTest, DropsAreTakenOnlyFromThisListWithRowsInsideIt) {
    addEffect("CIGaussianBlur");
    addEffect("CIColorInvert");
    addEffect("CISepiaTone");
    controller_->setSelectedPresets({preset_});
    // Kept for the whole test: it is checked now and dropped for real further down, after other
    // writeRows calls, which must not make it invalid.
    const auto ownData = controller_->writeRows({2});
    EXPECT_TRUE(controller_->validateDrop(ownData.get(), 0, false));
    EXPECT_FALSE(controller_->validateDrop(ownData.get(), 1, true));   // onto a row
    // With three rows the gaps are numbered 0 to 3, so 3 means below the last row and 4 is
    // outside.
    EXPECT_FALSE(controller_->validateDrop(ownData.get(), 4, false));  // past the end
    EXPECT_FALSE(controller_->validateDrop(ownData.get(), -1, false));
    // The same bytes from anywhere else, another list's data, rows outside the list.
    std::unique_ptr<QMimeData> foreign(rowsData({2}));
    EXPECT_FALSE(controller_->acceptDrop(foreign.get(), 0));
    QWidget otherPage;
    auto* otherList = new EffectsController(&otherPage);  // a child of the other page
    // The second list shows the same preset, so its row numbers would fit; the drop is refused
    // because of where the data came from.
    otherList->setSelectedPresets({preset_});
    EXPECT_FALSE(controller_->acceptDrop(otherList->writeRows({2}).get(), 0));
    // Row 1 exists but row 3 does not, and one bad row refuses the whole drop instead of moving
    // the rest.
    EXPECT_FALSE(controller_->acceptDrop(controller_->writeRows({1, 3}).get(), 0));
    EXPECT_FALSE(controller_->acceptDrop(controller_->writeRows({}).get(), 0));
    // Starts from this list's own data and replaces just the payload, so the refusal comes from
    // the unreadable archive and not from the source.
    auto garbage = controller_->writeRows({0});
    garbage->setData(platform::ui::mimeTypeForPasteboardType(kEffectsDragType), QByteArray("bplist00 nonsense"));
    EXPECT_FALSE(controller_->acceptDrop(garbage.get(), 0));
    // None of the refused drops may have moved anything, not even partly.
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"CIGaussianBlur", "CIColorInvert", "CISepiaTone"}));

    // A good drop: the last row above the first; the selection follows the moved effect.
    controller_->setSelectedEffects({controller_->arrangedEffects()[2]});
    EXPECT_TRUE(controller_->acceptDrop(ownData.get(), 0));
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"CISepiaTone", "CIGaussianBlur", "CIColorInvert"}));
    ASSERT_EQ(controller_->selectedEffects().size(), 1u);
    EXPECT_EQ(controller_->selectedEffects().front()->identifier(), "CISepiaTone");
    // Two rows below the last: they go to the bottom.
    EXPECT_TRUE(controller_->acceptDrop(controller_->writeRows({0, 1}).get(), 3));
    EXPECT_EQ(arrangedNames().front(), "CIColorInvert");
}

// The copies must be effects of their own: removing one from the source preset later leaves the
// target's two in place.
TEST_F(EffectsControllerTest, EffectsAreRemovedAndCopiedToAnotherPreset) {
    // A value set by hand shows that copying carries the parameters across and not just the
    // identifier.
    addEffect("CIGaussianBlur")->setEffectValue(Value(3.0), "inputRadius");
    addEffect("CIColorInvert");
    controller_->setSelectedPresets({preset_});
    const auto target = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    controller_->applyToPreset(target);
    ASSERT_EQ(target->effects().size(), 2u);
    // Searches by identifier, so the check does not depend on the order in which the target
    // returns its effects.
    for (const auto& copy : target->effects()) {
        if (copy->identifier() == "CIGaussianBlur") {
            EXPECT_EQ(copy->effectValue("inputRadius"), Value(3.0));
        }
    }
    EXPECT_EQ(preset_->effects().size(), 2u);
    // Row 0 is the blur, so the invert effect is what remains after the removal.
    controller_->setSelectedEffects({controller_->arrangedEffects()[0]});
    controller_->removeSelectedEffects();
    EXPECT_EQ(arrangedNames(), std::vector<std::string>{"CIColorInvert"});
    EXPECT_EQ(preset_->effects().size(), 1u);
    EXPECT_EQ(target->effects().size(), 2u);
}

TEST_F(EffectsControllerTest, TheCopyMenuOffersTheOtherPresets) {
    auto* copy = page_->findChild<QPushButton*>(QStringLiteral("applyToPreset"));
    ASSERT_NE(copy, nullptr);
    // The page is never shown, so isVisible would be false in any case; isHidden tells whether the
    // button itself was hidden.
    EXPECT_TRUE(copy->isHidden());  // nobody offers presets yet
    addEffect("CIColorInvert");
    const auto target = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    target->setValueForKey(Value("Web"), "name");
    controller_->setSelectedPresets({preset_});
    // The function refers to the local target, so it may be called only while this test body runs.
    // It offers the shown preset as well, to see that the menu drops it.
    controller_->setPresetsForCopying([&] { return std::vector<CompressionPreset::Ref>{preset_, target}; });
    EXPECT_FALSE(copy->isHidden());
    EXPECT_TRUE(copy->isEnabled());
    auto* menu = dynamic_cast<ButtonWithMenu*>(copy)->popupMenu();
    ASSERT_NE(menu, nullptr);
    // Sends the signal that Qt emits before a menu opens, so the entries can be checked without a
    // popup on screen.
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 1);  // the shown preset is left out
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Web"));
    // Choosing the entry copies the effects into that preset, as applyToPreset does when called
    // directly.
    menu->actions().front()->trigger();
    ASSERT_EQ(target->effects().size(), 1u);
    EXPECT_EQ(target->effects().front()->identifier(), "CIColorInvert");
}
