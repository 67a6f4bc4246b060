// Widget bindings: values through the selection proxy with multiple selection, value
// transformers in both directions, pending edits, enabled and hidden, table selection, and
// observations that end before the observed objects do.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <thread>

#include "../../support/ObservableRecord.h"
#include "../../support/QtTestSupport.h"
#include "foundation/runloop/MainThread.h"
#include "ui/ArrayController.h"
#include "ui/Binders.h"
#include "ui/ItemModels.h"
#include "ui/ValueTransformer.h"

using namespace platform;
using namespace platform::ui;
using pellux_test::ObservableRecord;
using pellux_test::refOf;

namespace {

class BindersTests : public ::testing::Test {
protected:
    // Members are initialised in declaration order, and a QWidget may not be created before the
    // application object. The comma expression makes that call and then yields true.
    bool applicationReady_ = (pellux_test::application(), true);  // before the widget members

    void SetUp() override {
        markMainThread();
        // The names differ while muted and volume agree, so selecting both records gives a marker
        // for the name and plain values for the rest.
        ann = ObservableRecord::make({{"name", "Ann"}, {"muted", false}, {"volume", 40}});
        bob = ObservableRecord::make({{"name", "Bob"}, {"muted", false}, {"volume", 40}});
        controller = std::make_shared<ArrayController>();
        controller->setContent({refOf(ann), refOf(bob)});
        // Laid out, so that a click at a widget's place reaches that widget.
        new QVBoxLayout(&window);
        window.resize(300, 400);
        window.show();
    }

    std::shared_ptr<ObservableRecord> ann, bob;
    std::shared_ptr<ArrayController> controller;
    QWidget window;
    // Declared last and so destroyed first, while the window, the controller and the records it is
    // bound to still exist.
    BindingSet bindings;
};

}  // namespace

TEST_F(BindersTests, LineEditShowsMarkersAndWritesEverySelectedObject) {
    auto* edit = new QLineEdit(&window);
    window.layout()->addWidget(edit);
    bindings.bindValue(edit, controller, "selection.name");
    // The controller selected the first record by itself when it received its content.
    EXPECT_EQ(edit->text(), "Ann");

    controller->setSelectionIndexes({0, 1});
    EXPECT_EQ(edit->text(), "");
    // Two different names have no common text, so the field stays empty and its placeholder tells
    // why. It remains enabled, because typing is how both are given one name.
    EXPECT_EQ(edit->placeholderText(), "Multiple Values");
    EXPECT_TRUE(edit->isEnabled());

    // Typed text stays pending until editing ends.
    edit->setFocus();
    QTest::keyClicks(edit, "Both");
    EXPECT_EQ(ann->valueForKey("name"), Value("Ann"));
    // Return ends the editing, and the selection proxy passes the text on to both records.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(ann->valueForKey("name"), Value("Both"));
    EXPECT_EQ(bob->valueForKey("name"), Value("Both"));
    EXPECT_EQ(edit->text(), "Both");

    // Lets the controller stay without a selection, which is the state checked next.
    controller->avoidsEmptySelection = false;
    controller->setSelectionIndexes({});
    EXPECT_EQ(edit->placeholderText(), "No Selection");
    // Without a selection there is no object to write to, so the binding disables the field,
    // unlike in the case of several values.
    EXPECT_FALSE(edit->isEnabled());
}

TEST_F(BindersTests, CommitEditingWritesPendingEditsAndRefusedValuesAreShownAgain) {
    auto* edit = new QLineEdit(&window);
    window.layout()->addWidget(edit);
    bindings.bindValue(edit, ann, "name");
    // The keys go in after the bound text "Ann", giving "Annie", and stay pending as no editing
    // has ended.
    QTest::keyClicks(edit, "ie");
    EXPECT_EQ(ann->valueForKey("name"), Value("Ann"));
    EXPECT_TRUE(bindings.commitEditing());
    EXPECT_EQ(ann->valueForKey("name"), Value("Annie"));

    // From here the record rejects new names. The commit then reports false, and the field drops
    // "Annie!" for the value the record still has.
    ann->refuseKey("name");
    QTest::keyClicks(edit, "!");
    EXPECT_FALSE(bindings.commitEditing());
    EXPECT_EQ(ann->valueForKey("name"), Value("Annie"));
    EXPECT_EQ(edit->text(), "Annie");
}

TEST_F(BindersTests, ContinuousUpdatesWriteEachChange) {
    auto* spin = new QSpinBox(&window);
    window.layout()->addWidget(spin);
    spin->setRange(0, 100);
    BindingOptions options;
    // Without this option an edit waits for the end of editing; with it the single step from 40 to
    // 41 reaches both records at once.
    options.continuouslyUpdatesValue = true;
    bindings.bindValue(spin, controller, "selection.volume", options);
    controller->setSelectionIndexes({0, 1});
    EXPECT_EQ(spin->value(), 40);
    spin->stepUp();
    EXPECT_EQ(ann->valueForKey("volume"), Value(41));
    EXPECT_EQ(bob->valueForKey("volume"), Value(41));
}

TEST_F(BindersTests, ValueTransformersApplyBothWaysAndToEnabledAndHidden) {
    auto* check = new QCheckBox(&window);
    window.layout()->addWidget(check);
    auto* volume = new QSpinBox(&window);
    window.layout()->addWidget(volume);
    auto* label = new QLabel(&window);
    window.layout()->addWidget(label);
    BindingOptions negate;
    negate.valueTransformerName = "NSNegateBoolean";
    bindings.bindValue(check, controller, "selection.muted", negate);  // the box reads "sound on"
    bindings.bind(volume, BindingKind::Enabled, controller, "selection.muted", negate);
    // Registers the transformer under a name that options refer to, so it has to happen before the
    // label is bound. It turns 40 into "40 %".
    ValueTransformer::setValueTransformer(
        makeValueTransformer([](const Value& v) { return Value(std::to_string(v.integerValue()) + " %"); }), "Percent");
    BindingOptions percent;
    percent.valueTransformerName = "Percent";
    bindings.bindValue(label, controller, "selection.volume", percent);
    BindingOptions isNil;
    isNil.valueTransformerName = "NSIsNil";
    bindings.bind(label, BindingKind::Hidden, controller, "selection.name", isNil);

    // Neither record is muted, so the negated value is true: the box is checked and the spin box
    // enabled.
    EXPECT_TRUE(check->isChecked());
    EXPECT_TRUE(volume->isEnabled());
    EXPECT_EQ(label->text(), "40 %");
    EXPECT_FALSE(label->isHidden());

    controller->setSelectionIndexes({0, 1});
    // Applies the pending layout now, so the box has its final place and size when the click
    // position is worked out.
    window.layout()->activate();
    // On the box itself (a check box answers clicks on its indicator and text only).
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));  // sound off for both
    // The click clears the box, and the transformer runs the other way on writing: false from the
    // box becomes true for muted.
    EXPECT_EQ(ann->valueForKey("muted"), Value(true));
    EXPECT_EQ(bob->valueForKey("muted"), Value(true));
    EXPECT_FALSE(volume->isEnabled());

    // The objects disagree: a tristate box; the label shows the placeholder.
    ann->setValueForKey(false, "muted");
    // Now muted is false and true, and volume is 40 and 55, so both paths yield the marker for
    // several values.
    bob->setValueForKey(55, "volume");
    EXPECT_EQ(check->checkState(), Qt::PartiallyChecked);
    // Records that disagree do not count as a yes, so the widget stays disabled.
    EXPECT_FALSE(volume->isEnabled());
    EXPECT_EQ(label->text(), "Multiple Values");

    // The name has to become null and Ann the single selected record before the "is nil" test
    // holds and hides the label.
    ann->setValueForKey(Value(), "name");
    controller->setSelectionIndexes({0});
    EXPECT_TRUE(label->isHidden());
    // An unknown transformer name is reported when binding, not later when a value arrives.
    EXPECT_THROW(bindings.bindValue(label, ann, "name", BindingOptions{"NoSuchTransformer"}), Exception);
}

TEST_F(BindersTests, TableSelectionAndControllerSelectionStayEqual) {
    auto* table = new QTableView(&window);
    window.layout()->addWidget(table);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setModel(new ArrayTableModel(controller, {{"Name", "name"}}, table));
    // The model is set before this, because setModel() gives the view a new selection model and
    // the binding has to follow the current one.
    bindings.bindSelection(table, controller);
    // Binding carries the controller's existing selection of one record over to the table.
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);

    table->selectAll();
    EXPECT_EQ(controller->selectionIndexes(), (std::vector<std::size_t>{0, 1}));
    // The same link in the other direction: the table drops row 0 and keeps row 1.
    controller->setSelectionIndexes({1});
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 1);
}

TEST_F(BindersTests, NoticesFromAnotherThreadArriveOnTheMainThread) {
    auto* edit = new QLineEdit(&window);
    window.layout()->addWidget(edit);
    bindings.bindValue(edit, ann, "name");
    // After join() the record has its new name, so the old text in the field shows that delivery
    // is still waiting for the main thread.
    std::thread([&] { ann->setValueForKey("From a worker", "name"); }).join();
    EXPECT_EQ(edit->text(), "Ann");  // not touched from the worker
    // Runs the queued notice on this thread, and only then does the field change.
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->text(), "From a worker");
}

TEST_F(BindersTests, BindingsEndTheirObservationsBeforeTheObservedObjectGoes) {
    std::weak_ptr<ObservableRecord> weak;
    {
        auto record = ObservableRecord::make({{"name", "Short-lived"}});
        weak = record;
        auto* edit = new QLineEdit(&window);
        window.layout()->addWidget(edit);
        bindings.bindValue(edit, record, "name");
        // A second binding to the same record, so releasing it takes the end of both observations.
        bindings.bind(edit, BindingKind::Hidden, record, "gone");
    }
    // The bindings hold the object: it cannot go while they observe it.
    ASSERT_FALSE(weak.expired());
    // Local pointers to the record ended with the block, so dropping the bindings releases its
    // last owner.
    bindings.unbindAll();
    EXPECT_TRUE(weak.expired());

    // A widget that goes first takes its bindings along, and with them their observations.
    auto record = ObservableRecord::make({{"name", "Kept"}});
    auto* edit = new QLineEdit(&window);
    window.layout()->addWidget(edit);
    bindings.bindValue(edit, record, "name");
    // The widget goes while the BindingSet still lives, so the clean-up has to come from the
    // widget's destruction and not from unbindAll().
    delete edit;
    record->setValueForKey("After the widget", "name");  // no observer left to reach a dead widget
    // The local pointer is the one owner left, so the binding gave up its reference and not just
    // its observation.
    EXPECT_EQ(record.use_count(), 1);
}
