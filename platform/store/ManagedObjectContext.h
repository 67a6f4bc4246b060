#pragma once
// The object graph of one store file: inserting, deleting, fetching and saving objects, object
// identities and their URIs, change notices and undo.
//
// A context starts without a store; `addStore` reads the file (or starts an empty store when
// there is none). A file that cannot be read raises "NSPersistentStoreOpenError" naming the file
// and the problem, and leaves the context as it was, without a store and without any object of
// the file. `save` assigns permanent identities to new objects and writes the whole graph as XML
// through the atomic-file helper; on failure it raises "NSPersistentStoreSaveError", the objects
// keep their temporary identities and their changes, and the file keeps its previous content.
//
// Notices (local notification centre, on the context's thread, object: the context):
// - kObjectsDidChangeNotification when pending changes are processed (once per event-loop turn
//   that changed something, and before a save), with the inserted, updated and deleted objects;
// - kDidSaveNotification after each successful save, with the same keys for what it wrote.
//
// Undo: the context registers every primitive change with its undo manager (grouped per
// event-loop turn by default); undoing restores values, both ends of relationships, insertions
// and deletions, with change notices.
//
// Threads: the context and its objects belong to the thread that made the context (the main
// thread). `objectIDForURI` and `objectForURI` (through the thread-safe index) may be called
// from any thread; what they answer is then only to be used as its class allows off that thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/Value.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"
#include "store/Model.h"
#include "store/ObjectID.h"
#include "store/ObjectIndex.h"
#include "store/UndoManager.h"

namespace platform::store {

inline constexpr const char* kDidSaveNotification = "NSManagedObjectContextDidSaveNotification";
inline constexpr const char* kObjectsDidChangeNotification = "NSManagedObjectContextObjectsDidChangeNotification";
// userInfo keys of both notices: arrays of objects.
inline constexpr const char* kInsertedObjectsKey = "inserted";
inline constexpr const char* kUpdatedObjectsKey = "updated";
inline constexpr const char* kDeletedObjectsKey = "deleted";

inline constexpr const char* kStoreOpenException = "NSPersistentStoreOpenError";
inline constexpr const char* kStoreSaveException = "NSPersistentStoreSaveError";
// A fetch of an entity the model does not have.
inline constexpr const char* kUnknownEntityException = "NSPersistentStoreUnknownEntity";
// User-information keys of the store exceptions.
inline constexpr const char* kStorePathKey = "NSFilePath";
inline constexpr const char* kStoreProblemKey = "problem";

class ManagedObjectContext final : public Object, public std::enable_shared_from_this<ManagedObjectContext> {
    struct PrivateTag {};

public:
    using Ref = ManagedObject::Ref;

    // `model` is finished here when it is not yet.
    static std::shared_ptr<ManagedObjectContext> create(std::shared_ptr<ManagedObjectModel> model);
    ManagedObjectContext(PrivateTag, std::shared_ptr<ManagedObjectModel> model);
    ~ManagedObjectContext() override;

    std::string className() const override { return "NSManagedObjectContext"; }

    const ManagedObjectModel& model() const { return *model_; }

    // Reads the store file at `path`, or starts an empty store there when no file exists (the
    // folder must exist). Only one store per context; a context with objects of its own cannot
    // take a store.
    void addStore(const std::string& path);
    bool hasStore() const { return !storePath_.empty(); }
    const std::string& storePath() const { return storePath_; }
    // Set once, when the store is added (before the context is shared with other threads).
    const std::string& storeUUID() const { return storeUUID_; }

    // A new object of the entity, with its attribute defaults, registered with a temporary
    // identity, after its class's awakeFromInsert. Raises kUnknownEntityException.
    Ref insertNewObject(std::string_view entityName);
    template <class T>
    std::shared_ptr<T> insertNewObjectAs(std::string_view entityName) {
        return std::dynamic_pointer_cast<T>(insertNewObject(entityName));
    }
    // Clears the object's relationships (both ends; nothing else is deleted with it) and takes
    // it out of fetches and lookups; the next save removes it from the file.
    void deleteObject(const Ref& object);
    // Each object of the list, in list order.
    void deleteObjects(const std::vector<Ref>& objects);

    std::vector<Ref> executeFetchRequest(const FetchRequest& request) const;
    std::size_t countForFetchRequest(const FetchRequest& request) const;
    // Every live object of the entity in identity order (temporary ones last), no copy of the
    // predicate machinery; raises kUnknownEntityException.
    std::vector<Ref> allObjects(std::string_view entityName) const;

    // Any thread. The identity a URI names in this store, or none (see objectIDForURI in
    // ObjectID.h). The store UUID must have been set (addStore) before other threads ask.
    std::optional<ObjectID> objectIDForURI(std::string_view uri) const;
    // The live object of an identity, or null: an identity of a deleted object, of one never
    // loaded or made in this context, or a temporary one after its object was saved, counts as
    // not found.
    Ref objectWithID(const ObjectID& id) const;
    // Any thread: objectWithID of objectIDForURI through the index.
    Ref objectForURI(std::string_view uri) const;
    const ObjectIndex& index() const { return index_; }

    bool hasChanges() const;
    std::vector<Ref> insertedObjects() const;
    std::vector<Ref> updatedObjects() const;
    std::vector<Ref> deletedObjects() const;

    // Posts kObjectsDidChangeNotification for the changes since the last call, if any.
    void processPendingChanges();
    // Without changes nothing is written and nothing posted (except the first save of a new
    // store, which writes its file); otherwise see the top of the file.
    void save();

    // The context's undo manager (made with the context); null after setUndoManager(nullptr).
    UndoManager* undoManager() const { return undoManager_.get(); }
    void setUndoManager(std::unique_ptr<UndoManager> manager);

    // The smallest key the store will give the entity's next object (keys are never reused).
    std::uint64_t nextKey(const EntityDescription& entity) const { return nextKeys_[entity.ordinal()]; }

private:
    friend class ManagedObject;
    friend struct detail::ObjectAccess;

    // Called by objects as they change.
    void noteUpdated(ManagedObject& object);
    void registerUndo(UndoManager::Action action);
    void schedulePendingChanges();
    void insertObject(const Ref& object, bool asNew);
    void forgetObject(const Ref& object);
    void requireOwnerThread(const char* operation) const;
    const EntityDescription& entityOrRaise(std::string_view name) const;

    // Set once.
    const std::shared_ptr<ManagedObjectModel> model_;
    const std::thread::id owner_;

    // Owner thread only.
    std::string storePath_;
    std::string storeUUID_;
    std::vector<std::uint64_t> nextKeys_;  // per entity ordinal
    std::uint64_t nextTemporaryKey_ = 1;
    ObjectIndex index_;  // live objects (thread-safe reads)
    std::unordered_set<ManagedObject*> inserted_;
    std::unordered_set<ManagedObject*> updated_;
    std::vector<Ref> deleted_;  // deleted since the last save, kept alive until then
    // Changes not yet announced by kObjectsDidChangeNotification.
    std::unordered_map<ManagedObject*, Ref> pendingInserted_, pendingUpdated_, pendingDeleted_;
    bool pendingScheduled_ = false;
    std::shared_ptr<bool> alive_;  // lets queued end-of-turn work find a live context
    std::unique_ptr<UndoManager> undoManager_;
};

}  // namespace platform::store
