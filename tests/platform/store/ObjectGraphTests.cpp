/*
 * Checks the object graph through its public calls: values and their types, paired relationships,
 * change observers, fetches, identifiers and the notices sent around a save. Each fixture test
 * works on a new context whose store path lies in a temporary folder of its own, so keys start at
 * 1 and tests share no objects. A change made on one object travels to the other end of its
 * relationship and to observers at once, while the context's change notice waits for the end of
 * the run loop turn or for save(). Saving also turns temporary identifiers into permanent ones and
 * lets go of deleted objects. URI parsing is tested on its own against the model, without a
 * context.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "TestSchema.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/RunLoop.h"

using namespace storetest;
using platform::Exception;
using platform::NotificationCenter;
using platform::RunLoop;
using platform::store::FetchRequest;
using platform::store::ObjectID;
using platform::store::Predicate;
using platform::store::SortDescriptor;
namespace store = platform::store;

namespace {

std::string temporaryFolder() {
    // mkdtemp() writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/pellux-store-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    return made ? made : "/tmp";
}

class ObjectGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = temporaryFolder();
        context_ = ManagedObjectContext::create(makeModel());
        // No file exists at this path yet, which makes it a new, empty store; the file appears
        // with the first save.
        context_->addStore(folder_ + "/Pellux.xml");
    }
    void TearDown() override {
        // The fixture lets go of its context before the folder is deleted, so the context is not
        // left pointing at a store path that is gone.
        context_.reset();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    ManagedObject::Ref insert(const char* entity) { return context_->insertNewObject(entity); }

    std::string folder_;
    std::shared_ptr<ManagedObjectContext> context_;
};

TEST_F(ObjectGraphTest, NewObjectsTakeDefaultsAndKeepAbsentValuesApartFromZero) {
    const auto preset = insert("Preset");
    EXPECT_EQ(preset->valueForKey("resizeMode"), Value(1));
    EXPECT_TRUE(preset->valueForKey("aspectRatio").isNull());
    // An absent value reads as 0 through floatValue(), so only isNull() tells it from a stored
    // zero. The next lines store 0.0 and then a null Value to go through both states.
    EXPECT_EQ(preset->valueForKey("aspectRatio").floatValue(), 0.0f);
    preset->setValueForKey(0.0, "aspectRatio");
    EXPECT_FALSE(preset->valueForKey("aspectRatio").isNull());
    preset->setValueForKey(Value(), "aspectRatio");
    EXPECT_TRUE(preset->valueForKey("aspectRatio").isNull());
    EXPECT_TRUE(preset->isInserted());
    EXPECT_EQ(preset->className(), "Preset");
    // The cast works only if the context built the class the model names for the entity. The
    // counter shows that the insert hook ran exactly once.
    EXPECT_EQ(std::dynamic_pointer_cast<Recording>(insert("Recording"))->awakenedFromInsert, 1);
}

TEST_F(ObjectGraphTest, ValuesAreCheckedAgainstTheAttributeType) {
    const auto preset = insert("Preset");
    struct Case {
        const char* key;
        Value value;
        bool accepted;
        Value stored;
    };
    // A bool goes into an integer attribute as 1, and 2 goes into a boolean as true. 2147483647 is
    // the largest 32-bit value and one more is refused, while the 64-bit counter takes 1 << 40.
    // 4.0 / 3.0 is stored after rounding to float, so the expected value goes through 4.0f / 3.0f.
    // Text is not parsed as a number, nor a plain number taken as a date.
    const Case cases[] = {
        {"name", Value("x"), true, Value("x")},
        {"name", Value(5), false, {}},
        {"resizeMode", Value(true), true, Value(1)},
        {"resizeMode", Value(2147483647LL), true, Value(2147483647LL)},
        {"resizeMode", Value(2147483648LL), false, {}},
        {"resizeMode", Value("1"), false, {}},
        {"counter", Value(1LL << 40), true, Value(1LL << 40)},
        {"aspectRatio", Value(4.0 / 3.0), true, Value(static_cast<double>(4.0f / 3.0f))},
        {"rate", Value(0.1), true, Value(0.1)},
        {"factoryPreset", Value(2), true, Value(true)},
        {"created", Value(platform::Date{12.5}), true, Value(platform::Date{12.5})},
        {"created", Value(12.5), false, {}},
        {"settings", Value(Value::Data{1, 2}), true, Value(Value::Data{1, 2})},
        {"settings", Value("bytes"), false, {}},
    };
    for (const auto& c : cases) {
        // The trace names the key and the value, because the same key appears in several rows.
        SCOPED_TRACE(std::string(c.key) + " " + c.value.description());
        if (c.accepted) {
            preset->setValueForKey(c.value, c.key);
            EXPECT_EQ(preset->valueForKey(c.key), c.stored);
        } else {
            EXPECT_THROW(preset->setValueForKey(c.value, c.key), Exception);
        }
    }
    EXPECT_THROW(preset->valueForKey("noSuchKey"), Exception);
}

TEST_F(ObjectGraphTest, SettingOneEndOfAPairUpdatesTheOther) {
    const auto preset = insert("Preset");
    const auto other = insert("Preset");
    const auto effect = insert("Effect");
    effect->setToOne("preset", preset);
    EXPECT_TRUE(preset->toManyContains("effects", effect.get()));
    // A to-one end holds a single object, so naming `other` must also take the effect out of the
    // first preset's set.
    effect->setToOne("preset", other);
    EXPECT_FALSE(preset->toManyContains("effects", effect.get()));
    EXPECT_TRUE(other->toManyContains("effects", effect.get()));
    // The same move made from the to-many side: adding the effect to `preset` rewrites its to-one
    // end and removes it from `other`.
    preset->addToMany("effects", effect);
    EXPECT_EQ(effect->toOne("preset"), preset);
    EXPECT_TRUE(other->toMany("effects").empty());

    const auto folder = insert("Folder");
    folder->addToMany("presets", preset);
    EXPECT_TRUE(preset->toManyContains("inFolders", folder.get()));
    // Here the pair is many-to-many, and removing the folder at the preset's end empties the
    // folder's own set.
    preset->removeFromMany("inFolders", folder);
    EXPECT_TRUE(folder->toMany("presets").empty());
    // Assigning an array through the generic setter replaces the whole set and updates the inverse
    // of each member.
    folder->setValueForKey(Value::Array{Value(preset), Value(other)}, "presets");
    EXPECT_TRUE(other->toManyContains("inFolders", folder.get()));
    EXPECT_EQ(folder->valueForKey("presets").arrayValue().size(), 2u);

    EXPECT_THROW(folder->addToMany("presets", effect), Exception);  // wrong entity
    EXPECT_THROW(folder->setToOne("presets", preset), Exception);   // not a to-one
}

// Both ends of this pair are to-one. Giving the recording to a second job must therefore change
// three places: the new job, the recording, and the first job, which ends up with null.
TEST_F(ObjectGraphTest, ANewJobForARecordingLeavesTheEarlierJobWithoutOneAndNoCustomSetterRuns) {
    const auto recording = std::dynamic_pointer_cast<Recording>(insert("Recording"));
    const auto first = insert("Job");
    const auto second = insert("Job");
    int notices = 0;
    // Counts how often the recording's end is announced. The first assignment makes one notice;
    // the second makes one more and not two, so the switch from the first job to the second does
    // not pass through an announced null.
    const auto token = recording->addObserver("currentJob", [&](const platform::KeyValueChange&) { ++notices; });
    first->setToOne("forRecording", recording);
    EXPECT_EQ(recording->toOne("currentJob"), first);
    second->setToOne("forRecording", recording);
    EXPECT_EQ(recording->toOne("currentJob"), second);
    EXPECT_EQ(first->toOne("forRecording"), nullptr);
    EXPECT_EQ(notices, 2);
    // The recording's end was changed by the graph itself, and such an update bypasses the class's
    // own setter.
    EXPECT_EQ(recording->customSetterCalls, 0);
    recording->removeObserver(token);
}

TEST_F(ObjectGraphTest, ChangesAreAnnouncedByKeyWithDependentKeysAndOnTheOtherEnd) {
    const auto preset = insert("Preset");
    const auto folder = insert("Folder");
    std::vector<std::string> heard;
    // Nothing sets displayName directly: it is computed from name, so a change of name has to be
    // announced under this key too, with the old and new computed text.
    const auto t1 = preset->addObserver("displayName", [&](const platform::KeyValueChange& change) {
        heard.push_back(change.oldValue.stringValue() + "->" + change.newValue.stringValue());
    });
    // The folder is observed although the test changes only the preset, so this fires just when
    // the inverse end is announced.
    const auto t2 = folder->addObserver("presets", [&](const platform::KeyValueChange& change) {
        heard.push_back("presets " + std::to_string(change.oldValue.arrayValue().size()) + "->" +
                        std::to_string(change.newValue.arrayValue().size()));
    });
    preset->setValueForKey("H.264", "name");
    preset->addToMany("inFolders", folder);
    // Order counts as well. The name goes from absent to H.264, which gives "[]->[H.264]"; adding
    // the folder then takes its presets from none to one.
    EXPECT_EQ(heard, (std::vector<std::string>{"[]->[H.264]", "presets 0->1"}));
    // The callbacks hold a reference to the local `heard`, so they are removed before it goes out
    // of scope.
    preset->removeObserver(t1);
    folder->removeObserver(t2);
}

TEST_F(ObjectGraphTest, DeletingClearsBothEndsAndDeletesNothingElse) {
    const auto preset = insert("Preset");
    const auto effect = insert("Effect");
    const auto folder = insert("Folder");
    effect->setToOne("preset", preset);
    folder->addToMany("presets", preset);
    // Saving first gives the preset a permanent identifier and makes the later delete a real
    // change to the store, not just the undoing of an unsaved insert.
    context_->save();
    const ObjectID id = preset->objectID();
    context_->deleteObject(preset);
    EXPECT_TRUE(preset->isDeleted());
    EXPECT_EQ(effect->toOne("preset"), nullptr);
    EXPECT_TRUE(folder->toMany("presets").empty());
    EXPECT_FALSE(effect->isDeleted());
    // The delete has not been saved yet, but lookups and fetches already leave the object out. The
    // effect that pointed to it is still there, since deletes do not cascade here.
    EXPECT_EQ(context_->objectWithID(id), nullptr);
    EXPECT_TRUE(context_->executeFetchRequest(FetchRequest("Preset")).empty());
    EXPECT_EQ(context_->executeFetchRequest(FetchRequest("Effect")).size(), 1u);
    EXPECT_THROW(effect->setToOne("preset", preset), Exception);  // a deleted object is not named again
    context_->save();
    // After the save the context no longer knows the object. The test's own reference keeps it
    // alive, so it can still be asked for its context.
    EXPECT_EQ(preset->managedObjectContext(), nullptr);
    EXPECT_TRUE(context_->deletedObjects().empty());
}

TEST_F(ObjectGraphTest, FetchesFilterSortAndLimit) {
    const char* names[] = {"beta", "Alpha", "Gamma", "alpha"};
    int order = 0;
    for (const char* name : names) {
        const auto preset = insert("Preset");
        preset->setValueForKey(name, "name");
        // The remainder gives beta 0, Alpha 1, Gamma 0 and alpha 1, two presets for each mode.
        preset->setValueForKey(order++ % 2, "resizeMode");
    }
    // Three folders hold true, false and no value at all, so each predicate below can match only
    // one of them.
    insert("Folder")->setValueForKey(true, "factoryFolder");
    insert("Folder")->setValueForKey(false, "factoryFolder");
    insert("Folder");

    auto namesOf = [](const std::vector<ManagedObject::Ref>& objects) {
        std::vector<std::string> out;
        for (const auto& o : objects) out.push_back(o->valueForKey("name").stringValue());
        return out;
    };
    using C = SortDescriptor::Comparison;
    EXPECT_EQ(namesOf(context_->executeFetchRequest(FetchRequest("Preset", Predicate::equals("name", "Gamma")))),
              std::vector<std::string>{"Gamma"});
    EXPECT_EQ(context_->countForFetchRequest(FetchRequest("Folder", Predicate::equals("factoryFolder", true))), 1u);
    EXPECT_EQ(context_->countForFetchRequest(FetchRequest("Folder", Predicate::equals("factoryFolder", 1))), 1u);
    // A null in the predicate finds the folder whose value is absent and not the one holding
    // false.
    EXPECT_EQ(context_->countForFetchRequest(FetchRequest("Folder", Predicate::equals("factoryFolder", Value()))), 1u);
    // The plain comparison goes by character code, which puts the capitals before the small
    // letters.
    EXPECT_EQ(namesOf(context_->executeFetchRequest(FetchRequest("Preset", {}, {{"name", true, C::Compare}}))),
              (std::vector<std::string>{"Alpha", "Gamma", "alpha", "beta"}));
    // Mode 1 comes first because that key sorts downwards: Alpha and alpha, then beta and Gamma
    // from mode 0. The two alphas are equal when case is ignored and keep the order in which they
    // were inserted.
    EXPECT_EQ(namesOf(context_->executeFetchRequest(
                  FetchRequest("Preset", {}, {{"resizeMode", false}, {"name", true, C::CaseInsensitiveCompare}}))),
              (std::vector<std::string>{"Alpha", "alpha", "beta", "Gamma"}));
    // The limit applies after sorting: the full descending order is beta, alpha, Gamma, Alpha, and
    // the first two are kept.
    EXPECT_EQ(namesOf(context_->executeFetchRequest(FetchRequest("Preset", {}, {{"name", false}}, 2))),
              (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_EQ(context_->executeFetchRequest(FetchRequest("Preset", Predicate::equals("resizeMode", 1), {}, 1)).size(),
              1u);
    // Mode 0 holds beta and Gamma, and the negated term removes beta.
    EXPECT_EQ(context_->countForFetchRequest(
                  FetchRequest("Preset", Predicate::equals("resizeMode", 0) && !Predicate::equals("name", "beta"))),
              1u);
    // Caught by hand because the exception's name and reason are both part of what callers get.
    try {
        context_->executeFetchRequest(FetchRequest("NoSuchEntity"));
        ADD_FAILURE() << "an unknown entity was fetched";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), store::kUnknownEntityException);
        EXPECT_EQ(e.reason(), "Unable to find type NoSuchEntity");
    }
}

TEST_F(ObjectGraphTest, IdentifiersAreTemporaryUntilTheFirstSaveThenPermanent) {
    const auto preset = insert("Preset");
    const std::string uuid = context_->storeUUID();
    ASSERT_TRUE(store::isUUIDText(uuid));
    const std::string temporary = preset->uriRepresentation();
    // A temporary URI has an empty host part and carries the store's UUID in the last segment, in
    // front of the key. After the save the UUID becomes the host and the segment is "p" with the
    // permanent key.
    EXPECT_EQ(temporary, "x-coredata:///Preset/t" + uuid + "-" + std::to_string(preset->objectID().key()));
    EXPECT_TRUE(preset->objectID().isTemporary());
    EXPECT_EQ(context_->objectForURI(temporary), preset);
    context_->save();
    EXPECT_EQ(preset->uriRepresentation(), "x-coredata://" + uuid + "/Preset/p1");
    EXPECT_EQ(context_->objectForURI("x-coredata://" + uuid + "/Preset/p1"), preset);
    // The temporary name stops resolving once the object is saved, so a URI kept from before the
    // save no longer finds it.
    EXPECT_EQ(context_->objectForURI(temporary), nullptr);
    EXPECT_FALSE(preset->isInserted());
    // Being temporary belongs to the object and not to the store: one inserted after a save starts
    // out temporary again.
    EXPECT_EQ(insert("Effect")->objectID().isTemporary(), true);
}

TEST(ObjectIDTest, OnlyExactURIsOfThisStoreResolve) {
    const auto model = makeModel();
    const std::string uuid = "0F8E7A6B-1C2D-4E3F-8A9B-0C1D2E3F4A5B";
    // Differs from the store's UUID in its first digit only.
    const std::string other = "1F8E7A6B-1C2D-4E3F-8A9B-0C1D2E3F4A5B";
    struct Case {
        std::string uri;
        bool found;
    };
    // 18446744073709551615 is the largest 64-bit key and the next number must be refused, not
    // wrapped round. Key 0, a leading zero, a sign and trailing text are refused as well, so each
    // object has exactly one spelling of its URI. An entity missing from the model or a different
    // scheme fails too.
    const Case cases[] = {
        {"x-coredata://" + uuid + "/Preset/p1", true},
        {"x-coredata://" + uuid + "/Preset/p18446744073709551615", true},
        {"x-coredata:///Preset/t" + uuid + "-7", true},
        {"x-coredata://" + other + "/Preset/p1", false},
        {"x-coredata:///Preset/t" + other + "-7", false},
        {"x-coredata://" + uuid + "/Nothing/p1", false},
        {"x-coredata://" + uuid + "/Preset/p0", false},
        {"x-coredata://" + uuid + "/Preset/p01", false},
        {"x-coredata://" + uuid + "/Preset/p-1", false},
        {"x-coredata://" + uuid + "/Preset/p+1", false},
        {"x-coredata://" + uuid + "/Preset/p1x", false},
        {"x-coredata://" + uuid + "/Preset/p18446744073709551616", false},
        {"x-coredata://" + uuid + "/Preset/t1", false},
        {"x-coredata://" + uuid + "/Preset", false},
        {"http://" + uuid + "/Preset/p1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto id = store::objectIDForURI(c.uri, *model, uuid);
        EXPECT_EQ(id.has_value(), c.found) << c.uri;
        if (id) {
            // Writing the identifier out again must give the text it came from, which proves that
            // the parser kept the entity, the key and the temporary mark.
            EXPECT_EQ(id->uriRepresentation(uuid), c.uri);
        }
    }
}

TEST_F(ObjectGraphTest, OtherThreadsLookUpObjectsByURIWhileTheOwnerChangesTheGraph) {
    std::vector<ManagedObject::Ref> jobs;
    for (int i = 0; i < 200; ++i) jobs.push_back(insert("Job"));
    // Saving gives the jobs permanent URIs. They are collected before the threads start, and the
    // readers use only this fixed list.
    context_->save();
    std::vector<std::string> uris;
    for (const auto& job : jobs) uris.push_back(job->uriRepresentation());

    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            // Readers call nothing but objectForURI() and the entity name. A null result is
            // expected, since the owner deletes some of these jobs meanwhile; an object of the
            // wrong entity ends the process at once.
            while (!stop) {
                for (const auto& uri : uris) {
                    const auto found = context_->objectForURI(uri);
                    if (found && found->entity().name() != "Job") std::abort();
                    ++lookups;
                }
            }
        });
    }
    // All changes and saves stay on this thread. Twenty rounds insert 50 jobs each and delete one
    // of the original 200, jobs 0 to 19.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 50; ++i) insert("Job");
        context_->deleteObject(jobs[static_cast<size_t>(round)]);
        context_->save();
    }
    while (lookups < 20000) std::this_thread::yield();
    // Reached only after the readers have made 20000 lookups between them, so a quick owner cannot
    // finish before they have done real work. The flag lets them leave their loops; joining then
    // comes before `uris` and `lookups` are destroyed.
    stop = true;
    for (auto& reader : readers) reader.join();
    // Job 0 was deleted in the first round, and job 20 is the first one the rounds left alone. The
    // index ends with 200 - 20 + 1000 = 1180 entries, so saving neither loses an object nor leaves
    // a stale entry behind.
    EXPECT_EQ(context_->objectForURI(uris[0]), nullptr);
    EXPECT_EQ(context_->objectForURI(uris[20]), jobs[20]);
    EXPECT_EQ(context_->index().size(), 200u - 20u + 1000u);
}

TEST_F(ObjectGraphTest, NoticesTellWhatChangedAtTheEndOfTheTurnAndWhatASaveWrote) {
    std::vector<platform::Notification> changes;
    std::vector<platform::Notification> saves;
    auto& center = NotificationCenter::defaultCenter();
    // The last argument limits the observer to this context.
    const auto t1 = center.addObserver(
        store::kObjectsDidChangeNotification, [&](const platform::Notification& n) { changes.push_back(n); },
        context_.get());
    const auto t2 = center.addObserver(
        store::kDidSaveNotification, [&](const platform::Notification& n) { saves.push_back(n); }, context_.get());
    const auto kept = insert("Preset");
    const auto gone = insert("Preset");
    // save() first sends the pending change notice and then its own, so one call produces one
    // entry in each list.
    context_->save();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].userInfo.at(store::kInsertedObjectsKey).arrayValue().size(), 2u);
    ASSERT_EQ(changes.size(), 1u);  // processed before the save

    kept->setValueForKey("renamed", "name");
    context_->deleteObject(gone);
    // Still one: the rename and the delete are gathered and not announced until the run loop
    // turns.
    EXPECT_EQ(changes.size(), 1u);
    RunLoop::current().runOnce(0);
    ASSERT_EQ(changes.size(), 2u);
    // The deleted preset is listed only as deleted, not as updated too.
    EXPECT_EQ(changes[1].userInfo.at(store::kUpdatedObjectsKey), Value(Value::Array{Value(kept)}));
    EXPECT_EQ(changes[1].userInfo.at(store::kDeletedObjectsKey), Value(Value::Array{Value(gone)}));
    // Announcing changes does not save them; the context stays dirty until save().
    EXPECT_TRUE(context_->hasChanges());
    context_->save();
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1].userInfo.at(store::kUpdatedObjectsKey), Value(Value::Array{Value(kept)}));
    EXPECT_EQ(saves[1].userInfo.at(store::kDeletedObjectsKey), Value(Value::Array{Value(gone)}));
    EXPECT_FALSE(context_->hasChanges());
    context_->save();  // nothing to write
    EXPECT_EQ(saves.size(), 2u);
    // The notification centre outlives this test, and both callbacks refer to its local vectors,
    // so they have to be taken off before the test returns.
    center.removeObserver(t1);
    center.removeObserver(t2);
}

}  // namespace
