// Folders, log entries and sets, the application's context, deleting lists and fetching all
// objects of an entity.

#include <gtest/gtest.h>

#include <fstream>

#include "CompressionPreset.h"
#include "Folder.h"
#include "KVDCommonTiger/FetchRequestCategories.h"
#include "LogEntry.h"
#include "ModelTestSupport.h"
#include "Set.h"
#include "WrappedNSMOC.h"

using platform::Value;

namespace {

// Shared ground for these tests: one context per test, opened over the fixture's model and kept in
// context_ until the test object is destroyed.
class FolderLogEntryTest : public ModelFixture {
protected:
    void SetUp() override {
        // This override replaces the base SetUp, so the base version has to be called by hand, and
        // before openContext() relies on what it prepared.
        ModelFixture::SetUp();
        context_ = openContext();
    }
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
};

TEST_F(FolderLogEntryTest, PickingANewNameAppendsCopyEachTime) {
    auto folder = context_->insertNewObjectAs<Folder>(kFolderEntity);
    folder->setName("Web");
    folder->pickNewName();
    EXPECT_EQ(folder->name(), "Web copy");
    // The second call starts from the current name, "Web copy", not from the first one, so the
    // suffixes pile up.
    folder->pickNewName();
    EXPECT_EQ(folder->name(), "Web copy copy");
    // A translation of the format is used when the bundle has one.
    std::ofstream(resourcesPath() + "/Localizable.strings")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>%@ copy</key>"
           "<string>Copie de %@</string></dict></plist>\n";
    // The stream above is a temporary, closed at the end of its statement, so the strings file is
    // complete before the bundle is made. The translated format puts the name last, which shows
    // that the name goes where the placeholder stands.
    platform::Bundle translated(resourcesPath());
    EXPECT_EQ(copyName("Web", &translated), "Copie de Web");
}

TEST_F(FolderLogEntryTest, FoldersAndPresetsSeeEachOther) {
    auto folder = context_->insertNewObjectAs<Folder>(kFolderEntity);
    auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    // Only the folder's side is changed here. The preset's "inFolders" has to follow through the
    // inverse relationship, both on adding and on removing.
    folder->addPresetsObject(preset);
    EXPECT_EQ(preset->toMany("inFolders").size(), 1u);
    EXPECT_EQ(folder->compressionPresets().front(), preset);
    folder->removePresetsObject(preset);
    EXPECT_TRUE(preset->toMany("inFolders").empty());
}

TEST_F(FolderLogEntryTest, ANewEntryBecomesTheRecordingsLastAndDetachingItClearsThat) {
    const auto recording = context_->insertNewObject(kVideoRecordingEntity);
    const auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    const auto older = LogEntry::logEntryWithSummary("First", recording, preset);
    const auto newer = LogEntry::logEntryWithSummary("Second", recording, preset);
    // Both entries name the recording, but the recording names just one of them, so the second
    // entry takes the place of the first.
    EXPECT_EQ(recording->toOne("lastLogEntry"), newer);
    EXPECT_EQ(older->recording(), recording);
    EXPECT_EQ(newer->preset(), preset);
    EXPECT_GT(newer->timestamp().secondsSinceReferenceDate, 0);
    // Detaching an older entry leaves the last one.
    older->setRecording(nullptr);
    EXPECT_EQ(recording->toOne("lastLogEntry"), newer);
    // The same detaching by key: a null Value stands for no recording. This entry is the last one,
    // so the recording's reference goes too, unlike for the older entry above.
    newer->setValueForKey(Value(), "recording");
    EXPECT_EQ(recording->toOne("lastLogEntry"), nullptr);
    EXPECT_EQ(newer->recording(), nullptr);
}

TEST_F(FolderLogEntryTest, StatusFollowsSuccess) {
    const auto recording = context_->insertNewObject(kVideoRecordingEntity);
    const auto entry = LogEntry::logEntryWithSummary("Done", recording, nullptr);
    // Nothing has reported success yet, and an entry counts as failed until "success" is set to
    // true.
    EXPECT_TRUE(entry->didFail());
    EXPECT_EQ(entry->valueForKey("statusIcon"), Value("status-failed.tiff"));
    entry->setValueForKey(Value(true), "success");
    EXPECT_EQ(entry->statusIcon(), "status-available.tiff");
    entry->setValueForKey(Value("x.tiff"), "statusIcon");  // does nothing
    EXPECT_EQ(entry->statusIcon(), "status-available.tiff");
}

TEST_F(FolderLogEntryTest, DeletingAListGoesInListOrderAndClearsTheReferences) {
    const auto recording = context_->insertNewObject(kVideoRecordingEntity);
    std::vector<LogEntry::Ref> entries;
    for (const char* summary : {"a", "b", "c"})
        entries.push_back(LogEntry::logEntryWithSummary(summary, recording, nullptr));
    // Saving first makes the entries stored objects, so the save after the deletion has to take
    // them out of the store again.
    context_->save();
    std::vector<std::string> order;
    for (const auto& entry : entries) {
        // The observer keeps a raw pointer so that it doesn't hold its own entry alive; the
        // entries vector keeps the objects valid while the observers run.
        entry->addObserver("recording", [&, raw = entry.get()](const platform::KeyValueChange&) {
            // Only a change that leaves the entry without a recording is noted, so order lists the
            // entries as deletion reaches them.
            if (!raw->recording()) order.push_back(raw->summary());
        });
    }
    deleteObjects(*context_, entries);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(recording->toOne("lastLogEntry"), nullptr);
    EXPECT_NO_THROW(context_->save());
    EXPECT_TRUE(context_->allObjects(kLogEntryEntity).empty());
}

TEST_F(FolderLogEntryTest, TheApplicationContextHandsOutItsOwnUndoManager) {
    WrappedNSMOC wrapped(model_);
    // Without this check the comparison below would also pass if both managers were null.
    ASSERT_NE(wrapped.undoManager(), nullptr);
    EXPECT_EQ(wrapped.undoManager(), wrapped.context().undoManager());
}

TEST_F(FolderLogEntryTest, SetsHoldMembers) {
    auto set = context_->insertNewObjectAs<Set>(kSetEntity);
    const auto preset = context_->insertNewObject(kCompressionPresetEntity);
    set->setName("All");
    set->addMembersObject(preset);
    EXPECT_EQ(set->toMany("members").size(), 1u);
    set->removeMembersObject(preset);
    EXPECT_TRUE(set->toMany("members").empty());
    EXPECT_EQ(set->name(), "All");
}

TEST_F(FolderLogEntryTest, FetchingAllObjectsOfAnEntityWithTheCallersPredicates) {
    // The third path contains a quote. The filename predicate must compare it as plain text and
    // still find exactly one match for "/m/a.mov".
    for (const char* path : {"/m/a.mov", "/m/b.mov", "/m/a.mov'; DROP"}) {
        context_->insertNewObject(kVideoRecordingEntity)->setValueForKey(Value(path), "filename");
    }
    // "Web" and "web" differ only in case, and the name predicate must tell them apart.
    for (const char* name : {"Web", "web", "DVD"}) {
        context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity)->setName(name);
    }
    // Three folders cover the flag's three states: true, false and absent. Only the first may
    // match isFactoryFolder().
    auto factory = context_->insertNewObjectAs<Folder>(kFolderEntity);
    factory->setFactoryFolder(true);
    context_->insertNewObjectAs<Folder>(kFolderEntity)->setFactoryFolder(false);
    context_->insertNewObjectAs<Folder>(kFolderEntity);  // absent flag

    const auto count = [&](const platform::store::FetchRequest& request) {
        // Nothing in this test is saved, so these fetches have to find objects that exist only in
        // the context.
        return context_->executeFetchRequest(request).size();
    };
    EXPECT_EQ(count(fetchRequestForAll(kVideoRecordingEntity, *context_)), 3u);
    EXPECT_EQ(count(fetchRequestForAll(kVideoRecordingEntity, *context_, filenameEquals("/m/a.mov"))), 1u);
    EXPECT_EQ(count(fetchRequestForAll(kCompressionPresetEntity, *context_, nameEquals("Web"))), 1u);
    const auto folders = context_->executeFetchRequest(fetchRequestForAll(kFolderEntity, *context_, isFactoryFolder()));
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders.front(), factory);
    const auto plain = fetchRequestForAll(kLogEntryEntity, *context_);
    EXPECT_TRUE(plain.predicate.isEmpty());
    EXPECT_TRUE(plain.sortDescriptors.empty());
    // Written out instead of using EXPECT_THROW because the exception's name and reason are
    // checked too. An unknown entity fails while the request is being built, before anything is
    // fetched.
    try {
        fetchRequestForAll("QTEffect", *context_);
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NoDesc");
        EXPECT_EQ(e.reason(), "Unable to find type QTEffect");
    }
}

}  // namespace
