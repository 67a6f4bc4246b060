/*
 * Keeps one store's object graph in memory: reads it from a file, tracks what changes and writes
 * it back whole on save. Each change is recorded twice, in sets that last until the next save and
 * in pending maps that last until the next change notification, which the run loop delivers in
 * batches. Insertion and deletion register each other as their undo. The thread that creates the
 * context owns it, and a store can join only while the context is still empty.
 */
#include "store/ManagedObjectContext.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/RunLoop.h"
#include "store/detail/ObjectAccess.h"
#include "store/detail/StoreFile.h"

namespace platform::store {

namespace {

Value::Array objectArray(const std::vector<ManagedObject::Ref>& objects) {
    Value::Array out;
    out.reserve(objects.size());
    for (const auto& object : objects) out.emplace_back(object);
    return out;
}

// The pending maps are keyed by object address, so their own order carries no meaning. Sorting by
// identity gives observers a repeatable order.
template <class Map>
std::vector<ManagedObject::Ref> values(const Map& map) {
    std::vector<ManagedObject::Ref> out;
    out.reserve(map.size());
    for (const auto& [pointer, ref] : map) out.push_back(ref);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->objectID() < b->objectID(); });
    return out;
}

}  // namespace

// The model is finished before construction because the constructor sizes the key counters and the
// index from its entity list.
std::shared_ptr<ManagedObjectContext> ManagedObjectContext::create(std::shared_ptr<ManagedObjectModel> model) {
    if (!model) Exception::raise(kInvalidArgumentException, "A context needs a model");
    model->finish();
    return std::make_shared<ManagedObjectContext>(PrivateTag{}, std::move(model));
}

// Permanent keys are counted separately for each entity, starting at 1. The UUID made here stays
// in use unless addStore loads an existing file, which brings its own.
ManagedObjectContext::ManagedObjectContext(PrivateTag, std::shared_ptr<ManagedObjectModel> model)
    : model_(std::move(model)),
      owner_(std::this_thread::get_id()),
      storeUUID_(makeUUID()),
      nextKeys_(model_->entities().size(), 1),
      index_(model_->entities().size()),
      alive_(std::make_shared<bool>(true)),
      undoManager_(std::make_unique<UndoManager>()) {}

ManagedObjectContext::~ManagedObjectContext() {
    *alive_ = false;
    // Relationships hold objects in cycles; cut them so every object goes with the context.
    undoManager_.reset();
    // This list holds a reference to each object while the links are cut, so none is destroyed
    // halfway through the loop.
    std::vector<Ref> all;
    for (size_t e = 0; e < index_.entityCount(); ++e) {
        for (const auto& [key, object] : index_.entityObjects(e)) all.push_back(object);
    }
    // Objects whose deletion awaits a save have already left the index, so they are collected
    // separately.
    all.insert(all.end(), deleted_.begin(), deleted_.end());
    for (const auto& object : all) {
        detail::ObjectAccess::clearRelationships(*object);
        object->context_ = nullptr;
    }
    index_.clear();
}

void ManagedObjectContext::requireOwnerThread(const char* operation) const {
    if (std::this_thread::get_id() != owner_) {
        Exception::raise(kInternalInconsistencyException, "%s called off the context's own thread", operation);
    }
}

const EntityDescription& ManagedObjectContext::entityOrRaise(std::string_view name) const {
    const auto* entity = model_->entityNamed(name);
    if (!entity) Exception::raise(kUnknownEntityException, "Unable to find type %@", std::string(name));
    return *entity;
}

// Until the file has been read completely no member is touched, so an unreadable or rejected file
// leaves the context without a store and still empty.
void ManagedObjectContext::addStore(const std::string& path) {
    requireOwnerThread("addStore");
    if (hasStore())
        Exception::raise(kInternalInconsistencyException, "The context already has the store %@", storePath_);
    if (index_.size() != 0 || !deleted_.empty()) {
        Exception::raise(kInternalInconsistencyException, "A store cannot join a context that has objects");
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // A missing file means a new store and is accepted; another failure, such as denied
        // permission, raises.
        if (errno != ENOENT) {
            throw Exception(kStoreOpenException,
                            format("The store file %@ cannot be read: %s", path, std::strerror(errno)),
                            {{kStorePathKey, path}, {kStoreProblemKey, "unreadable"}});
        }
        storePath_ = path;  // a new store: the first save writes it
        return;
    }
    detail::LoadedStore loaded = detail::readStoreFile(path, *model_);
    // Everything checked: take the graph over.
    storePath_ = path;
    storeUUID_ = std::move(loaded.uuid);
    // Counting goes on from the file's own counters, so new objects do not receive keys the store
    // has already handed out.
    nextKeys_ = std::move(loaded.nextKeys);
    std::vector<Ref> objects;
    for (auto& entityObjects : loaded.objects) {
        for (auto& [key, object] : entityObjects) {
            // The context must be set before the awake hooks run, since noteUpdated ignores an
            // object that belongs to no context and changes made in a hook would go unrecorded.
            object->context_ = this;
            objects.push_back(object);
        }
    }
    index_.replace(std::move(loaded.objects));
    // Changes made while waking are kept for the next save but cannot be undone. Registration is
    // switched back on in both the normal and the failing path, so the calls stay balanced.
    if (undoManager_) undoManager_->disableUndoRegistration();
    try {
        // Runs over the separate list, not the index, because a hook may insert or delete objects
        // and so alter the index.
        for (const auto& object : objects) object->awakeFromFetch();
    } catch (...) {
        if (undoManager_) undoManager_->enableUndoRegistration();
        throw;
    }
    if (undoManager_) undoManager_->enableUndoRegistration();
}

ManagedObjectContext::Ref ManagedObjectContext::insertNewObject(std::string_view entityName) {
    requireOwnerThread("insertNewObject");
    const auto& entity = entityOrRaise(entityName);
    Ref object = entity.instantiate();
    // Temporary keys come from one counter shared by the entities. Save replaces them with
    // permanent ones.
    detail::ObjectAccess::prepare(*object, entity, ObjectID(&entity, nextTemporaryKey_++, true));
    auto& attributes = detail::ObjectAccess::attributes(*object);
    // Defaults go straight into the attribute storage, before the object joins the context, so
    // they cause no notices and no undo actions.
    for (size_t i = 0; i < attributes.size(); ++i) attributes[i] = entity.attributes()[i].defaultValue;
    insertObject(object, true);
    object->awakeFromInsert();
    return object;
}

// Serves both new objects and deletions being undone, so it has to reverse whatever forgetObject
// did.
void ManagedObjectContext::insertObject(const Ref& object, bool asNew) {
    object->context_ = this;
    object->deleted_ = false;
    // A stored object whose deletion is undone before a save is still in the file and does not
    // count as inserted. One with a temporary identity has never been written, so it does.
    if (asNew || object->objectID().isTemporary()) {
        object->inserted_ = true;
        inserted_.insert(object.get());
    }
    index_.add(object->objectID(), object);
    // A deletion not yet announced is cancelled: deleting and undoing within one batch reports no
    // deletion.
    pendingDeleted_.erase(object.get());
    if (object->inserted_) pendingInserted_.emplace(object.get(), object);
    const auto it = std::find(deleted_.begin(), deleted_.end(), object);
    if (it != deleted_.end()) deleted_.erase(it);
    schedulePendingChanges();
    // The action holds a raw context pointer, so it first checks through the weak token that the
    // context still exists.
    registerUndo([this, alive = std::weak_ptr<bool>(alive_), object] {
        if (alive.lock()) deleteObject(object);
    });
}

// Null, an object of another context and one already marked deleted are ignored. Relationships are
// cleared before the object is forgotten, so that undoing in reverse order brings the object back
// first and then restores its links.
void ManagedObjectContext::deleteObject(const Ref& object) {
    requireOwnerThread("deleteObject");
    if (!object || object->context_ != this || object->deleted_) return;
    object->nullifyRelationships();
    forgetObject(object);
}

void ManagedObjectContext::forgetObject(const Ref& object) {
    index_.remove(object->objectID());
    // Both flags are read before they are cleared: the first decides whether the file has anything
    // to remove, the second is restored by undo.
    const bool wasInserted = object->inserted_;
    const bool wasUpdated = object->updated_;
    inserted_.erase(object.get());
    updated_.erase(object.get());
    pendingInserted_.erase(object.get());
    pendingUpdated_.erase(object.get());
    object->inserted_ = false;
    object->updated_ = false;
    // An object inserted and deleted between two saves never reached the file, so it leaves no
    // entry in deleted_ and gives the save nothing to do.
    if (!wasInserted) {
        // A stored object stays alive until the save that removes it from the file.
        object->deleted_ = true;
        deleted_.push_back(object);
        pendingDeleted_.emplace(object.get(), object);
    }
    schedulePendingChanges();
    registerUndo([this, alive = std::weak_ptr<bool>(alive_), object, wasUpdated] {
        if (!alive.lock()) return;
        // Once its deletion was saved the object is no longer in the file: it comes back new.
        insertObject(object, object->context_ == nullptr);
        // Has no effect when the object came back as inserted, because noteUpdated skips those:
        // they are written as new anyway.
        if (wasUpdated) noteUpdated(*object);
    });
}

void ManagedObjectContext::deleteObjects(const std::vector<Ref>& objects) {
    for (const auto& object : objects) deleteObject(object);
}

// Answers a copy of the references, so the caller may insert or delete objects while walking the
// result. Unsaved insertions are included, deleted objects are not.
std::vector<ManagedObjectContext::Ref> ManagedObjectContext::allObjects(std::string_view entityName) const {
    requireOwnerThread("allObjects");
    const auto& objects = index_.entityObjects(entityOrRaise(entityName).ordinal());
    std::vector<Ref> out;
    out.reserve(objects.size());
    for (const auto& [key, object] : objects) out.push_back(object);
    return out;
}

// Searches the objects in memory, so unsaved changes count. A fetchLimit of 0 means no limit.
std::vector<ManagedObjectContext::Ref> ManagedObjectContext::executeFetchRequest(const FetchRequest& request) const {
    requireOwnerThread("executeFetchRequest");
    const auto& objects = index_.entityObjects(entityOrRaise(request.entityName).ordinal());
    std::vector<Ref> out;
    // Stopping early is right only without sorting. With a limit of 2 and five matches, an
    // unsorted fetch stops at the second, while a sorted one must gather all five before it knows
    // which two come first.
    const bool limitNow = request.sortDescriptors.empty() && request.fetchLimit > 0;
    for (const auto& [key, object] : objects) {
        if (!request.predicate.matches(*object)) continue;
        out.push_back(object);
        if (limitNow && out.size() == request.fetchLimit) break;
    }
    if (!request.sortDescriptors.empty()) {
        // Each object's sort keys are read once.
        std::vector<std::pair<std::vector<Value>, Ref>> keyed;
        keyed.reserve(out.size());
        for (auto& object : out) {
            std::vector<Value> keys;
            for (const auto& sort : request.sortDescriptors) keys.push_back(object->valueForKeyPath(sort.keyPath));
            keyed.emplace_back(std::move(keys), std::move(object));
        }
        // The first descriptor that tells two objects apart decides. Objects equal under all
        // descriptors keep the order in which the index gave them.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            for (size_t i = 0; i < request.sortDescriptors.size(); ++i) {
                const auto& sort = request.sortDescriptors[i];
                const int order = compareValues(a.first[i], b.first[i], sort.comparison);
                if (order != 0) return sort.ascending ? order < 0 : order > 0;
            }
            return false;
        });
        out.clear();
        for (auto& [keys, object] : keyed) out.push_back(std::move(object));
        if (request.fetchLimit > 0 && out.size() > request.fetchLimit) out.resize(request.fetchLimit);
    }
    return out;
}

std::size_t ManagedObjectContext::countForFetchRequest(const FetchRequest& request) const {
    // Dropping the sort descriptors avoids reading sort keys and lets the search stop at the
    // limit. The limit still applies: 50 matches with a limit of 10 count as 10.
    FetchRequest unsorted(request.entityName, request.predicate, {}, request.fetchLimit);
    return executeFetchRequest(unsorted).size();
}

std::optional<ObjectID> ManagedObjectContext::objectIDForURI(std::string_view uri) const {
    // The qualified name is needed because the member function hides the free function of the same
    // name.
    return platform::store::objectIDForURI(uri, *model_, storeUUID_);
}

// Looks in the index alone: an object being deleted is not found, nor is a temporary identity once
// a save has replaced it.
ManagedObjectContext::Ref ManagedObjectContext::objectWithID(const ObjectID& id) const {
    return index_.find(id);
}

ManagedObjectContext::Ref ManagedObjectContext::objectForURI(std::string_view uri) const {
    const auto id = objectIDForURI(uri);
    return id ? index_.find(*id) : nullptr;
}

bool ManagedObjectContext::hasChanges() const {
    return !inserted_.empty() || !updated_.empty() || !deleted_.empty();
}

// The sorted order also decides the order in which save hands out permanent keys.
std::vector<ManagedObjectContext::Ref> ManagedObjectContext::insertedObjects() const {
    std::vector<Ref> out;
    for (auto* object : inserted_) out.push_back(object->shared_from_this());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->objectID() < b->objectID(); });
    return out;
}

std::vector<ManagedObjectContext::Ref> ManagedObjectContext::updatedObjects() const {
    std::vector<Ref> out;
    for (auto* object : updated_) out.push_back(object->shared_from_this());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->objectID() < b->objectID(); });
    return out;
}

std::vector<ManagedObjectContext::Ref> ManagedObjectContext::deletedObjects() const {
    return deleted_;
}

void ManagedObjectContext::noteUpdated(ManagedObject& object) {
    // Inserted objects are written in full and deleted ones are removed, so neither needs an
    // update mark.
    if (object.deleted_ || object.inserted_ || object.context_ != this) return;
    if (!object.updated_) {
        object.updated_ = true;
        updated_.insert(&object);
    }
    // Checked apart from the flag, which lasts until the save: an object changed again after a
    // notification is already marked updated but must be announced once more.
    if (!pendingUpdated_.count(&object)) pendingUpdated_.emplace(&object, object.shared_from_this());
    schedulePendingChanges();
}

void ManagedObjectContext::registerUndo(UndoManager::Action action) {
    if (undoManager_) undoManager_->registerUndo(std::move(action));
}

// One run loop block serves any number of changes: a hundred edits before it runs lead to a single
// notification.
void ManagedObjectContext::schedulePendingChanges() {
    if (pendingScheduled_) return;
    pendingScheduled_ = true;
    RunLoop::current().perform([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        processPendingChanges();
    });
}

void ManagedObjectContext::processPendingChanges() {
    requireOwnerThread("processPendingChanges");
    // Cleared before posting, so that changes made by observers schedule a notification of their
    // own.
    pendingScheduled_ = false;
    // A direct call, as from save, leaves the scheduled block in place; that block then finds the
    // maps empty and stops here.
    if (pendingInserted_.empty() && pendingUpdated_.empty() && pendingDeleted_.empty()) return;
    Value::Dictionary info{{kInsertedObjectsKey, objectArray(values(pendingInserted_))},
                           {kUpdatedObjectsKey, objectArray(values(pendingUpdated_))},
                           {kDeletedObjectsKey, objectArray(values(pendingDeleted_))}};
    // The maps are emptied before the post, so changes made by observers collect for the next
    // notification instead of being wiped.
    pendingInserted_.clear();
    pendingUpdated_.clear();
    pendingDeleted_.clear();
    NotificationCenter::defaultCenter().post(kObjectsDidChangeNotification, shared_from_this(), std::move(info));
}

void ManagedObjectContext::save() {
    requireOwnerThread("save");
    // Comes before the check for changes, so edits that observers make in response are part of
    // this save.
    processPendingChanges();
    // Nothing to write (also without a store): the file already holds the graph. A new store
    // has no file yet: its first save writes one, so that its identity (and every object URI
    // made from it) is the same at the next start.
    struct stat info {};
    const bool newStoreFile = hasStore() && ::stat(storePath_.c_str(), &info) != 0 && errno == ENOENT;
    if (!hasChanges() && !newStoreFile) return;
    // Reached only with unsaved changes; without any, saving a context that has no store quietly
    // does nothing.
    if (!hasStore()) {
        throw Exception(kStoreSaveException, "This context has no persistent store to save to",
                        {{kStoreProblemKey, "no store"}});
    }
    // New objects take permanent identities; a failed write gives them their temporary ones back
    // (the keys stay used up, so nothing seen now can be named by another object later).
    std::vector<std::pair<Ref, ObjectID>> renamed;
    std::vector<Ref> inserted = insertedObjects();
    for (const auto& object : inserted) {
        // An object whose saved deletion was undone is inserted again but keeps its earlier
        // permanent identity.
        if (!object->objectID().isTemporary()) continue;
        const auto& entity = object->entity();
        const ObjectID permanent(&entity, nextKeys_[entity.ordinal()]++, false);
        renamed.emplace_back(object, object->objectID());
        // The index finds objects by identity, so the entry goes out under the old one before the
        // identity changes and comes back under the new one.
        index_.remove(object->objectID());
        object->objectID_ = permanent;
        index_.add(permanent, object);
    }
    detail::StoreDocument document;
    try {
        // Must follow the renaming, since the document records the permanent identities and the
        // advanced key counters.
        document = detail::writeStoreDocument(*model_, storeUUID_, nextKeys_, index_);
        writeFileAtomically(storePath_,
                            std::span(reinterpret_cast<const std::uint8_t*>(document.bytes.get()), document.size));
    } catch (const std::exception& failure) {
        // The change sets and flags have not been touched yet, so after the failure the save can
        // be tried again. If key 7 was handed out here, the next attempt uses 8.
        for (auto& [object, temporary] : renamed) {
            index_.remove(object->objectID());
            object->objectID_ = temporary;
            index_.add(temporary, object);
        }
        throw Exception(kStoreSaveException,
                        format("The store file %@ could not be saved: %s", storePath_, failure.what()),
                        {{kStorePathKey, storePath_}, {kStoreProblemKey, "write failed"}});
    }
    // What was written is each object's stored text until it changes again.
    for (auto& [object, text] : document.written) {
        // The view points into the shared string, which the owner reference keeps alive.
        object->storedText_ = {text, std::string_view(*text)};
    }
    std::vector<Ref> updated = updatedObjects();
    std::vector<Ref> deleted;
    // The local list keeps the deleted objects alive until the notification has been posted.
    deleted.swap(deleted_);
    for (const auto& object : inserted) object->inserted_ = false;
    for (const auto& object : updated) object->updated_ = false;
    // A null context is also how the undo action in forgetObject recognises that the deletion was
    // saved and the object must return as new.
    for (const auto& object : deleted) object->context_ = nullptr;
    inserted_.clear();
    updated_.clear();
    // Hooks run after all flags and sets are cleared, so a change made in didSave, even to another
    // saved object, counts towards the next save.
    for (const auto& object : inserted) object->didSave();
    for (const auto& object : updated) object->didSave();
    NotificationCenter::defaultCenter().post(kDidSaveNotification, shared_from_this(),
                                             {{kInsertedObjectsKey, objectArray(inserted)},
                                              {kUpdatedObjectsKey, objectArray(updated)},
                                              {kDeletedObjectsKey, objectArray(deleted)}});
}

// Replacing the manager discards the old one with its recorded actions. With null, changes are no
// longer registered for undo.
void ManagedObjectContext::setUndoManager(std::unique_ptr<UndoManager> manager) {
    undoManager_ = std::move(manager);
}

}  // namespace platform::store
