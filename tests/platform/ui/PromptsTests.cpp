// Prompts: the scripted fake answers in order and refuses what was not scripted; the Qt alerts
// show outside text as plain text, and a sheet is window-modal and answers through its completion.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include "../../support/QtTestSupport.h"
#include "foundation/Exception.h"
#include "ui/ScriptedPrompts.h"

using namespace platform;
using namespace platform::ui;

TEST(PromptsTests, ScriptedPromptsAnswerInOrderAndRecordWhatWasAsked) {
    ScriptedPrompts prompts;
    // Responses count up from the first button's value, so adding 1 picks the button at index 1,
    // here "Cancel".
    prompts.answerAlert(kAlertFirstButtonReturn + 1);
    prompts.answerOpen(Paths{"/tmp/a.mov", "/tmp/b.mov"});
    // An empty optional stands for a panel that was dismissed without a choice.
    prompts.answerSave(std::nullopt);

    EXPECT_EQ(prompts.runAlert({"Delete the preset?", "It cannot be undone.", {"Delete", "Cancel"}}, nullptr),
              kAlertFirstButtonReturn + 1);
    std::optional<Paths> opened;
    prompts.beginOpenSheet({"Add Movies", "", {"mov"}, true}, nullptr,
                           [&](std::optional<Paths> p) { opened = std::move(p); });
    // The fake calls the completion before the begin call returns, so the result can be checked
    // without turning an event loop.
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->size(), 2u);
    EXPECT_FALSE(prompts.runSavePanel({"Save Clip", "", "clip.mov", "mov"}, nullptr).has_value());

    ASSERT_EQ(prompts.askedAlerts().size(), 1u);
    EXPECT_EQ(prompts.askedAlerts()[0].buttons[1], "Cancel");
    EXPECT_EQ(prompts.askedOpens()[0].allowedExtensions, std::vector<std::string>{"mov"});
    EXPECT_EQ(prompts.askedSaves()[0].nameFieldValue, "clip.mov");
    EXPECT_EQ(prompts.wereSheets(), (std::vector<bool>{false, true, false}));

    // The one scripted alert answer was used up above, so this second alert has none left and must
    // raise instead of inventing one.
    EXPECT_THROW(prompts.runAlert({"Unexpected"}, nullptr), Exception);
}

TEST(PromptsTests, QtAlertSheetIsWindowModalPlainTextAndAnswersByButton) {
    pellux_test::application();
    QWidget window;
    window.resize(400, 300);
    window.show();
    QtPrompts prompts;
    int answer = 0;
    prompts.beginAlertSheet(
        {"The file <b>clip.mov</b> could not be read", "", {"OK", "Show File"}, AlertStyle::Warning}, &window,
        [&](int response) { answer = response; });
    // The box is found as a child of the window it was given, and the begin call has returned
    // while it is still open.
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Under Qt's default automatic format the tags in the file name could be taken as markup; as
    // plain text they stay visible.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "The file <b>clip.mov</b> could not be read");
    QAbstractButton* second = nullptr;
    // The button is looked up by its label, since a message box may arrange its buttons
    // differently on each platform.
    for (auto* button : box->buttons()) {
        if (button->text() == "Show File") second = button;
    }
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(answer, kAlertFirstButtonReturn + 1);
}

TEST(PromptsTests, InstalledPromptsCanBeReplacedAndRestored) {
    auto scripted = std::make_shared<ScriptedPrompts>();
    scripted->answerAlert(kAlertFirstButtonReturn);
    setPrompts(scripted);
    EXPECT_EQ(prompts().runAlert({"Quit?"}, nullptr), kAlertFirstButtonReturn);
    // Null puts the Qt prompts back, which also keeps the scripted ones from leaking into later
    // tests.
    setPrompts(nullptr);
    EXPECT_NE(dynamic_cast<QtPrompts*>(&prompts()), nullptr);
}
