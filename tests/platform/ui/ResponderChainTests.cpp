// The responder chain and menu validation by tag: the first responder that performs an action
// gets it, menus validate their items when they open, and an item its target refuses cannot
// fire through its shortcut.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <algorithm>

#include "../../support/QtTestSupport.h"
#include "ui/ResponderChain.h"

using namespace platform::ui;

namespace {

constexpr int kCopyTag = 10;
constexpr int kDeleteTag = 20;

// A table-like view that copies only while it has something selected. (Not a text field: a
// field takes Ctrl+C for itself before any shortcut sees it.)
class ListView final : public QWidget, public Responder {
public:
    explicit ListView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    bool respondsToAction(std::string_view action) const override { return action == "copy:" || action == "delete:"; }
    void performAction(std::string_view action, QObject*) override { performed.emplace_back(action); }
    bool validateMenuItem(const MenuItemInfo& item) override {
        validatedTags.push_back(item.tag);
        return item.tag == kCopyTag ? hasSelection : true;
    }
    bool hasSelection = false;
    std::vector<std::string> performed;
    std::vector<int> validatedTags;
};

class Delegate final : public Responder {
public:
    bool respondsToAction(std::string_view action) const override { return action == "showPreferences:"; }
    void performAction(std::string_view action, QObject*) override { performed.emplace_back(action); }
    std::vector<std::string> performed;
};

class ResponderChainTests : public ::testing::Test {
protected:
    bool applicationReady_ = (pellux_test::application(), true);  // before the widget members

    void SetUp() override {
        list = new ListView(&window);
        window.setCentralWidget(list);
        QMenu* edit = window.menuBar()->addMenu("Edit");
        copy = addMenuItem(edit, "Copy", "copy:", kCopyTag, QKeySequence::Copy);
        remove = addMenuItem(edit, "Delete", "delete:", kDeleteTag, QKeySequence(Qt::CTRL | Qt::Key_Backspace));
        preferences = addMenuItem(edit, "Settings...", "showPreferences:", 0, QKeySequence::Preferences);
        orphan = addMenuItem(edit, "Nobody", "nobodyDoesThis:", 0, QKeySequence(Qt::CTRL | Qt::Key_J));
        editMenu = edit;
        window.show();
        QApplication::setActiveWindow(&window);
        list->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ResponderChain::setApplicationResponder(&delegate);
    }
    void TearDown() override { ResponderChain::setApplicationResponder(nullptr); }

    QMainWindow window;
    ListView* list = nullptr;
    QMenu* editMenu = nullptr;
    QAction* copy = nullptr;
    QAction* remove = nullptr;
    QAction* preferences = nullptr;
    QAction* orphan = nullptr;
    Delegate delegate;
};

}  // namespace

TEST_F(ResponderChainTests, DisabledItemCannotFireThroughItsShortcut) {
    copy->setEnabled(true);  // stale state from an earlier menu opening
    list->hasSelection = false;
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(list->performed.empty());
    EXPECT_FALSE(copy->isEnabled());
    ASSERT_FALSE(list->validatedTags.empty());
    EXPECT_TRUE(
        std::all_of(list->validatedTags.begin(), list->validatedTags.end(), [](int tag) { return tag == kCopyTag; }));

    list->hasSelection = true;
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(list->performed, std::vector<std::string>{"copy:"});

    // Refused between the key and the firing: the item is checked again when it triggers.
    list->hasSelection = false;
    copy->setEnabled(true);
    copy->trigger();
    EXPECT_EQ(list->performed.size(), 1u);
}

TEST_F(ResponderChainTests, MenuOpeningValidatesEveryItemByTag) {
    list->hasSelection = false;
    emit editMenu->aboutToShow();
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_TRUE(preferences->isEnabled());  // the application's responder performs it
    EXPECT_FALSE(orphan->isEnabled());      // nobody performs it
    QTest::keyClick(list, Qt::Key_J, Qt::ControlModifier);
    EXPECT_TRUE(list->performed.empty());
}

TEST_F(ResponderChainTests, ActionsGoUpTheChainToTheWindowControllerAndTheApplication) {
    Delegate windowController;
    ResponderChain::attachResponder(&window, &windowController);
    // The window's controller comes before the application's delegate.
    EXPECT_EQ(ResponderChain::targetForAction("showPreferences:"), &windowController);
    EXPECT_EQ(ResponderChain::targetForAction("copy:"), list);
    ResponderChain::detachResponder(&window, &windowController);
    EXPECT_EQ(ResponderChain::targetForAction("showPreferences:"), &delegate);
    EXPECT_TRUE(ResponderChain::sendAction("showPreferences:", nullptr));
    EXPECT_EQ(delegate.performed, std::vector<std::string>{"showPreferences:"});
    EXPECT_FALSE(ResponderChain::sendAction("nobodyDoesThis:", nullptr));
}
