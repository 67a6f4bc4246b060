// The presets browser driven through its data source and outline, offscreen: the factory presets
// of the first start and their reset, new, duplicate, delete, cut, copy and paste with the Edit
// menu's validation, refused pasteboard data, and the selection, expansion and sort order kept
// across a relaunch (and a damaged saved state).

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>

#include "PresetsTestSupport.h"
#include "foundation/archiving/KeyedArchiver.h"

namespace {

using platform::Value;
using presets_test::BrowserFixture;

class PresetsBrowserTest : public BrowserFixture {};

TEST_F(PresetsBrowserTest, FirstStartMakesTheFactoryPresetsSelectsH264AndExpandsBuiltIn) {
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Built-in"});
    browser_->factoryPresets.loadDefaults();
    EXPECT_TRUE(prompts_->askedAlerts().empty());  // the first start asks nothing
    const auto factory = ds().factoryDefaultsFolder();
    ASSERT_TRUE(factory);
    const auto presets = factory->compressionPresets();
    // The iPod and iPhone export components of this build's catalogue (the small M4V variation too).
    EXPECT_GE(specialPresetsMade_, 2);
    // No intermediate-codec encoder here: the export components' presets and the twelve rows.
    EXPECT_EQ(presets.size(), 12u + static_cast<std::size_t>(specialPresetsMade_));
    EXPECT_LE(browser_->factoryPresets.progressValue(), FactoryPresets::kProgressMaximum);
    EXPECT_EQ(browser_->factoryPresets.progressValue(), std::min<int>(21, static_cast<int>(presets.size())));
    struct Row {
        const char* name;
        bool resize;
        int mode, width, height;
        float percentage;
        bool follow;
    };
    const Row rows[] = {
        {"Web 800x600", true, 0, 800, 600, 0, false},   {"Half size", true, 1, 0, 0, 50.0f, false},
        {"YouTube", true, 0, 640, 480, 0, true},        {"Blip.TV (small)", true, 0, 852, 480, 0, true},
        {"Blip.TV", true, 0, 1280, 720, 0, true},       {"PAL Lossless", false, -1, 0, 0, 0, false},
        {"Apple Animation", false, -1, 0, 0, 0, false}, {"High Compression", false, -1, 0, 0, 0, false},
        {"NTSC Lossless", false, -1, 0, 0, 0, false},   {"PAL H264", false, -1, 0, 0, 0, false},
        {"NTSC H264", false, -1, 0, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto found =
            std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p->name() == row.name; });
        ASSERT_NE(found, presets.end());
        const auto& p = *found;
        EXPECT_TRUE(p->factoryPreset());
        EXPECT_TRUE(p->videoSettings());  // loaded from its settings file
        EXPECT_EQ(p->valueForKey("resize").boolValue(), row.resize);
        if (row.mode >= 0) {
            EXPECT_EQ(p->resizeMode(), row.mode);
        }
        if (row.width) {
            EXPECT_EQ(p->valueForKey("newMovieSizeWidth").intValue(), row.width);
            EXPECT_EQ(p->valueForKey("newMovieSizeHeight").intValue(), row.height);
        }
        if (row.percentage > 0) {
            EXPECT_FLOAT_EQ(p->valueForKey("newMovieSizePercentage").floatValue(), row.percentage);
        }
        EXPECT_EQ(p->valueForKey("followFrameRateOfSourceMovie").boolValue(), row.follow);
    }
    // The first "H264" (not the resized ones made from the same settings) is selected, the folder open.
    ASSERT_EQ(ds().selectedCompressionPresets().size(), 1u);
    EXPECT_EQ(ds().firstSelectedPreset()->name(), "H264");
    EXPECT_FALSE(ds().firstSelectedPreset()->valueForKey("resize").boolValue());
    EXPECT_TRUE(ds().isExpanded(*factory));
    EXPECT_EQ(browser_->datasource.presetArrayController()->selectedObjects().size(), 1u);
    // With factory presets present, the next start makes none.
    browser_->factoryPresets.loadDefaults();
    EXPECT_EQ(factory->compressionPresets().size(), presets.size());
}

TEST_F(PresetsBrowserTest, ResetAsksOnceWithTheSortedNamesAndCancelChangesNothing) {
    const auto factory = ds().factoryDefaultsFolder();
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        auto preset = presetIn(factory, name);
        preset->setValueForKey(Value(true), "factoryPreset");
    }
    const auto mine = userFolder("Mine");
    presetIn(mine, "Kept");
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn + 1);  // Cancel
    browser_->factoryPresets.resetFactoryPresets();
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText, "Are you sure you want to recreate the following presets?");
    EXPECT_EQ(prompts_->askedAlerts()[0].informativeText,
              "\tAlpha\n\tbeta\n\tgamma\n\nNo other presets will be affected.");
    EXPECT_EQ(factory->compressionPresets().size(), 3u);
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);  // OK
    browser_->factoryPresets.resetFactoryPresets();
    EXPECT_EQ(prompts_->askedAlerts().size(), 2u);
    const auto names = namesOf(factory->compressionPresets());
    EXPECT_EQ(std::count(names.begin(), names.end(), "Alpha"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "H264"), 1);
    EXPECT_EQ(namesOf(mine->compressionPresets()), std::vector<std::string>{"Kept"});  // no other preset touched
}

TEST_F(PresetsBrowserTest, AMissingSettingsFileStopsTheMakingWithAnAlertAndKeepsWhatWasMade) {
    // Resources with only the first settings file: the second row raises.
    const std::string partial = folder_.path() + "/Partial";
    std::filesystem::create_directories(partial);
    for (const char* ext : {".audio-settings", ".video-settings"})
        std::filesystem::copy_file(presets_test::factoryResources() + "/H264" + ext, partial + "/H264" + ext);
    platform::Bundle partialBundle(partial);
    browser_->factoryPresets.setBundle(&partialBundle);
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);
    browser_->factoryPresets.loadDefaults();
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText, "Error creating presets");
    EXPECT_NE(prompts_->askedAlerts()[0].informativeText.find("Unable to locate " + partial + "/Apple Animation."),
              std::string::npos);
    const auto names = namesOf(ds().factoryDefaultsFolder()->compressionPresets());
    EXPECT_EQ(std::count(names.begin(), names.end(), "H264"), 1);
    EXPECT_EQ(browser_->factoryPresets.progressIndicator(), nullptr);  // the sheet is down
}

TEST_F(PresetsBrowserTest, CopyAndPasteMakeRenamedCopiesInTheSelectedUserFolder) {
    const auto mine = userFolder("Mine");
    const auto alpha = presetIn(mine, "Alpha", 2);
    ds().reloadEntireView();
    ds().selectObject(alpha);
    EXPECT_TRUE(ds().isExpanded(*mine));  // selecting a preset opens its folder
    EXPECT_EQ(namesOf(ds().selectedCompressionPresets()), std::vector<std::string>{"Alpha"});
    EXPECT_FALSE(ds().validateTag(kPasteTag));
    ds().copy();
    EXPECT_TRUE(ds().validateTag(kPasteTag));
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(
        platform::ui::mimeTypeForPasteboardType(kFoldersPresetsPasteboardType)));
    ds().selectObject(mine);
    ds().paste();
    const auto names = namesOf(ds().sortedCompressionPresets(*mine));
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Alpha copy"}));
    EXPECT_EQ(namesOf(ds().selectedCompressionPresets()), std::vector<std::string>{"Alpha copy"});
    EXPECT_EQ(ds().firstSelectedPreset()->effects().size(), 2u);  // the copy has effects of its own
    EXPECT_EQ(count(kSelectedEffectEntity), 4u);
    // Duplicate: copy then paste; the pasteboard holds the duplicated preset afterwards.
    ds().duplicate();
    EXPECT_EQ(ds().sortedCompressionPresets(*mine).size(), 3u);
    EXPECT_EQ(ds().firstSelectedPreset()->name(), "Alpha copy copy");
}

TEST_F(PresetsBrowserTest, PastingWhileTheFactoryFolderIsSelectedGoesToAUserFolder) {
    const auto factory = ds().factoryDefaultsFolder();
    const auto builtIn = presetIn(factory, "H264");
    builtIn->setValueForKey(Value(true), "factoryPreset");
    ds().reloadEntireView();
    ds().selectObject(builtIn);
    ds().copy();
    // Only the factory folder: a new "Custom" folder takes the paste; the copy is not built in.
    ds().selectObject(factory);
    ds().paste();
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Built-in", "Custom"}));
    const auto custom = folderNamed("Custom");
    ASSERT_EQ(custom->compressionPresets().size(), 1u);
    EXPECT_FALSE(custom->compressionPresets()[0]->factoryPreset());
    EXPECT_EQ(factory->compressionPresets().size(), 1u);
    // A preset of a user folder selected (no folder): the factory rule again, the next folder.
    const auto zeta = userFolder("Zeta");
    ds().reloadEntireView();
    ds().selectObject(custom->compressionPresets()[0]);
    ds().paste();
    EXPECT_EQ(custom->compressionPresets().size(), 2u);
    EXPECT_TRUE(zeta->compressionPresets().empty());
}

TEST_F(PresetsBrowserTest, AnEmptyOrForeignClipboardPastesNothingAndMakesNoFolder) {
    const auto factory = ds().factoryDefaultsFolder();
    ds().reloadEntireView();
    ds().selectObject(factory);
    ds().paste();  // nothing on the pasteboard
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Built-in"});
    // Data of the right type that is no copy form: refused whole, with an alert.
    Value::Dictionary envelope;
    Value::Dictionary form;
    form["state"] = Value::Dictionary{{"name", Value("Evil")}, {"inFolders", Value(Value::Array{})}};
    envelope["presets"] = Value::Array{Value(form)};
    platform::ui::Pasteboard::generalPasteboard().setData(
        {{kFoldersPresetsPasteboardType, platform::KeyedArchiver::archivedDataWithRootObject(Value(envelope))}});
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);
    const std::size_t presetsBefore = count(kCompressionPresetEntity);
    ds().paste();
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts_->askedAlerts()[0].messageText, "The presets cannot be pasted");
    EXPECT_EQ(count(kCompressionPresetEntity), presetsBefore);
    // Bytes that are no archive at all.
    platform::ui::Pasteboard::generalPasteboard().setData({{kFoldersPresetsPasteboardType, Value::Data{1, 2, 3, 4}}});
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);
    ds().paste();
    EXPECT_EQ(prompts_->askedAlerts().size(), 2u);
    EXPECT_EQ(count(kCompressionPresetEntity), presetsBefore);
}

TEST_F(PresetsBrowserTest, DeleteCutAndTheDeleteKeyRemovePresetsWithTheirEffects) {
    const auto mine = userFolder("Mine");
    const auto alpha = presetIn(mine, "Alpha", 3);
    const auto beta = presetIn(mine, "Beta", 1);
    presetIn(mine, "Gamma");
    ds().reloadEntireView();
    ds().selectObject(alpha);
    ds().deleteSelectedObjects();
    EXPECT_EQ(namesOf(ds().sortedCompressionPresets(*mine)), (std::vector<std::string>{"Beta", "Gamma"}));
    EXPECT_EQ(count(kSelectedEffectEntity), 1u);  // the deleted preset's effects went with it
    // The Delete key cuts: gone, and on the pasteboard.
    ds().selectObject(beta);
    outline().setFocus();
    QTest::keyClick(&outline(), Qt::Key_Delete);
    EXPECT_EQ(namesOf(ds().sortedCompressionPresets(*mine)), std::vector<std::string>{"Gamma"});
    EXPECT_EQ(count(kSelectedEffectEntity), 0u);
    EXPECT_TRUE(ds().validateTag(kPasteTag));
    ds().selectObject(mine);
    ds().paste();
    EXPECT_EQ(namesOf(ds().sortedCompressionPresets(*mine)), (std::vector<std::string>{"Beta copy", "Gamma"}));
    // Deleting a folder deletes its presets.
    ds().selectObject(mine);
    ds().deleteSelectedObjects();
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Built-in"});
    EXPECT_EQ(count(kCompressionPresetEntity), 0u);
}

TEST_F(PresetsBrowserTest, TheEditMenuGuardsTheFactoryFolderAndTheDeletedFactoryFolderComesBackEmpty) {
    const auto factory = ds().factoryDefaultsFolder();
    const auto builtIn = presetIn(factory, "H264");
    ds().reloadEntireView();
    ds().selectObject(factory);
    struct Case {
        int tag;
        bool enabled;
    };
    for (const Case c : {Case{kCutTag, false}, Case{kRenameTag, false}, Case{kDeleteTag, false}, Case{kCopyTag, true},
                         Case{kDuplicateTag, true}, Case{kPasteTag, false}, Case{0, true}}) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(ds().validateTag(c.tag), c.enabled);
    }
    ds().selectObject(builtIn);
    EXPECT_TRUE(ds().validateTag(kCutTag));
    outline().clearSelection();
    EXPECT_FALSE(ds().validateTag(kCopyTag));
    // The Delete key still cuts the factory folder; the next need for it makes a new, empty one.
    ds().selectObject(factory);
    outline().setFocus();
    QTest::keyClick(&outline(), Qt::Key_Delete);
    EXPECT_TRUE(folderNames().empty());
    const auto again = ds().factoryDefaultsFolder();
    ASSERT_TRUE(again);
    EXPECT_NE(again, factory);
    EXPECT_EQ(again->name(), "Built-in");
    EXPECT_TRUE(again->factoryFolder());
    EXPECT_TRUE(again->compressionPresets().empty());
}

TEST_F(PresetsBrowserTest, NewPresetGoesIntoTheUserFolderAndOpensForRenaming) {
    const auto mine = userFolder("Mine");
    presetIn(mine, "Alpha");
    ds().reloadEntireView();
    ds().selectObject(mine);
    const auto made = ds().newPreset();
    ASSERT_TRUE(made);
    EXPECT_TRUE(mine->toManyContains("presets", made.get()));
    EXPECT_EQ(ds().firstSelectedPreset(), made);
    runFor(0.2);
    EXPECT_TRUE(outline().isEditing());
    // Typing a name and Return: renamed, still selected, the outline keeps the focus.
    auto* editor = outline().findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "Zed");
    QTest::keyClick(editor, Qt::Key_Return);
    runFor(0);
    EXPECT_EQ(made->name(), "Zed");
    EXPECT_EQ(ds().firstSelectedPreset(), made);
    EXPECT_FALSE(outline().isEditing());
}

TEST_F(PresetsBrowserTest, SelectionExpansionAndSortOrderComeBackAfterARelaunch) {
    const auto alphaFolder = userFolder("Alpha folder");
    const auto mine = userFolder("Mine");
    presetIn(mine, "One");
    const auto two = presetIn(mine, "Two");
    presetIn(alphaFolder, "Other");
    ds().reloadEntireView();
    ds().selectObjects({two, alphaFolder});
    // Sorted descending by a click on the header.
    emit outline().header()->sectionClicked(0);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Mine", "Built-in", "Alpha folder"}));
    EXPECT_EQ(namesOf(ds().selectedCompressionPresets()), std::vector<std::string>{"Two"});
    relaunch();
    // The delegate's last start-up step.
    ds().reselectLastSelectedItems();
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Mine", "Built-in", "Alpha folder"}));
    EXPECT_EQ(outline().header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(namesOf(ds().selectedCompressionPresets()), std::vector<std::string>{"Two"});
    ASSERT_EQ(ds().selectedFolders().size(), 1u);
    EXPECT_EQ(ds().selectedFolders()[0]->name(), "Alpha folder");
    EXPECT_TRUE(ds().isExpanded(*folderNamed("Mine")));
    EXPECT_FALSE(ds().isExpanded(*folderNamed("Alpha folder")));
    // A preset deleted since the last quit is skipped.
    const auto presetNamed = [&](const char* name) {
        for (const auto& p : ds().sortedCompressionPresets(*folderNamed("Mine")))
            if (p->name() == name) return p;
        return CompressionPreset::Ref();
    };
    ds().selectObject(presetNamed("Two"));
    relaunch();
    auto gone = presetNamed("Two");
    ASSERT_TRUE(gone);
    context_->deleteObject(gone);
    ds().reloadEntireView();
    ds().reselectLastSelectedItems();
    EXPECT_TRUE(ds().selectedCompressionPresets().empty());
}

TEST_F(PresetsBrowserTest, ADamagedSavedSelectionOrSortOrderFallsBackToTheDefaultWithALogLine) {
    const auto mine = userFolder("Mine");
    presetIn(mine, "One");
    ds().reloadEntireView();
    relaunch();
    defaults_->setObject(Value(Value::Array{Value(Value::Data{0xde, 0xad, 0xbe, 0xef})}), kLastSelectedItemIDsKey);
    defaults_->setObject(Value(Value::Data{'b', 'p', 'l', 'i', 's', 't'}),
                         sortingDescriptorsKey(kPresetsBrowserAutosaveName));
    // A well-formed archive naming a sort key of the wrong kind is refused too.
    Value::Dictionary wrong{{"key", Value(42)}, {"ascending", Value(true)}};
    defaults_->setObject(Value(platform::KeyedArchiver::archivedDataWithRootObject(Value(Value::Array{Value(wrong)}))),
                         sortingDescriptorsKey(kPresetsBrowserAutosaveName) + "Spare");
    EXPECT_THROW(
        unarchiveSortOrder(defaults_->objectForKey(sortingDescriptorsKey(kPresetsBrowserAutosaveName) + "Spare")),
        platform::Exception);
    defaults_->synchronize();
    window_.reset();
    browser_.reset();
    context_.reset();
    defaults_.reset();
    setEnableGlobalLogging(true);
    testing::internal::CaptureStdout();
    launch();
    ds().reselectLastSelectedItems();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The stored sort order is damaged - PresetsBrowser falls back to its default sort order"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("The saved selection lastSelectedItemIDs is damaged - the first row is selected instead"),
              std::string::npos)
        << out;
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Built-in", "Mine"}));  // ascending by name
    ASSERT_EQ(ds().selectedFolders().size(), 1u);
    EXPECT_EQ(ds().selectedFolders()[0]->name(), "Built-in");
}

}  // namespace
