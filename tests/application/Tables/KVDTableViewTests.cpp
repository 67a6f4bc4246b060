// A table of stored presets: its default sort order past a status column, the selection and sort
// order kept across a relaunch (and removed when nothing is selected), the Delete key, copy and
// paste through "Objects-CompressionPreset", the menu tags, and the index-set helper.

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include "../../model/ModelTestSupport.h"
#include "../../support/QtTestSupport.h"
#include "CompressionPreset.h"
#include "Delegate/DravelAppDelegate.h"
#include "ModelClassRegistration.h"
#include "ModelSchema.h"
#include "ModelServices.h"
#include "Tables/KVDTableView.h"
#include "Tables/TableAdditions.h"
#include "foundation/UserDefaults.h"
#include "store/ManagedObjectContext.h"
#include "ui/Pasteboard.h"

namespace {

using platform::Value;

// The members are destroyed in reverse order of declaration, so table_ goes before the context,
// the defaults and the notification center it was built with. Keep table_ last when adding
// members.
class KVDTableViewTest : public ::testing::Test {
protected:
    // The model classes are registered before launch(), which opens a store on the finished model.
    // The clipboard belongs to the whole process, so it is emptied here to keep one test's copy
    // out of the next.
    void SetUp() override {
        pellux_test::application();
        registerModelArchivableClasses();
        ModelClasses classes;
        registerModelClasses(classes, std::make_shared<ModelServices>());
        model_ = makePelluxModel(classes);
        QApplication::clipboard()->clear();
        launch();
    }
    // Stands in for an application start: new defaults, context and table objects over the same
    // files in folder_, so a second call reads what the first left there. Callers reset table_
    // beforehand, because assigning defaults_ destroys the object the old table was given. Rows
    // are expected only after kLoadDataAndSetSelections is posted, which is left to the caller.
    void launch(const std::string& entity = kCompressionPresetEntity, const std::string& autosave = "PresetsTable") {
        defaults_ = std::make_unique<platform::UserDefaults>(folder_.path() + "/defaults.plist");
        context_ = platform::store::ManagedObjectContext::create(model_);
        context_->addStore(folder_.storePath());
        // The status column stands first on purpose: the default sort has to pass over it and
        // settle on "name".
        table_ = std::make_unique<KVDTableView>(
            entity,
            std::vector<KVDTableColumn>{{"statusIcon", {"", "arrangedObjects.factoryPreset"}},
                                        {"name", {"Name", "name", true}}},
            *defaults_, center_);
        table_->setAutosaveName(autosave);
        // The lambda reads context_ when it is called, not when it is set, so it hands out
        // whichever context is current.
        table_->setContextProvider([this] { return context_; });
        table_->show();
    }
    // Posting the termination notice first lets the table store its state before the defaults and
    // the store are written and the old objects dropped. With quit false the notice is left out,
    // so the table gets no such chance to write over a value the test has just planted in the
    // defaults.
    void relaunch(bool quit = true) {
        if (quit) center_.post(platform::kApplicationWillTerminateNotification);
        defaults_->synchronize();
        context_->save();
        table_.reset();
        context_.reset();
        launch();
        center_.post(kLoadDataAndSetSelections);
    }
    CompressionPreset::Ref preset(const std::string& name) {
        auto p = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        p->setName(name);
        return p;
    }
    // Gives the names in displayed order, after sorting. The cast is not checked, so call it only
    // while the table shows presets.
    std::vector<std::string> arrangedNames() const {
        std::vector<std::string> names;
        for (const auto& v : table_->arrayController()->arrangedObjects())
            names.push_back(std::dynamic_pointer_cast<CompressionPreset>(v.objectValue())->name());
        return names;
    }
    // An empty string means that nothing is selected.
    std::string selectedName() const {
        const Value v = table_->arrayController()->selectedObject();
        return v.isObject() ? std::dynamic_pointer_cast<CompressionPreset>(v.objectValue())->name() : std::string();
    }

    ModelTestFolder folder_;
    platform::NotificationCenter center_;
    std::shared_ptr<platform::store::ManagedObjectModel> model_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::unique_ptr<KVDTableView> table_;
};

TEST_F(KVDTableViewTest, SortsByTheFirstBoundColumnPastTheStatusIconAndKeepsSelectionAndOrderAcrossARelaunch) {
    // Inserted out of order, so that neither insertion order nor its reverse can pass for the
    // sorted one.
    for (const char* name : {"b", "c", "a"}) preset(name);
    center_.post(kLoadDataAndSetSelections);
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(table_->arrayController()->sortDescriptors().size(), 1u);
    EXPECT_EQ(table_->arrayController()->sortDescriptors()[0].keyPath, "name");
    table_->arrayController()->setSortDescriptors({{"name", false}});
    // Descending order is c, b, a, so index 1 is "b".
    table_->arrayController()->setSelectionIndexes({1});
    EXPECT_EQ(selectedName(), "b");
    relaunch();
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(selectedName(), "b");
    // Nothing selected at quit: the key is removed, not written.
    table_->arrayController()->setSelectionIndexes({});
    // Posted directly instead of through relaunch(), so the key can be looked up in the same
    // defaults object straight after the table has handled it.
    center_.post(platform::kApplicationWillTerminateNotification);
    EXPECT_TRUE(defaults_->objectForKey(selectionKey("PresetsTable")).isNull());
    // A damaged sort order: the default order again.
    defaults_->setObject(Value(Value::Data{9, 9, 9}), sortingDescriptorsKey("PresetsTable"));
    relaunch(false);
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(KVDTableViewTest, DeleteRemovesRowsWithoutThePasteboardAndCopyPasteMakesRenamedCopies) {
    preset("a");
    preset("b");
    center_.post(kLoadDataAndSetSelections);
    table_->arrayController()->setSelectionIndexes({0});
    // The selection is the same before and after copy(), so the change in tag 50 comes from the
    // pasteboard alone.
    EXPECT_FALSE(table_->validateTag(50));
    table_->copy();
    EXPECT_TRUE(table_->validateTag(50));
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(
        platform::ui::mimeTypeForPasteboardType("Objects-CompressionPreset")));
    table_->paste();
    // The copy's new name sorts it between "a" and "b", and the selection moves to it.
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"a", "a copy", "b"}));
    EXPECT_EQ(selectedName(), "a copy");
    // Emptied again so that the last check can tell whether Delete put anything on the pasteboard.
    QApplication::clipboard()->clear();
    // The rows are now a, "a copy", b, so index 2 is "b".
    table_->arrayController()->setSelectionIndexes({2});
    table_->setFocus();
    QTest::keyClick(table_.get(), Qt::Key_Delete);
    EXPECT_EQ(arrangedNames(), (std::vector<std::string>{"a", "a copy"}));
    // Counts the objects in the context itself: the row must be deleted there, not just hidden
    // from the table.
    EXPECT_EQ(context_->allObjects(kCompressionPresetEntity).size(), 2u);
    EXPECT_FALSE(table_->validateTag(50));  // Delete left the pasteboard alone
}

TEST_F(KVDTableViewTest, TagsNeedASelectionAndATableWithoutCopyFormsDisablesThemAll) {
    preset("a");
    center_.post(kLoadDataAndSetSelections);
    table_->arrayController()->setSelectionIndexes({});
    for (int tag : {30, 40, 60, 70, 80}) EXPECT_FALSE(table_->validateTag(tag)) << tag;
    EXPECT_TRUE(table_->validateTag(0));
    table_->arrayController()->setSelectionIndexes({0});
    for (int tag : {30, 40, 60, 70, 80}) EXPECT_TRUE(table_->validateTag(tag)) << tag;
    // The old table has to go before launch() replaces the defaults it was given.
    table_.reset();
    launch(kLogEntryEntity, "");
    EXPECT_EQ(table_->pboardType(), "Objects-LogEntry");
    // Tag 0 passed for presets even without a selection, so its refusal here comes from the
    // entity.
    for (int tag : {0, 30, 50, 80}) EXPECT_FALSE(table_->validateTag(tag)) << tag;
}

TEST(TableAdditionsTest, ObjectsForAnIndexSetComeFromTheHighestIndexDown) {
    const std::vector<std::string> source = {"a", "b", "c", "d"};
    EXPECT_EQ(objectsForIndexSet<std::string>({1, 3}, source), (std::vector<std::string>{"d", "b"}));
    // Index 7 lies past the end of the four items and is skipped, which leaves index 0.
    EXPECT_EQ(objectsForIndexSet<std::string>({7, 0}, source), std::vector<std::string>{"a"});
}

}  // namespace
