// The launcher's window: keys offered to the registry first except in text entries, the
// registry's rules, the About box, the module loading failures and their report.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "../support/QtTestSupport.h"
#include "AboutBox.h"
#include "KickstartQuillar.h"
#include "LauncherApplication.h"
#include "MainWindow.h"
#include "foundation/Exception.h"
#include "ui/GlobalKeyHandling.h"
#include "ui/ScriptedPrompts.h"

namespace {

// Consumes the transport keys and counts what it saw.
class TransportKeys final : public platform::ui::KeyEventHandler {
public:
    bool handleKeyEvent(const QKeyEvent& event) override {
        ++keys;
        const int key = event.key();
        return key == Qt::Key_Space || key == Qt::Key_I || key == Qt::Key_O || key == Qt::Key_J || key == Qt::Key_K ||
               key == Qt::Key_L || key == Qt::Key_Left || key == Qt::Key_Right;
    }
    bool handleFlagsChanged(const QKeyEvent&) override {
        ++flags;
        return false;
    }
    int keys = 0;
    int flags = 0;
};

// Answers only modifier changes.
class FlagsOnly final : public platform::ui::KeyEventHandler {
public:
    bool answersKeyEvents() const override { return false; }
    bool handleKeyEvent(const QKeyEvent&) override {
        ++keys;
        return false;
    }
    bool handleFlagsChanged(const QKeyEvent&) override {
        ++flags;
        return false;
    }
    int keys = 0;
    int flags = 0;
};

std::shared_ptr<TransportKeys> transport() {
    static const auto handler = [] {
        auto h = std::make_shared<TransportKeys>();
        platform::ui::registerKeyDownHandler(h);
        platform::ui::registerKeyDownHandler(h);  // twice: one entry
        return h;
    }();
    return handler;
}

class MainWindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        handler_ = transport();
        window_ = std::make_unique<MainWindow>();
        auto* layout = new QVBoxLayout(window_->contentView());
        button_ = new QPushButton("Play", window_->contentView());
        line_ = new QLineEdit(window_->contentView());
        spin_ = new QSpinBox(window_->contentView());
        combo_ = new QComboBox(window_->contentView());
        combo_->setEditable(true);
        text_ = new QPlainTextEdit(window_->contentView());
        table_ = new QTableView(window_->contentView());
        auto* model = new QStandardItemModel(1, 1, table_);
        model->setItem(0, 0, new QStandardItem("Preset"));
        table_->setModel(model);
        for (QWidget* w : std::initializer_list<QWidget*>{button_, line_, spin_, combo_, text_, table_})
            layout->addWidget(w);
        window_->resize(400, 500);
        window_->show();
        QApplication::setActiveWindow(window_.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override { window_.reset(); }

    std::shared_ptr<TransportKeys> handler_;
    std::unique_ptr<MainWindow> window_;
    QPushButton* button_ = nullptr;
    QLineEdit* line_ = nullptr;
    QSpinBox* spin_ = nullptr;
    QComboBox* combo_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QTableView* table_ = nullptr;
};

TEST_F(MainWindowKeysTest, ARegisteredHandlerTakesTheTransportKeysBeforeTheFocusedControl) {
    int clicks = 0;
    QObject::connect(button_, &QPushButton::clicked, button_, [&] { ++clicks; });
    button_->setFocus();
    const int before = handler_->keys;
    QTest::keyClick(button_, Qt::Key_Space);  // a consumed key never reaches the button
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(handler_->keys, before + 1);     // offered once, not once per parent widget
    QTest::keyClick(button_, Qt::Key_Return);  // not consumed: the window handles it as usual
    EXPECT_EQ(handler_->keys, before + 2);
    const int flags = handler_->flags;
    QTest::keyPress(button_, Qt::Key_Shift);
    EXPECT_EQ(handler_->flags, flags + 1);
    QTest::keyRelease(button_, Qt::Key_Shift);
}

TEST_F(MainWindowKeysTest, TextEntriesKeepTheirKeysSoANameCanHoldTheTransportLetters) {
    line_->setFocus();
    const int before = handler_->keys;
    QTest::keyClicks(line_, "Kilo IJ");
    EXPECT_EQ(line_->text(), "Kilo IJ");
    QTest::keyClick(line_, Qt::Key_Left);
    QTest::keyClick(line_, Qt::Key_Backspace);
    EXPECT_EQ(line_->text(), "Kilo J");
    text_->setFocus();
    QTest::keyClicks(text_, "ol ");
    EXPECT_EQ(text_->toPlainText(), "ol ");
    combo_->setFocus();
    QTest::keyClicks(combo_, "lo");
    EXPECT_EQ(combo_->currentText(), "lo");
    spin_->setFocus();
    QTest::keyClick(spin_, Qt::Key_Up);
    EXPECT_EQ(spin_->value(), 1);
    EXPECT_EQ(handler_->keys, before);
    // A table cell being edited is a text entry too; the table itself is not.
    table_->setFocus();
    table_->edit(table_->model()->index(0, 0));
    auto* editor = table_->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "Lo K");
    EXPECT_EQ(handler_->keys, before);
    EXPECT_EQ(editor->text(), "Lo K");
    table_->closePersistentEditor(table_->model()->index(0, 0));
    table_->setFocus();
    table_->setCurrentIndex(QModelIndex());
    QTest::keyClick(table_, Qt::Key_L);
    EXPECT_EQ(handler_->keys, before + 1);
}

TEST(GlobalKeyRegistry, FlagsOnlyHandlersNeverSeeKeyDownsAndLateHandlersWaitForTheNextEvent) {
    pellux_test::application();
    transport();
    const auto flagsOnly = std::make_shared<FlagsOnly>();
    platform::ui::registerKeyDownHandler(flagsOnly);
    const std::size_t count = platform::ui::registeredKeyHandlerCount();
    platform::ui::registerKeyDownHandler(flagsOnly);
    EXPECT_EQ(platform::ui::registeredKeyHandlerCount(), count);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_FALSE(platform::ui::handleKeyEvent(press));
    EXPECT_EQ(flagsOnly->keys, 0);
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(platform::ui::handleFlagsChanged(shift));
    EXPECT_EQ(flagsOnly->flags, 1);

    // A handler registered while an event is offered is first offered the next one.
    class Registering final : public platform::ui::KeyEventHandler {
    public:
        bool handleKeyEvent(const QKeyEvent&) override {
            if (!late) {
                late = std::make_shared<TransportKeys>();
                platform::ui::registerKeyDownHandler(late);
            }
            return false;
        }
        std::shared_ptr<TransportKeys> late;
    };
    const auto registering = std::make_shared<Registering>();
    platform::ui::registerKeyDownHandler(registering);
    QKeyEvent y(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, "y");
    EXPECT_FALSE(platform::ui::handleKeyEvent(y));
    ASSERT_TRUE(registering->late);
    EXPECT_EQ(registering->late->keys, 0);
    EXPECT_FALSE(platform::ui::handleKeyEvent(y));
    EXPECT_EQ(registering->late->keys, 1);
}

TEST(AboutBox, OpensOnceWithTheBundleVersionAndKeepsItsFrame) {
    pellux_test::application();
    MainWindow window;
    window.showAboutBox();
    AboutBoxWindowController* about = window.aboutController();
    ASSERT_NE(about, nullptr);
    QWidget* first = about->window();
    EXPECT_TRUE(about->versionText()->text().startsWith("Version "));
    EXPECT_FALSE(about->versionText()->text().contains("%@"));
    EXPECT_TRUE(about->localizationsText()->toPlainText().contains("Pellux"));
    first->move(first->x() + 17, first->y() + 9);
    const QPoint moved = first->pos();
    about->close();
    window.showAboutBox();
    EXPECT_EQ(window.aboutController()->window(), first);
    EXPECT_EQ(first->pos(), moved);
    about->close();
}

TEST(KickstartQuillar, AMissingModuleOrDelegateRaisesNamingTheModule) {
    try {
        KickstartQuillar::makeApplicationDelegate("/nonexistent/lib/Pellux/PelluxStuff.so");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), KickstartQuillar::kNoDravelException);
        EXPECT_NE(e.reason().find("Unable to load the Dravel bundle! - not found!"), std::string::npos);
        EXPECT_NE(e.reason().find("/nonexistent/lib/Pellux/PelluxStuff.so"), std::string::npos);
    }
    try {
        KickstartQuillar::makeApplicationDelegate(PELLUX_BINARY_DIR "/test-modules/NoDelegateStuff.so");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), KickstartQuillar::kNoDelegateException);
    }
    auto delegate = KickstartQuillar::makeApplicationDelegate(PELLUX_BINARY_DIR "/lib/Pellux/PelluxStuff.so");
    EXPECT_NE(delegate, nullptr);
}

TEST(LauncherFailure, IsReportedOnStandardErrorAndInAnAlert) {
    pellux_test::application();
    auto prompts = std::make_shared<platform::ui::ScriptedPrompts>();
    prompts->answerAlert(platform::ui::kAlertFirstButtonReturn);
    platform::ui::setPrompts(prompts);
    testing::internal::CaptureStderr();
    const int status = LauncherApplication::reportLaunchFailure("Unable to load the Dravel bundle! - not found!");
    const std::string err = testing::internal::GetCapturedStderr();
    platform::ui::setPrompts(nullptr);
    EXPECT_EQ(status, LauncherApplication::kLaunchFailureStatus);
    EXPECT_NE(err.find("Pellux: Unable to load the Dravel bundle! - not found!"), std::string::npos);
    ASSERT_EQ(prompts->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts->askedAlerts()[0].messageText, "Pellux cannot start.");
    EXPECT_EQ(prompts->askedAlerts()[0].informativeText, "Unable to load the Dravel bundle! - not found!");
}

}  // namespace
