/*
 * Exercises undo at two levels: an UndoManager fed plain callbacks, and a ManagedObjectContext
 * whose undo manager records changes to its objects. In the automatic mode, registrations collect
 * in a group that closes when the run loop finishes its turn, so the tests call endTurn() wherever
 * one undoable step should end and the next begin. In the manual mode the begin and end calls mark
 * the groups. Undoing a group replays its callbacks newest first, and what those callbacks
 * register becomes the redo step.
 */
#include <gtest/gtest.h>

#include "TestSchema.h"
#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"
#include "store/UndoManager.h"

using namespace storetest;
using platform::RunLoop;
using platform::store::FetchRequest;
using platform::store::UndoManager;

namespace {

// Ends the current event-loop turn: work queued during it (the closing of automatic groups,
// the processing of pending changes) runs.
void endTurn() {
    RunLoop::current().runOnce(0);
}

// Callbacks a and b share the first turn and c has the second, so the first undo runs c alone and
// the second runs b, then a.
TEST(UndoManagerTest, RegistrationsOfOneTurnFormOneGroupUndoneNewestFirst) {
    UndoManager undo;
    std::vector<std::string> ran;
    undo.registerUndo([&] { ran.push_back("a"); });
    undo.registerUndo([&] { ran.push_back("b"); });
    undo.setActionName("First");
    // The first registration opened the automatic group by itself; nothing here called
    // beginUndoGrouping().
    EXPECT_EQ(undo.groupingLevel(), 1);
    endTurn();
    EXPECT_EQ(undo.groupingLevel(), 0);
    undo.registerUndo([&] { ran.push_back("c"); });
    endTurn();
    EXPECT_EQ(undo.undoActionName(), "");
    undo.undo();
    EXPECT_EQ(ran, (std::vector<std::string>{"c"}));
    // The name stays with the group that was open when it was set, so it shows again once the
    // newer group with c is gone.
    EXPECT_EQ(undo.undoActionName(), "First");
    undo.undo();
    EXPECT_EQ(ran, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManagerTest, UndoClosesTheOpenTurnAndWhatUndoRegistersIsRedone) {
    UndoManager undo;
    int value = 0;
    // Each call registers its own inverse. When an undo runs that inverse, the nested registration
    // is what redo later replays.
    std::function<void(int)> set = [&](int v) {
        const int old = value;
        value = v;
        // The old value is captured by copy, because value has moved on by the time the callback
        // runs.
        undo.registerUndo([&set, old] { set(old); });
    };
    set(1);
    endTurn();
    set(2);
    // The change to 2 counts as undoable although its turn has not ended.
    EXPECT_TRUE(undo.canUndo());
    undo.undo();  // closes the still open turn first
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(undo.canRedo());
    undo.redo();
    EXPECT_EQ(value, 2);
    // From 2, the two undos step back through 1 to the initial 0.
    undo.undo();
    undo.undo();
    EXPECT_EQ(value, 0);
    set(5);  // a new change forgets what could be redone
    EXPECT_FALSE(undo.canRedo());
}

TEST(UndoManagerTest, ManualGroupsNestDisableAndLimit) {
    UndoManager undo(UndoManager::Grouping::Manual);
    int count = 0;
    undo.registerUndo([&] { ++count; });  // no group open: dropped
    EXPECT_FALSE(undo.canUndo());
    undo.beginUndoGrouping();
    undo.registerUndo([&] { ++count; });
    // The inner group becomes part of the outer one: a single undo later runs both increments and
    // count reaches 2.
    undo.beginUndoGrouping();
    undo.registerUndo([&] { ++count; });
    undo.setActionName("Inner");
    undo.endUndoGrouping();
    undo.disableUndoRegistration();
    // The step of 100 makes a registration kept by mistake obvious, since count would end at 102.
    undo.registerUndo([&] { count += 100; });
    undo.enableUndoRegistration();
    undo.endUndoGrouping();
    // The name was set in the inner group, yet it names the whole outer step.
    EXPECT_EQ(undo.undoActionName(), "Inner");
    undo.undo();
    EXPECT_EQ(count, 2);
    // Both groups are already closed, so one more end has nothing to match and throws.
    EXPECT_THROW(undo.endUndoGrouping(), platform::Exception);
    // With room for two steps, the third group pushes out the oldest. Two undos take count from 2
    // to 4 and nothing is left to undo.
    undo.setLevelsOfUndo(2);
    for (int i = 0; i < 3; ++i) {
        undo.beginUndoGrouping();
        undo.registerUndo([&] { ++count; });
        undo.endUndoGrouping();
    }
    undo.undo();
    undo.undo();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(count, 4);
}

class ContextUndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ManagedObjectContext::create(makeModel());
        // Runs whatever creating the context queued, so it does not mix with the first changes of
        // a test.
        endTurn();
    }
    UndoManager& undo() { return *context_->undoManager(); }
    std::shared_ptr<ManagedObjectContext> context_;
};

TEST_F(ContextUndoTest, UndoOfAnAttributeChangeRestoresAndAnnouncesTheOldValue) {
    const auto preset = context_->insertNewObject("Preset");
    preset->setValueForKey("first", "name");
    // Closes the step holding the insertion and the first name; otherwise the undo below would
    // take the object away as well.
    endTurn();
    std::vector<std::string> heard;
    const auto token = preset->addObserver(
        "name", [&](const platform::KeyValueChange& change) { heard.push_back(change.newValue.stringValue()); });
    preset->setValueForKey("second", "name");
    preset->setValueForKey("third", "name");
    endTurn();
    undo().undo();
    EXPECT_EQ(preset->valueForKey("name"), Value("first"));
    // The observer joined after "first" was set. Undo reverses the two changes of the turn one by
    // one, so it passes through "second" before reaching "first", and each step is announced.
    EXPECT_EQ(heard, (std::vector<std::string>{"second", "third", "second", "first"}));
    undo().redo();
    EXPECT_EQ(preset->valueForKey("name"), Value("third"));
    preset->removeObserver(token);
}

TEST_F(ContextUndoTest, UndoOfARelationshipChangeRestoresBothEnds) {
    const auto recording = context_->insertNewObject("Recording");
    const auto first = context_->insertNewObject("Job");
    const auto second = context_->insertNewObject("Job");
    const auto preset = context_->insertNewObject("Preset");
    const auto effect = context_->insertNewObject("Effect");
    first->setToOne("forRecording", recording);
    effect->setToOne("preset", preset);
    endTurn();

    // Both changes fall in one turn, so one undo has to restore a one-to-one pair and a
    // one-to-many link together.
    second->setToOne("forRecording", recording);  // takes the recording from the first job
    context_->deleteObject(preset);               // clears the effect's end
    endTurn();
    ASSERT_EQ(first->toOne("forRecording"), nullptr);
    ASSERT_EQ(effect->toOne("preset"), nullptr);

    undo().undo();
    EXPECT_EQ(recording->toOne("currentJob"), first);
    EXPECT_EQ(first->toOne("forRecording"), recording);
    EXPECT_EQ(second->toOne("forRecording"), nullptr);
    EXPECT_EQ(effect->toOne("preset"), preset);
    EXPECT_TRUE(preset->toManyContains("effects", effect.get()));
    EXPECT_FALSE(preset->isDeleted());
    // The object is found again under its old ID and is the same instance, so pointers held across
    // the deletion stay usable.
    EXPECT_EQ(context_->objectWithID(preset->objectID()), preset);

    undo().redo();
    EXPECT_EQ(recording->toOne("currentJob"), second);
    EXPECT_EQ(first->toOne("forRecording"), nullptr);
    EXPECT_EQ(context_->objectWithID(preset->objectID()), nullptr);
    EXPECT_EQ(effect->toOne("preset"), nullptr);
}

TEST_F(ContextUndoTest, UndoOfAnInsertionRemovesTheObjectAndRedoBringsItBack) {
    const auto folder = context_->insertNewObject("Folder");
    folder->setValueForKey("Mine", "name");
    endTurn();
    EXPECT_EQ(context_->countForFetchRequest(FetchRequest("Folder")), 1u);
    undo().undo();
    EXPECT_EQ(context_->countForFetchRequest(FetchRequest("Folder")), 0u);
    // The object was not saved, so taking back its insertion leaves nothing pending.
    EXPECT_FALSE(context_->hasChanges());
    undo().redo();
    EXPECT_EQ(context_->countForFetchRequest(FetchRequest("Folder")), 1u);
    EXPECT_EQ(folder->valueForKey("name"), Value("Mine"));
    // Redo returns the same object with its name, again as a pending insertion.
    EXPECT_TRUE(folder->isInserted());
}

TEST_F(ContextUndoTest, UndoGroupsFollowEventLoopTurns) {
    const auto preset = context_->insertNewObject("Preset");
    endTurn();
    auto& loop = RunLoop::current();
    // Two turns, each started by one queued event.
    loop.perform([&] { preset->setValueForKey("one", "name"); });
    endTurn();
    // Both attributes change inside one queued event and so form one step.
    loop.perform([&] {
        preset->setValueForKey("two", "name");
        preset->setValueForKey(3, "resizeMode");
    });
    endTurn();
    endTurn();
    undo().undo();
    EXPECT_EQ(preset->valueForKey("name"), Value("one"));
    // The test set no earlier resizeMode, so 1 is what the object had from its insertion.
    EXPECT_EQ(preset->valueForKey("resizeMode"), Value(1));
    // Takes back the step of the first event. The insertion has its own group from the turn ended
    // above, so the object stays and its name is null again.
    undo().undo();
    EXPECT_TRUE(preset->valueForKey("name").isNull());
}

}  // namespace
