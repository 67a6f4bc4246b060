/*
 * Drives the preset editor the way a user does, through menu items, key presses, clicks and posted
 * notices, and checks what ends up in the presets. The menu choices run from a table, one row per
 * choice, while the other tests cover locking, empty and multiple selections, the settings
 * dialogs, dumping to files and the specialist codec menu. Most tests select presets on the
 * controller before acting, because its handlers work on the current selection. State that
 * outlives a test, such as the dialog presenter or an observer on the default notification centre,
 * is put back by the test that set it.
 */
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "../../platform/media/MovieFixtures.h"
#include "Devices/Device.h"
#include "DravelServer/Effects/CIFilterFactory.h"
#include "DravelServer/Job/Cropping.h"
#include "PresetEditor/PresetSettingsDump.h"
#include "PresetEditor/RegularExpression.h"
#include "PresetEditorTestSupport.h"
#include "QuickTime/ComponentConfigurator.h"
#include "QuickTime/FourCharCode.h"
#include "QuickTime/Turbo264.h"
#include "SettingsDialogs/SettingsDialogPresenter.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "media/Movie.h"
#include "store/UndoManager.h"

using editor_test::EditorFixture;
using editor_test::findItem;
using platform::Rect;
using platform::Value;

namespace {

enum class Menu { Scale, Crop, Ratio };

// One row holds a menu choice, its surroundings and the whole expected state of the preset, so a
// choice that also disturbs an unrelated value fails its row.
struct MenuCase {
    const char* name;
    Menu menu;
    const char* item;
    const char* typed;  // the answer to "Custom Size…"
    bool movie;         // a 640 by 480 movie in the preview
    bool changeRatio;   // the preset changes the ratio (to 16:9)
    // Expected values of the preset, which starts at 1000 by 480, 25 %, crop {10, 20, 300, 200}.
    int width, height, resizeMode;
    float percentage;
    Rect crop;
    float aspectRatio;
    bool refused;  // an alert about the typed text
};

// The origin is away from zero, so a crop choice that keeps the origin can be told from one that
// resets it.
const Rect kStartCrop{10, 20, 300, 200};

// Computed sizes lose their fraction: 480 * 16 / 9 = 853.3 gives 853, 1000 * 9 / 16 = 562.5 gives
// 562 and 1000 / 2.35 = 425.5 gives 425. A size stores width and height in mode 0, whereas a
// percentage switches to mode 1 and leaves the 1000 by 480 alone. Whole-movie crops start at {0,
// 0} and keep the fraction, so 480 * 1.7777778 stays about 853.33. The crop menu's custom entry
// takes a size but refuses "50%".
const MenuCase kMenuCases[] = {
    {"ScaleSize", Menu::Scale, "Scale to/640x480", nullptr, false, false, 640, 480, 0, 25, kStartCrop, 0, false},
    {"ScalePercent", Menu::Scale, "50%", nullptr, false, false, 1000, 480, 1, 50, kStartCrop, 0, false},
    {"ScaleWidthTo16by9", Menu::Scale, "Width to 16:9", nullptr, false, false, 853, 480, 0, 25, kStartCrop, 0, false},
    {"ScaleHeightTo16by9", Menu::Scale, "Height to 16:9", nullptr, false, false, 1000, 562, 0, 25, kStartCrop, 0,
     false},
    {"ScaleWidthTo4by3", Menu::Scale, "Width to 4:3", nullptr, false, false, 640, 480, 0, 25, kStartCrop, 0, false},
    {"ScaleHeightTo235", Menu::Scale, "Height to 2.35:1", nullptr, false, false, 1000, 425, 0, 25, kStartCrop, 0,
     false},
    {"ScaleTypedSize", Menu::Scale, "Custom Size\u2026", "640x360", false, false, 640, 360, 0, 25, kStartCrop, 0,
     false},
    {"ScaleTypedPercent", Menu::Scale, "Custom Size\u2026", "50%", false, false, 1000, 480, 1, 50, kStartCrop, 0,
     false},
    {"ScaleTypedBadText", Menu::Scale, "Custom Size\u2026", "wide please", false, false, 1000, 480, 0, 25, kStartCrop,
     0, true},
    {"ScaleTypedCancelled", Menu::Scale, "Custom Size\u2026", nullptr, false, false, 1000, 480, 0, 25, kStartCrop, 0,
     false},
    {"CropSizeKeepsOrigin",
     Menu::Crop,
     "320x240",
     nullptr,
     false,
     false,
     1000,
     480,
     0,
     25,
     {10, 20, 320, 240},
     0,
     false},
    {"CropWholeMovie",
     Menu::Crop,
     "Whole Movie (100%)",
     nullptr,
     true,
     false,
     1000,
     480,
     0,
     25,
     {0, 0, 640, 480},
     0,
     false},
    {"CropWholeMovieChangedRatio",
     Menu::Crop,
     "Whole Movie (100%)",
     nullptr,
     true,
     true,
     1000,
     480,
     0,
     25,
     {0, 0, 480 * 1.7777778f, 480},
     1.7777778f,
     false},
    {"CropWholeMovieWithoutMovie", Menu::Crop, "Whole Movie (100%)", nullptr, false, false, 1000, 480, 0, 25,
     kStartCrop, 0, false},
    {"CropTypedSize",
     Menu::Crop,
     "Custom Size\u2026",
     "640x360",
     false,
     false,
     1000,
     480,
     0,
     25,
     {10, 20, 640, 360},
     0,
     false},
    {"CropTypedBadText", Menu::Crop, "Custom Size\u2026", "x by y", false, false, 1000, 480, 0, 25, kStartCrop, 0,
     true},
    {"CropTypedPercentRefused", Menu::Crop, "Custom Size\u2026", "50%", true, false, 1000, 480, 0, 25, kStartCrop, 0,
     true},
    {"Ratio16by9", Menu::Ratio, "16:9", nullptr, false, false, 1000, 480, 0, 25, kStartCrop, 1.7777778f, false},
    {"Ratio235", Menu::Ratio, "2.35:1", nullptr, false, false, 1000, 480, 0, 25, kStartCrop, 2.35f, false},
    {"Ratio4by3", Menu::Ratio, "4:3", nullptr, false, false, 1000, 480, 0, 25, kStartCrop, 1.3333334f, false},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MenuCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const MenuCase& c, std::ostream* out) {
    *out << c.name;
}

class MenuChoiceTest : public EditorFixture, public ::testing::WithParamInterface<MenuCase> {};

// The null after the switch is harmless to itemAt, since findItem answers null for a null menu and
// the test stops at its ASSERT.
QMenu* menuOf(CompressionPresetsController& c, Menu menu) {
    switch (menu) {
        case Menu::Scale:
            return c.scaleOptionsMenu;
        case Menu::Crop:
            return c.cropOptionsMenu;
        case Menu::Ratio:
            return c.ratioOptionsMenu;
    }
    return nullptr;
}

// "Scale to/640x480" names an item of a submenu.
QAction* itemAt(QMenu* menu, const QString& path) {
    // A title without a slash is searched through all levels. With one slash the first part has to
    // be an entry that holds a submenu, and the second is looked up in there alone.
    const auto parts = path.split('/');
    if (parts.size() == 2) {
        QAction* holder = findItem(menu, parts[0]);
        return holder && holder->menu() ? findItem(holder->menu(), parts[1]) : nullptr;
    }
    return findItem(menu, path);
}

}  // namespace

// Sets up the start state of the table, triggers the real menu item and compares every value the
// row lists, including those the choice should leave alone.
TEST_P(MenuChoiceTest, StoresTheValuesOfTheChoice) {
    const MenuCase& c = GetParam();
    unlock();
    std::string moviePath = folder_.path() + "/source.mov";
    if (c.movie) {
        fixtures::MovieSpec spec;
        spec.width = 640;
        spec.height = 480;
        spec.frames = 2;
        fixtures::makeMovie(moviePath, spec);
        // Assigning the member is enough: the editor fetches the preview movie through a callback
        // that reads movie_ when it is needed.
        movie_ = platform::media::Movie::open(moviePath);
    }
    const auto preset = makePreset("Edited");
    preset->setNewMovieSizePercentage(25);
    // Stored again after the percentage, so the row starts in mode 0 whatever setting a percentage
    // does to the mode.
    preset->setResizeMode(0);
    preset->setCropTo(kStartCrop);
    if (c.changeRatio) {
        // Both the flag and the ratio are set; the row that uses them expects the crop width to
        // come from 480 * 1.7777778 and not from the movie's own 640.
        preset->setValueForKey(true, "changeRatio");
        preset->setValueForKey(1.7777778f, "aspectRatio");
    }
    // Selected once the start values are complete, so the editor takes over a finished preset.
    controller_->setSelectedPresets({preset});
    // A null entry leaves typed_ empty, which the custom size item sees as a cancelled question.
    if (c.typed) typed_ = c.typed;
    // The answer has to be queued before the trigger, because the alert is asked and answered
    // inside it.
    if (c.refused) prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);

    QAction* item = itemAt(menuOf(*controller_, c.menu), QString::fromUtf8(c.item));
    // Stops here if the title is not in the menu, since the next line would go through a null
    // pointer.
    ASSERT_NE(item, nullptr) << c.item;
    item->trigger();

    EXPECT_EQ(preset->valueForKey("newMovieSizeWidth").integerValue(), c.width);
    EXPECT_EQ(preset->valueForKey("newMovieSizeHeight").integerValue(), c.height);
    EXPECT_EQ(preset->resizeMode(), c.resizeMode);
    // The table holds floats, so the stored double is narrowed before the comparison.
    EXPECT_FLOAT_EQ(static_cast<float>(preset->valueForKey("newMovieSizePercentage").doubleValue()), c.percentage);
    EXPECT_EQ(preset->currentCropping()->cropArea(), c.crop);
    EXPECT_FLOAT_EQ(preset->aspectRatio(), c.aspectRatio);
    // The count has to be right before the first alert is read below. It also shows that a
    // cancelled question raises no alert.
    ASSERT_EQ(prompts_->askedAlerts().size(), c.refused ? 1u : 0u);
    if (c.refused) {
        // The alert quotes what was typed. Rows with refused set need a text in typed, as find
        // cannot take a null pointer.
        EXPECT_NE(prompts_->askedAlerts()[0].informativeText.find(c.typed), std::string::npos);
    }
}

// The row's name becomes part of the test name, so names have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Menus, MenuChoiceTest, ::testing::ValuesIn(kMenuCases),
                         [](const auto& test) { return std::string(test.param.name); });

using PresetEditorTest = EditorFixture;

// Checks the two patterns behind the typed sizes and percentages, then the error handling of the
// expression class they are built on.
TEST_F(PresetEditorTest, PatternsFindSizesAnywhereAndRefuseOverlongNumbers) {
    auto& xy = CompressionPresetsController::xyPcre();
    ASSERT_TRUE(xy.isValid());
    ASSERT_TRUE(xy.search("Scale to 1280x720 (HD)"));
    EXPECT_EQ(xy.group(1), "1280");
    EXPECT_EQ(xy.group(2), "720");
    // Asking for a group the pattern does not have gives nullopt rather than an error.
    EXPECT_EQ(xy.group(3), std::nullopt);
    // Spaces around the x keep the text from matching. The failed search also drops the groups of
    // the one before, so an old "1280" cannot be taken for a new result.
    EXPECT_FALSE(xy.search("1280 x 720"));
    EXPECT_EQ(xy.group(1), std::nullopt);
    // The byte 0xff cannot occur in UTF-8; such a text counts as not found.
    EXPECT_FALSE(
        xy.search(std::string("12\xff"
                              "x34")));
    auto& percent = CompressionPresetsController::percentPcre();
    // The text opens with a character of two bytes in UTF-8, so the group is cut out correctly
    // only if offsets are handled in the same unit as the text.
    ASSERT_TRUE(percent.search("\u00BD size: 50%"));
    EXPECT_EQ(percent.group(1), "50");
    // The bracket is left open on purpose. An expression that does not compile keeps its error
    // text and finds nothing, even where the digits would match.
    RegularExpression broken("(\\d+");
    EXPECT_FALSE(broken.isValid());
    EXPECT_FALSE(broken.errorText().empty());
    EXPECT_FALSE(broken.search("12"));

    // A size too large for a number changes nothing rather than wrapping around.
    unlock();
    const auto preset = makePreset("Huge");
    controller_->setSelectedPresets({preset});
    controller_->applyScaleTitle("99999999999x480", 0);
    EXPECT_EQ(preset->valueForKey("newMovieSizeWidth").integerValue(), 1000);
}

// The handler is called directly with made-up items, since the point is how it treats tags and
// titles that give no usable ratio.
TEST_F(PresetEditorTest, RatioItemsWithoutARatioChangeNothing) {
    unlock();
    const auto preset = makePreset("Ratio");
    // The start value differs from 3:2, which is 1.5, so a ratio taken from the title despite the
    // tag would show.
    preset->setValueForKey(1.85f, "aspectRatio");
    controller_->setSelectedPresets({preset});
    for (const int tag : {0, 3, -7, -20}) {
        QAction item(QStringLiteral("3:2"));
        item.setProperty(CompressionPresetsController::kTagProperty, tag);
        controller_->aspectRatioModified(&item);
        EXPECT_FLOAT_EQ(preset->aspectRatio(), 1.85f) << tag;
    }
    // Here the title is what is missing: there is no text to read a ratio from, and the preset
    // keeps its 1.85.
    QAction untitled;
    untitled.setProperty(CompressionPresetsController::kTagProperty, -2);
    controller_->aspectRatioModified(&untitled);
    EXPECT_FLOAT_EQ(preset->aspectRatio(), 1.85f);
}

// Works the combo boxes by keyboard, as a user would, and expects one key press to reach both
// selected presets.
TEST_F(PresetEditorTest, CodecAndHandlingMenusStoreIntoEverySelectedPreset) {
    unlock();
    const auto first = makePreset("One");
    const auto second = makePreset("Two");
    controller_->setSelectedPresets({first, second});
    const auto formats = Device::compressionFormats();
    // With fewer than two formats there would be no other row to step to.
    ASSERT_GE(formats.size(), 2u);
    auto* codec = child<QComboBox>("codecMenu");
    ASSERT_NE(codec, nullptr);
    // A widget takes the keyboard focus only once its window is shown.
    window_->show();
    codec->setFocus();
    // Both start with the same codec; one step down chooses the next one.
    const int start = codec->currentIndex();
    ASSERT_GE(start, 0);
    // Steps down unless the current row is the last. With three rows, start 0 gives 1 and the Down
    // key, while start 2 gives 1 and the Up key.
    const int chosen = start + 1 < codec->count() ? start + 1 : start - 1;
    QTest::keyClick(codec, chosen > start ? Qt::Key_Down : Qt::Key_Up);
    // Rows of the menu and entries of the format list share their order, so the row number serves
    // as an index into formats.
    EXPECT_EQ(first->compressorID(), formats[static_cast<std::size_t>(chosen)]->identifier());
    EXPECT_EQ(second->compressorID(), formats[static_cast<std::size_t>(chosen)]->identifier());

    auto* audio = child<QComboBox>("changeAudio");
    audio->setFocus();
    // End jumps to the last choice, which is stored as 2; in the video menu below one step down
    // from the first choice is stored as 1.
    QTest::keyClick(audio, Qt::Key_End);
    EXPECT_EQ(first->changeAudio(), 2);
    EXPECT_EQ(second->changeAudio(), 2);
    auto* video = child<QComboBox>("changeVideo");
    video->setFocus();
    QTest::keyClick(video, Qt::Key_Down);
    EXPECT_EQ(first->changeVideo(), 1);
    EXPECT_EQ(second->changeVideo(), 1);
}

// Follows a settings file from the bundle through the menu item into both selected presets.
TEST_F(PresetEditorTest, AudioMenuOffersTheExistingSettingsFilesAndLoadsThemIntoTheSelection) {
    unlock();
    ASSERT_EQ(controller_->audioPresetsMenu->actions().size(), 1);  // "Missing" has no file
    QAction* item = controller_->audioPresetsMenu->actions().front();
    EXPECT_EQ(item->text(), QStringLiteral("AAC 48 kHz"));
    const auto first = makePreset("One");
    const auto second = makePreset("Two");
    controller_->setSelectedPresets({first, second});
    item->trigger();
    // The same call made the file in the bundle, so equal data means that the archive was stored
    // as it was read.
    const auto expected = editor_test::soundArchive(48000);
    EXPECT_EQ(first->primitiveValue("audioSettingsData"), Value(expected));
    EXPECT_EQ(second->primitiveValue("audioSettingsData"), Value(expected));
    // The summary shows that the stored archive can also be decoded, not just compared.
    EXPECT_EQ(first->summary().at("audioSampleRate").doubleValue(), 48000.0);

    // Damaged bytes are not stored.
    QAction damaged(QStringLiteral("Damaged"));
    // The handler takes the archive from the item's data, so a hand-made item is enough to pass it
    // bytes that are no archive.
    damaged.setData(QByteArray("not an archive"));
    controller_->loadPresetUsingAssociatedData(&damaged);
    EXPECT_EQ(first->primitiveValue("audioSettingsData"), Value(expected));
}

// Checks the lock from both sides: with it on, clicks leave the preset alone; with it off, the
// same click goes through.
TEST_F(PresetEditorTest, LockDisablesEveryEditingControlWhateverIsSelected) {
    const auto preset = makePreset("User preset");
    controller_->setSelectedPresets({preset});
    ASSERT_FALSE(controller_->presetsUnlocked());
    EXPECT_TRUE(controller_->selectedPresetsLocked());
    // isVisible is false for a child of a hidden window, so the checks of the lock notice need the
    // window shown.
    window_->show();
    const auto controls = controller_->editingControls->findChildren<QWidget*>();
    int editing = 0;
    for (QWidget* widget : controls) {
        // Labels and plain containers are skipped; buttons, check boxes, combo boxes and number
        // fields count as editing controls.
        if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QComboBox*>(widget) &&
            !qobject_cast<QAbstractSpinBox*>(widget)) {
            continue;
        }
        ++editing;
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    }
    // Without a lower bound the loop would also pass if it had found no controls at all.
    EXPECT_GE(editing, 15);
    EXPECT_TRUE(child<QLabel>("lockNotice")->isVisible());
    // A click on a locked control changes nothing.
    auto* resize = child<QCheckBox>("resize");
    QTest::mouseClick(resize, Qt::LeftButton);
    EXPECT_FALSE(preset->valueForKey("resize").boolValue());

    // The lock button unlocks, and the state is kept in the user defaults.
    auto* lock = child<QAbstractButton>("unlockPresetsButton");
    ASSERT_TRUE(lock->isEnabled());
    QTest::mouseClick(lock, Qt::LeftButton);
    EXPECT_TRUE(defaults_->boolForKey("presetsUnlocked"));
    EXPECT_FALSE(child<QLabel>("lockNotice")->isVisible());
    // The cast gives the list a single element type, as the other entries are already QWidget
    // pointers. These controls also need a selected preset, which is still in place from the start
    // of the test.
    for (QWidget* widget : {static_cast<QWidget*>(resize), child<QWidget>("scaleOptionsButton"),
                            child<QWidget>("codecMenu"), child<QWidget>("videoSetingsButton")}) {
        EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    }
    QTest::mouseClick(resize, Qt::LeftButton);
    EXPECT_TRUE(preset->valueForKey("resize").boolValue());
    // A second click locks again, and both the stored setting and the controls have to follow.
    QTest::mouseClick(lock, Qt::LeftButton);
    EXPECT_FALSE(defaults_->boolForKey("presetsUnlocked"));
    EXPECT_FALSE(resize->isEnabled());
}

// Compares the same controls without a selection and then with one preset.
TEST_F(PresetEditorTest, NothingSelectedDisablesTheControlsThatNeedAPreset) {
    // Unlocked first, so that the lock cannot be the reason why the controls are disabled.
    unlock();
    controller_->setSelectedPresets({});
    for (const char* name : {"videoSetingsButton", "audioSettingsButton", "scaleOptionsButton", "cropSizeButton",
                             "ratioOptionsButton", "codecMenu", "resize", "newMovieSizeWidth", "dumpPreset"}) {
        EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
    }
    // Empty fields, not the first choice or the smallest number.
    for (const char* name : {"changeVideo", "changeAudio", "codecMenu", "resizeMode", "keepAspectRatioMethod"}) {
        EXPECT_EQ(child<QComboBox>(name)->currentText(), QString()) << name;
    }
    for (const char* name : {"newMovieSizeWidth", "newMovieSizePercentage", "changeMovieRateValue"}) {
        // Trimmed, because a number field may show its empty state as blanks.
        EXPECT_EQ(child<QAbstractSpinBox>(name)->text().trimmed(), QString()) << name;
    }
    // Selecting a preset has to bring the fields back: the blank combo box shows a real choice
    // again and the controls open up.
    controller_->setSelectedPresets({makePreset("Now one")});
    EXPECT_EQ(child<QComboBox>("changeVideo")->currentText(), QStringLiteral("Recompress"));
    for (const char* name : {"videoSetingsButton", "scaleOptionsButton", "codecMenu", "resize", "newMovieSizeWidth"}) {
        EXPECT_TRUE(child<QWidget>(name)->isEnabled()) << name;
    }
}

TEST_F(PresetEditorTest, MultipleSelectionShowsCommonValuesAndEditsEveryPreset) {
    unlock();
    // The two share the height of 480 but not the width, so one field has a common value to show
    // and the other has not.
    const auto first = makePreset("One", 640, 480);
    const auto second = makePreset("Two", 320, 480);
    controller_->setSelectedPresets({first, second});
    window_->show();
    auto* width = child<QSpinBox>("newMovieSizeWidth");
    auto* height = child<QSpinBox>("newMovieSizeHeight");
    EXPECT_EQ(width->text(), QStringLiteral("Multiple Values"));
    EXPECT_EQ(height->value(), 480);

    // A typed width reaches both.
    width->setFocus();
    // Selecting everything lets the digits replace the placeholder text, and Return then commits
    // the number.
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("720"));
    QTest::keyClick(width, Qt::Key_Return);
    EXPECT_EQ(first->valueForKey("newMovieSizeWidth").integerValue(), 720);
    EXPECT_EQ(second->valueForKey("newMovieSizeWidth").integerValue(), 720);

    // A menu choice reaches both, and a check box too.
    findItem(controller_->scaleOptionsMenu, QStringLiteral("50%"))->trigger();
    EXPECT_EQ(first->resizeMode(), 1);
    EXPECT_EQ(second->resizeMode(), 1);
    EXPECT_FALSE(width->isEnabled());
    EXPECT_TRUE(child<QSpinBox>("newMovieSizePercentage")->isEnabled());
    auto* crop = child<QCheckBox>("crop");
    QTest::mouseClick(crop, Qt::LeftButton);
    EXPECT_TRUE(first->valueForKey("crop").boolValue());
    EXPECT_TRUE(second->valueForKey("crop").boolValue());

    // Differing check boxes show the mixed state.
    first->setValueForKey(false, "keepAspectRatio");
    second->setValueForKey(true, "keepAspectRatio");
    controller_->setSelectedPresets({first, second});
    EXPECT_EQ(child<QCheckBox>("keepAspectRatio")->checkState(), Qt::PartiallyChecked);
    // The dialogs and the dump act on the first selected preset only.
    EXPECT_EQ(controller_->firstSelectedPreset(), first);
}

namespace {
// A stand-in for the crop overlay: the poster of its notice.
class OverlayStandIn final : public platform::Object {
public:
    explicit OverlayStandIn(std::string className) : className_(std::move(className)) {}
    // The controller tells posters apart by this name: a notice from "CropOverlay" is taken, the
    // same notice from "SomethingElse" is not.
    std::string className() const override { return className_; }

private:
    std::string className_;
};
}  // namespace

// The two notices that must be ignored come before the valid one. Once the rectangle is stored, a
// wrongly accepted notice would no longer show.
TEST_F(PresetEditorTest, CropOverlayNoticesStoreTheRectangleIntoTheFirstPreset) {
    unlock();
    const auto first = makePreset("One");
    const auto second = makePreset("Two");
    controller_->setSelectedPresets({first, second});
    auto cropping = std::make_shared<Cropping>();
    cropping->setCropArea({8, 16, 320, 240});
    // The notice carries the crop as an archived object, so the test packs it in the same way.
    const Value data = platform::KeyedArchiver::archivedDataWithRootObject(Value(cropping));
    // Taken before any notice, to prove at the end that the second selected preset was left alone.
    const Value before = second->primitiveValue("cropOptions");

    center_.post(kCropOverlayModifed, std::make_shared<OverlayStandIn>("SomethingElse"), {{"cropRectAsData", data}});
    EXPECT_NE(first->currentCropping()->cropArea(), cropping->cropArea());
    // Three bytes are no archive. Although the poster is right, the preset keeps the default crop
    // it started with.
    center_.post(kCropOverlayModifed, std::make_shared<OverlayStandIn>("CropOverlay"),
                 {{"cropRectAsData", Value(Value::Data{1, 2, 3})}});
    EXPECT_EQ(first->currentCropping()->cropArea(), Cropping::defaultCropArea());
    center_.post(kCropOverlayModifed, std::make_shared<OverlayStandIn>("CropOverlay"), {{"cropRectAsData", data}});
    EXPECT_EQ(first->currentCropping()->cropArea(), cropping->cropArea());
    EXPECT_EQ(second->primitiveValue("cropOptions"), before);
}

// Dumps one preset twice and compares the files with the stored settings, byte for byte.
TEST_F(PresetEditorTest, SettingsDumpUsesASafeNameAndNeverOverwrites) {
    unlock();
    // Slashes and the line break become dashes and the leading dots go, which turns the name into
    // "-evil-name-" and keeps the files inside the desktop folder.
    const auto preset = makePreset("../evil/name\n");
    controller_->setSelectedPresets({preset});
    const auto written = controller_->dumpPreset();
    ASSERT_EQ(written.size(), 2u);
    // The video file comes first in the result and the audio file second; the indexes below rely
    // on that order.
    EXPECT_EQ(written[0], desktop() + "/-evil-name-.video-settings");
    EXPECT_EQ(written[1], desktop() + "/-evil-name-.audio-settings");
    // Reads in binary mode and returns the whole file, so it can be compared directly with the
    // data in the preset.
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        return Value::Data(s.begin(), s.end());
    };
    EXPECT_EQ(Value(read(written[0])), preset->primitiveValue("videoSettingsData"));
    const auto firstAudio = read(written[1]);
    EXPECT_EQ(Value(firstAudio), preset->primitiveValue("audioSettingsData"));
    // Files as the factory settings files are: readable as SavedSettings.
    EXPECT_NE(SavedSettings::readFromFile(written[1]), nullptr);

    // A second dump takes the next free names and leaves the first files alone.
    preset->setAudioSettingsData(Value(editor_test::soundArchive(22050)));
    const auto again = controller_->dumpPreset();
    ASSERT_EQ(again.size(), 2u);
    // The number is part of the shared base name, so the video and audio files of one dump stay a
    // pair.
    EXPECT_EQ(again[0], desktop() + "/-evil-name-2.video-settings");
    EXPECT_EQ(again[1], desktop() + "/-evil-name-2.audio-settings");
    EXPECT_EQ(read(written[1]), firstAudio);
    EXPECT_EQ(Value(read(again[1])), preset->primitiveValue("audioSettingsData"));
    // Nothing but the four files, and no temporary left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(desktop()), std::filesystem::directory_iterator()), 4);

    // With nothing selected there is nothing to write, and the result is an empty list instead of
    // an error.
    controller_->setSelectedPresets({});
    EXPECT_TRUE(controller_->dumpPreset().empty());
}

TEST_F(PresetEditorTest, SanitisedFileNames) {
    // Separators, control characters and bytes that are not UTF-8 become dashes, leading blanks
    // and dots are dropped, and a name with nothing left becomes "Preset". The limit is 200 bytes
    // and does not split a character: 199 letters plus a two-byte one make 201, so the last
    // character goes and 199 remain. The "bad\xff" literal is split because the b of "byte" would
    // otherwise be read as another hexadecimal digit.
    const std::pair<std::string, std::string> cases[] = {
        {"H.264 720p", "H.264 720p"},
        {"a/b\\c", "a-b-c"},
        {"..", "Preset"},
        {".hidden", "hidden"},
        {"", "Preset"},
        {"  tabs\tand\x7f", "tabs-and-"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff"
         "byte",
         "bad-byte"},
        {std::string(300, 'x'), std::string(200, 'x')},
        {std::string(199, 'x') + "\xc3\xa9", std::string(199, 'x')},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(PresetSettingsDump::sanitisedFileName(name), expected) << name;
    }
}

namespace {
// An extra exporter for the registry below, so the menu has Turbo.264 items whatever components
// the build itself offers. turboItems recognises them by the manufacturer code "ElGt".
platform::media::RegisteredComponent turboExporter() {
    platform::media::RegisteredComponent c;
    c.type = fourCharCode("spit");
    c.subType = fourCharCode("Turb");
    c.manufacturer = fourCharCode("ElGt");
    c.flags = 16;
    c.name = "Turbo.264";
    return c;
}
}  // namespace

// Runs the editor on a registry of its own, then reads the specialist menu in its displayed order.
class SpecialistMenuTest : public EditorFixture {
protected:
    const platform::media::ComponentRegistry* registry() override {
        // Built by the first call and kept for the rest of the process, so the components are
        // probed once and the pointer stays valid for the controllers of all these tests.
        static const auto withTurbo = [] {
            auto components = platform::media::ComponentRegistry::probeThisBuild();
            components.push_back(turboExporter());
            return std::make_unique<platform::media::ComponentRegistry>(std::move(components));
        }();
        return withTurbo.get();
    }
    std::vector<QAction*> items() const {
        std::vector<QAction*> found;
        for (QAction* item : controller_->specialistCodecs->actions()) {
            // Separators carry no component, so they would upset both the counts and the
            // positions.
            if (!item->isSeparator()) found.push_back(item);
        }
        return found;
    }
    // The menu does not say which items belong to Turbo.264, so a preset is made from each item's
    // tag and its manufacturer is read.
    std::vector<QAction*> turboItems() const {
        std::vector<QAction*> found;
        for (QAction* item : items()) {
            const int tag = item->property(CompressionPresetsController::kTagProperty).toInt();
            const auto preset = controller_->createSpecialPresetNumber(tag);
            if (preset && preset->specialistCodecManufacturer() == "ElGt") {
                found.push_back(item);
                // The Turbo.264 settings are stored and the entry's name kept.
                EXPECT_EQ(preset->name(), item->text().toStdString());
                EXPECT_NE(preset->settingsData("videoSettingsData", false), nullptr);
            }
            // These presets serve the lookup alone and are deleted again, so that they do not stay
            // behind in the store.
            if (preset) context_->deleteObject(preset);
        }
        return found;
    }
};

// turboPlugged_ by itself changes nothing on screen; the notice makes the controller ask again and
// switch the items.
TEST_F(SpecialistMenuTest, TurboItemsFollowTheDeviceCount) {
    ASSERT_FALSE(items().empty());
    // The same pointers are used after both notices, so the test depends on the items being
    // switched in place and not rebuilt.
    const auto turbo = turboItems();
    // An empty list would let all the loops below pass without checking anything.
    ASSERT_FALSE(turbo.empty());
    for (QAction* item : turbo) EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    turboPlugged_ = true;
    center_.post(Turbo264DeviceCountChangedNotification);
    for (QAction* item : turbo) EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
    turboPlugged_ = false;
    center_.post(Turbo264DeviceCountChangedNotification);
    for (QAction* item : turbo) EXPECT_FALSE(item->isEnabled());
}

TEST_F(SpecialistMenuTest, AnItemMakesAPresetForItsComponentInTheUserFolder) {
    QAction* item = nullptr;
    // Takes the first enabled item, as a disabled one, such as a Turbo.264 item without its
    // device, would not react to a trigger.
    for (QAction* candidate : items()) {
        if (candidate->isEnabled()) {
            item = candidate;
            break;
        }
    }
    ASSERT_NE(item, nullptr);
    item->trigger();
    // The folder is new in this test, so the one preset in it has to come from the item.
    ASSERT_EQ(userFolder()->compressionPresets().size(), 1u);
    const auto preset = userFolder()->compressionPresets().front();
    EXPECT_EQ(preset->name(), item->text().toStdString());
    EXPECT_TRUE(preset->isThisASpecialistCodec());
    EXPECT_EQ(preset->specialistCodecType(), "spit");
    EXPECT_FALSE(preset->valueForKey("followFrameRateOfSourceMovie").boolValue());
    // One reload and the new preset as the selection show that both browser hooks were used.
    EXPECT_EQ(reloads_, 1);
    EXPECT_EQ(selectedByEditor_, preset);

    // An unknown tag alerts and leaves no preset behind.
    const auto before = context_->countForFetchRequest(platform::store::FetchRequest(kCompressionPresetEntity));
    // Queued in advance, because the alert appears inside the next call.
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);
    EXPECT_EQ(controller_->createSpecialPresetNumber(9999), nullptr);
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText, "Unable to load that compressor");
    EXPECT_EQ(context_->countForFetchRequest(platform::store::FetchRequest(kCompressionPresetEntity)), before);
}

TEST_F(PresetEditorTest, AddedPresetsGoIntoTheUserFolderAndTheirUndoReloadsTheBrowser) {
    const auto preset = controller_->addPresetToCurrentFolder();
    ASSERT_NE(preset, nullptr);
    ASSERT_EQ(userFolder()->compressionPresets().size(), 1u);
    EXPECT_EQ(userFolder()->compressionPresets().front(), preset);
    EXPECT_EQ(selectedByEditor_, preset);
    // Adding reloads the browser once; undoing it has to reload once more, which gives the 2 at
    // the end.
    EXPECT_EQ(reloads_, 1);
    auto* undo = context_->undoManager();
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->undoActionName(), "Add preset");
    undo->undo();
    EXPECT_EQ(reloads_, 2);
}

// This notice goes through the default centre and not the fixture's private one, so the observer
// is registered there.
TEST_F(PresetEditorTest, SelectingAPresetAnnouncesItsEffectStack) {
    int notices = 0;
    bool withStack = false;
    // The observer is added after SetUp, so notices from building the editor are not counted. It
    // refers to locals of the test and therefore has to be removed before they go out of scope.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kVideoPreviewFilterChanged, [&](const platform::Notification& notice) {
            ++notices;
            withStack = notice.userInfo.count("stack") > 0;
        });
    controller_->setSelectedPresets({makePreset("With effects")});
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(withStack);
    // Clearing the selection is announced too, but without a "stack" entry, which lets a listener
    // tell that there are no effects to show.
    controller_->setSelectedPresets({});
    EXPECT_EQ(notices, 2);
    EXPECT_FALSE(withStack);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

namespace {
// Answers each dialog as a user would: changes one value and confirms, or cancels.
class DialogAnswers final : public SettingsDialogPresenter {
public:
    bool confirm = true;
    int videoShown = 0, soundShown = 0;
    bool showVideoSettings(const platform::media::ComponentRegistry&, VideoCompressionSettings& settings,
                           const VideoDialogRequest&) override {
        ++videoShown;
        // Settings come in by reference and are edited in place; the return value tells the caller
        // whether to store them.
        if (confirm) settings.frameRate = 30;
        return confirm;
    }
    bool showAudioSettings(const platform::media::ComponentRegistry&, SoundCompressionSettings& settings,
                           const std::string&) override {
        ++soundShown;
        if (confirm) settings.sampleRate = 32000;
        return confirm;
    }
    bool showExporterSettings(const platform::media::ComponentRegistry&, const platform::media::RegisteredComponent&,
                              ExporterSettings&) override {
        // Answers as a cancelled dialog.
        return false;
    }
};
}  // namespace

// Plays a cancelled and then a confirmed round on two selected presets, and expects changes in the
// first preset alone.
TEST_F(PresetEditorTest, SettingsButtonsOpenTheDialogsForTheFirstPresetAndStoreOnlyConfirmedSettings) {
    auto answers = std::make_shared<DialogAnswers>();
    // The presenter is shared by the whole process, so it is taken out again at the end of the
    // test.
    setSettingsDialogPresenter(answers);
    unlock();
    const auto first = makePreset("One");
    const auto second = makePreset("Two");
    VideoCompressionSettings video;
    video.codecType = stringToOSType("avc1");
    video.frameRate = 25;
    // The settings go through the same steps as in soundArchive: container, data, then a
    // SavedSettings archive.
    first->setVideoSettingsData(Value(SavedSettings(videoSettingsContainer(video)->asData()).archivedData()));
    first->setAudioSettingsData(Value(editor_test::soundArchive(48000)));
    second->setAudioSettingsData(Value(editor_test::soundArchive(48000)));
    // The second preset's video settings are kept as they were made, to be compared after the
    // dialogs have closed.
    const Value secondVideo = second->primitiveValue("videoSettingsData");
    controller_->setSelectedPresets({first, second});
    window_->show();

    // The cancelled round opens the dialog, which the counter shows, but the rate stays at 25.
    answers->confirm = false;
    QTest::mouseClick(child<QPushButton>("videoSetingsButton"), Qt::LeftButton);
    EXPECT_EQ(answers->videoShown, 1);
    EXPECT_EQ(first->summary().at("videoFrameRate").doubleValue(), 25.0);

    answers->confirm = true;
    QTest::mouseClick(child<QPushButton>("videoSetingsButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("audioSettingsButton"), Qt::LeftButton);
    // Two video clicks and one audio click in all. The confirmed values, 30 frames and 32000 Hz,
    // have to appear in the first preset's summary.
    EXPECT_EQ(answers->videoShown, 2);
    EXPECT_EQ(answers->soundShown, 1);
    EXPECT_EQ(first->summary().at("videoFrameRate").doubleValue(), 30.0);
    EXPECT_EQ(first->summary().at("audioSampleRate").doubleValue(), 32000.0);
    EXPECT_EQ(second->primitiveValue("videoSettingsData"), secondVideo);
    EXPECT_EQ(second->summary().at("audioSampleRate").doubleValue(), 48000.0);
    setSettingsDialogPresenter(nullptr);
}

// Builds a second editor next to the fixture's, because the audio menu depends on the bundle the
// controller is given.
TEST_F(PresetEditorTest, WithoutAudioPresetsTheAudioMenuIsEmptyAndItsButtonDisabled) {
    unlock();
    controller_->setSelectedPresets({makePreset("With files")});
    EXPECT_TRUE(child<QWidget>("audioPresetsButton")->isEnabled());

    const std::string bareFolder = folder_.path() + "/Bare";
    std::filesystem::create_directories(bareFolder);
    // A valid but empty property list: the "AudioPresets" key itself is absent, not just its
    // files.
    platform::writeFileAtomically(bareFolder + "/Info.plist", platform::xmlPropertyList(Value(Value::Dictionary{})));
    const platform::Bundle bare(bareFolder);
    PresetEditorServices services;
    // Both editors share these defaults, which hold the unlocked state; this second controller is
    // not unlocked on its own.
    services.defaults = defaults_.get();
    services.center = &center_;
    // The bundle is borrowed. It is declared before the controller and so is destroyed after it.
    services.bundle = &bare;
    services.turboAvailable = [] { return false; };
    const auto other = std::make_shared<CompressionPresetsController>(services);
    QWidget window;
    platform::ui::BindingSet bindings;
    QWidget* view = buildPresetEditorView(*other, bindings, &window);
    other->awakeFromNib();
    other->setSelectedPresets({makePreset("Without files")});
    EXPECT_TRUE(other->audioPresetsMenu->isEmpty());
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("audioPresetsButton"))->isEnabled());
    // The settings button is still enabled, so the other button is closed for lack of files and
    // not because of the lock or the selection.
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("audioSettingsButton"))->isEnabled());
    // Unbound while the window and the controller still exist, in the same order as in TearDown.
    bindings.unbindAll();
}

// An item's tag is its position in the catalogue, so hiding one item must not renumber the others.
TEST_F(SpecialistMenuTest, DisabledComponentsTakeNoItemButKeepTheirPosition) {
    const auto before = items();
    ASSERT_GE(before.size(), 3u);
    const int firstTag = before[0]->property(CompressionPresetsController::kTagProperty).toInt();
    const int secondTag = before[1]->property(CompressionPresetsController::kTagProperty).toInt();
    // The title and the tags are copied out, because the menu is read afresh after the change and
    // the old items may be gone by then.
    const QString secondTitle = before[1]->text();
    // Turn the first item's component off in the catalogue, as the preferences would.
    auto catalogue = ComponentConfigurator::create(*registry(), *defaults_);
    const auto entries = catalogue->unassociated();
    // Tags count from one: tag 1 belongs to entry 0. The name check that follows confirms the
    // match before anything is turned off.
    const auto entry = entries[static_cast<std::size_t>(firstTag - 1)];
    ASSERT_EQ(QString::fromStdString(entry->valueForKey("name").stringValue()), before[0]->text());
    entry->setValueForKey(false, "enabled");
    // The change goes into the defaults, and the notice after it tells the editor to read them
    // again.
    catalogue->storeDefaultsFor(*entry);
    center_.post(kQTComponentConfigChanged);

    const auto after = items();
    ASSERT_EQ(after.size(), before.size() - 1);
    EXPECT_EQ(after[0]->text(), secondTitle);
    // If the first two tags were 1 and 2, the item now in front still has 2, so it goes on naming
    // the same component.
    EXPECT_EQ(after[0]->property(CompressionPresetsController::kTagProperty).toInt(), secondTag);
    // The catalogue saves the change itself a moment later (its timer holds it until then).
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(2 * ComponentConfigurator::kSaveDelaySeconds);
    while (std::chrono::steady_clock::now() < until) platform::RunLoop::main().runOnce(0.05);
}

// Passes a dictionary instead of a tag, the way to describe a component together with a size of
// its own.
TEST_F(SpecialistMenuTest, APresetForAComponentVariationTakesItsSize) {
    // Codes have four characters, so "M4V " needs its trailing blank. With resize on and mode 0,
    // the width of 320 and height of 240 become the preset's movie size.
    const ComponentEntry variation(Value::Dictionary{{"type", "spit"},
                                                     {"subtype", "M4V "},
                                                     {"manufacturer", "appl"},
                                                     {"name", "iPod video"},
                                                     {"enabled", true},
                                                     {"resize", true},
                                                     {"resizeMode", 0},
                                                     {"width", 320},
                                                     {"height", 240}});
    const auto preset = controller_->createSpecialPresetFromDictionary(&variation);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->name(), "iPod video");
    EXPECT_EQ(preset->specialistCodec(), "M4V ");
    EXPECT_EQ(preset->specialistCodecManufacturer(), "appl");
    EXPECT_TRUE(preset->valueForKey("resize").boolValue());
    EXPECT_EQ(preset->resizeMode(), 0);
    EXPECT_EQ(preset->valueForKey("newMovieSizeWidth").integerValue(), 320);
    EXPECT_EQ(preset->valueForKey("newMovieSizeHeight").integerValue(), 240);
    EXPECT_FALSE(preset->valueForKey("followFrameRateOfSourceMovie").boolValue());
}
