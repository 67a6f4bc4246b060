// Pane modules loaded from one folder: numeric order, equal orders kept in load order, the
// resizing flags, bad modules reported and skipped, the toolbar's selection; module folders.

#include <QToolBar>

#include "../../support/QtTestSupport.h"
#include "Preferences/GenericPreferencesController.h"
#include "Preferences/ModulePaths.h"

namespace {

TEST(PreferencePanes, AreOrderedByTheirNumbersAndEqualOrdersKeepTheirLoadOrder) {
    pellux_test::application();
    int owner = 0;
    GenericPreferencesController prefs(PELLUX_TEST_PANES_DIR "/ordered", "", &owner);
    EXPECT_TRUE(prefs.loadFailures().empty());
    EXPECT_EQ(prefs.paneOrder(), (std::vector<std::string>{"Alpha", "Beta", "Delta", "Gamma"}));  // load order
    prefs.setPanesOrderAutomatically();
    // 1, 2, 2, 10: numeric, not alphabetical; both panes of order 2 stay, in load order.
    EXPECT_EQ(prefs.paneOrder(), (std::vector<std::string>{"Gamma", "Alpha", "Delta", "Beta"}));
    EXPECT_EQ(prefs.toolbarSelectableItemIdentifiers(), prefs.paneOrder());
    ASSERT_NE(prefs.pane("Gamma"), nullptr);
    EXPECT_EQ(prefs.pane("Gamma")->controller(), &owner);
    EXPECT_FALSE(prefs.pane("Gamma")->allowsHorizontalResizing());  // a boolean, not the string "YES"
    EXPECT_TRUE(prefs.pane("Gamma")->allowsVerticalResizing());
    EXPECT_FALSE(prefs.pane("Alpha")->allowsVerticalResizing());
    EXPECT_EQ(prefs.pane("Alpha")->paneToolTip(), "");
    prefs.showWindow();
    EXPECT_EQ(prefs.window()->windowTitle(), "Gamma");
    EXPECT_EQ(prefs.selectedItemIdentifier(), "Gamma");
    prefs.showPreferencePane("Delta");
    EXPECT_EQ(prefs.window()->windowTitle(), "Delta");
    EXPECT_EQ(prefs.selectedItemIdentifier(), "Delta");
    auto* toolbar = prefs.window()->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    ASSERT_EQ(toolbar->actions().size(), 4);
    EXPECT_EQ(toolbar->actions()[0]->text(), "Gamma");
    toolbar->actions()[3]->trigger();
    EXPECT_EQ(prefs.window()->windowTitle(), "Beta");
    pellux_test::saveArtifact(prefs.window()->grab().toImage(), QStringLiteral("preferences-test-panes"));
}

TEST(PreferencePanes, BadModulesAreReportedAndSkippedWhileTheOthersLoad) {
    pellux_test::application();
    testing::internal::CaptureStderr();
    GenericPreferencesController prefs(PELLUX_TEST_PANES_DIR "/bad", "", nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    prefs.setPanesOrderAutomatically();
    EXPECT_EQ(prefs.paneOrder(), (std::vector<std::string>{"Alpha", "Zeta"}));
    ASSERT_EQ(prefs.loadFailures().size(), 4u) << err;
    const auto failed = [&](const std::string& text) {
        for (const auto& f : prefs.loadFailures()) {
            if (f.find(text) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(failed("Could not obtain name of Principal Class for bundle: " PELLUX_TEST_PANES_DIR
                       "/bad/Broken.preferencePane"));
    EXPECT_TRUE(failed("(GPC) Did not load bundle: " PELLUX_TEST_PANES_DIR
                       "/bad/Copy.preferencePane because its Principal Class BadAlphaPane cannot be found."));
    EXPECT_TRUE(failed("Could not initialize bundle: " PELLUX_TEST_PANES_DIR "/bad/Missing.preferencePane"));
    EXPECT_TRUE(failed("Principal Class BadNotSubPane is not a subclass of GenericPreferencesPaneController"));
    EXPECT_NE(err.find("preference pane skipped"), std::string::npos);
    prefs.showWindow();
    EXPECT_EQ(prefs.window()->windowTitle(), "Alpha");
}

TEST(ModulePaths, AreDerivedFromTheExecutableAlone) {
    EXPECT_EQ(pellux::modules::moduleFolderForExecutable("/opt/pellux/bin/Pellux"), "/opt/pellux/bin/../lib/Pellux");
    EXPECT_EQ(pellux::modules::moduleFolder(),
              pellux::modules::moduleFolderForExecutable(pellux::modules::executablePath()));
    EXPECT_EQ(pellux::modules::executablePath().rfind(PELLUX_BINARY_DIR, 0), 0u);
}

}  // namespace
