// The window-builder mechanism, through one builder: objects, outlets, bindings, the wake order
// and the order in which a loaded window lets go of its objects.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "../../support/ObservableRecord.h"
#include "../../support/QtTestSupport.h"
#include "foundation/Exception.h"
#include "ui/ArrayController.h"
#include "ui/WindowBuilder.h"

using namespace platform;
using namespace platform::ui;
using pellux_test::ObservableRecord;
using pellux_test::refOf;

namespace {

// Shared by all controllers in the process, so a test that reads it has to clear it before loading
// a window.
std::vector<std::string> wakeLog;

class NameFieldController final : public QObject, public Awakable {
public:
    explicit NameFieldController(std::string name) : name_(std::move(name)) {}
    void awakeFromNib() override {
        // At waking every outlet is set and every binding applied.
        wakeLog.push_back(
            name_ + (field && !field->text().isEmpty() ? " sees " + field->text().toStdString() : " sees nothing"));
    }
    // Not owned: the line edit belongs to the window's widget tree, and the builder sets this
    // pointer before waking.
    QLineEdit* field = nullptr;

private:
    std::string name_;
};

// Builds a window whose name field shows the owner's name. The owner becomes the array
// controller's content, the field is bound to the controller's selection, and two controllers are
// queued for waking. It runs inside loadWindow, so nothing here wakes the objects itself.
void buildNameWindow(LoadedWindow& loaded) {
    auto window = loaded.addTopLevel(std::make_unique<QWidget>());
    auto* layout = new QVBoxLayout(window);
    // Made in another order than the keyboard should visit them.
    auto* notes = new QLineEdit(window);
    auto* field = new QLineEdit(window);
    layout->addWidget(notes);
    layout->addWidget(field);
    loaded.setOutlet("notesField", notes);
    // Without this, Tab would follow creation order and visit the notes before the name.
    LoadedWindow::setFocusOrder({field, notes});
    auto controller = loaded.addObject(std::make_shared<ArrayController>());
    // With the owner as the sole content, "selection.name" resolves to the owner's own name.
    controller->setContent({loaded.owner()});
    loaded.setOutlet("nameField", field);
    loaded.setOutlet("window", window);
    auto first = loaded.addObject(std::make_shared<NameFieldController>("first"));
    auto second = loaded.addObject(std::make_shared<NameFieldController>("second"));
    first->field = field;
    second->field = field;
    loaded.bindings().bindValue(field, controller, "selection.name");
    // The order of these two calls is the order that the wake log must show.
    loaded.addToWakeOrder(first.get());
    loaded.addToWakeOrder(second.get());
}

}  // namespace

TEST(WindowBuilderTests, BuildsBindsAndWakesInOrder) {
    pellux_test::application();
    registerWindowBuilder("NameWindow", buildNameWindow);
    auto record = ObservableRecord::make({{"name", "Ann"}});
    wakeLog.clear();
    auto loaded = loadWindow("NameWindow", refOf(record));
    // Both entries contain "Ann", which proves that the binding had filled the field before the
    // first controller woke.
    EXPECT_EQ(wakeLog, (std::vector<std::string>{"first sees Ann", "second sees Ann"}));
    ASSERT_NE(loaded->outlet<QLineEdit>("nameField"), nullptr);
    EXPECT_EQ(loaded->outlet<QLineEdit>("window"), nullptr);  // the outlet is of another class
    EXPECT_EQ(loaded->topLevelWidgets().size(), 1u);

    // The change travels from the record through the controller's selection to the field, with no
    // reload.
    record->setValueForKey("Bea", "name");
    EXPECT_EQ(loaded->outlet<QLineEdit>("nameField")->text(), "Bea");

    loaded->wake();  // once only
    EXPECT_EQ(wakeLog.size(), 2u);

    // Ending the window ends every observation on the owner.
    const long before = record.use_count();
    loaded.reset();
    EXPECT_LT(record.use_count(), before);
    EXPECT_EQ(record.use_count(), 1);
    // The field is gone by now, so an observer left behind would be called on destroyed objects
    // here.
    record->setValueForKey("Cy", "name");
}

TEST(WindowBuilderTests, TabFollowsTheBuildersFocusOrder) {
    pellux_test::application();
    // Registered again here so that this test does not depend on another one having run first.
    registerWindowBuilder("NameWindow", buildNameWindow);
    auto record = ObservableRecord::make({{"name", "Ann"}});
    auto loaded = loadWindow("NameWindow", refOf(record));
    QWidget* window = loaded->outlet<QWidget>("window");
    window->show();
    QApplication::setActiveWindow(window);
    // Keyboard focus moves between widgets only in an active window, so the key clicks must wait
    // for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* name = loaded->outlet<QLineEdit>("nameField");
    auto* notes = loaded->outlet<QLineEdit>("notesField");
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), notes);
    QTest::keyClick(notes, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), name);
}

TEST(WindowBuilderTests, UnknownWindowRaises) {
    pellux_test::application();
    EXPECT_THROW(loadWindow("NoSuchWindow"), Exception);
}
