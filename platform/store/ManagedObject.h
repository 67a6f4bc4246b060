#pragma once
// One object of the store's graph: the attribute values and relationship ends of one entity.
// Model classes derive from it, read and write through the primitive accessors and announce
// through the inherited observe-by-key calls; the generic `valueForKey` / `setValueForKey`
// reach every attribute and relationship by name with notices.
//
// Relationship ends stay in step: setting one end of a pair updates the other object's end
// through its primitive store with a notice for its key, never through a subclass's own setter.
// Every primitive change is recorded for the next save and registered with the context's undo
// manager, so undoing a relationship change restores both ends.
//
// Objects are made by ManagedObjectContext::insertNewObject or by loading, never by hand, and
// live while the context holds them (relationships and undo actions hold them too).
//
// Threads: an object belongs to its context's thread (the main thread). Other threads may hold
// a reference (from the context's index) and call only what a subclass declares thread-safe.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KeyValueObserving.h"
#include "foundation/Value.h"
#include "store/Model.h"
#include "store/ObjectID.h"

namespace platform::store {

class ManagedObjectContext;
namespace detail {
struct ObjectAccess;
}

class ManagedObject : public Object, public KeyValueObservable, public std::enable_shared_from_this<ManagedObject> {
public:
    using Ref = std::shared_ptr<ManagedObject>;

    ManagedObject();
    ~ManagedObject() override;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    // The entity name (entity names equal class names).
    std::string className() const override;
    // "<Entity: uri>"
    std::string description() const override;

    const EntityDescription& entity() const { return *entity_; }
    const ObjectID& objectID() const { return objectID_; }
    // The absolute URI text of the identity (temporary until the first save).
    std::string uriRepresentation() const;
    // Null once the object's deletion has been saved.
    ManagedObjectContext* managedObjectContext() const { return context_; }

    bool isInserted() const { return inserted_; }
    bool isUpdated() const { return updated_; }
    bool isDeleted() const { return deleted_; }
    bool hasChanges() const { return inserted_ || updated_ || deleted_; }

    // Attributes by name without notices; null when absent. Setting coerces to the attribute's
    // type (raising NSInvalidArgumentException for a wrong kind) and records the change.
    const Value& primitiveValue(std::string_view key) const;
    void setPrimitiveValue(std::string_view key, const Value& value);
    // The same by index into entity().attributes().
    const Value& primitiveValueAt(int index) const { return attributes_[static_cast<size_t>(index)]; }
    void setPrimitiveValueAt(int index, const Value& value);

    // Every attribute and relationship by name, with notices: a to-one answers its object (or
    // null), a to-many an array of its objects; setting a to-many replaces its members.
    // Other keys go to KeyValueObservable (NSUnknownKeyException).
    Value valueForKey(std::string_view key) const override;
    void setValueForKey(const Value& value, std::string_view key) override;

    // Relationships. Each call announces its key on this object, and the inverse key on each
    // other object whose end changes; raises NSInvalidArgumentException for a key that is not a
    // relationship of that kind or an object of the wrong entity or another context.
    Ref toOne(std::string_view key) const;
    void setToOne(std::string_view key, const Ref& object);
    // Members in the order they were added.
    const std::vector<Ref>& toMany(std::string_view key) const;
    void addToMany(std::string_view key, const Ref& object);
    void removeFromMany(std::string_view key, const Ref& object);
    bool toManyContains(std::string_view key, const ManagedObject* object) const;

    template <class T>
    std::shared_ptr<T> toOneAs(std::string_view key) const {
        return std::dynamic_pointer_cast<T>(toOne(key));
    }
    template <class T>
    std::vector<std::shared_ptr<T>> toManyAs(std::string_view key) const {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& member : toMany(key)) {
            if (auto typed = std::dynamic_pointer_cast<T>(member)) out.push_back(std::move(typed));
        }
        return out;
    }

protected:
    // After insertion (defaults applied) and after loading; changes made here are recorded for
    // the next save like any other, but loading registers none of them for undo.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    // After a successful save that wrote this object (not after one that deleted it).
    virtual void didSave() {}

private:
    friend class ManagedObjectContext;
    friend struct detail::ObjectAccess;

    struct Slot {
        Ref one;
        std::vector<Ref> many;
    };

    const RelationshipDescription& relationship(std::string_view key, int& index) const;
    void requireContext() const;
    void checkTarget(const RelationshipDescription& relationship, const Ref& object) const;
    void willChange();  // marks the object updated and tells the context

    // Primitive relationship edits, recorded for save and undo; `announce` brackets the edit
    // with this object's notices for the relationship's key.
    enum class Announce { No, Yes };
    void storeToOne(int index, Ref object, Announce announce);
    void storeAdd(int index, const Ref& object, Announce announce);
    void storeRemove(int index, const ManagedObject* object, Announce announce);
    // The other end of `index` on `other` no longer names this object / names it.
    void unlinkInverse(int index, ManagedObject& other);
    void linkInverse(int index, ManagedObject& other);
    // Clears every relationship (both ends), for deletion.
    void nullifyRelationships();

    // Set once, when the object enters a context.
    const EntityDescription* entity_ = nullptr;
    // Owned by the context's thread.
    ManagedObjectContext* context_ = nullptr;
    ObjectID objectID_;
    bool inserted_ = false;
    bool updated_ = false;
    bool deleted_ = false;
    std::vector<Value> attributes_;
    std::vector<Slot> relationships_;
    // The object's element in the store file as last read or written, dropped by any change:
    // a save copies it instead of writing the object anew.
    struct StoredText {
        std::shared_ptr<const std::string> owner;
        std::string_view text;
    };
    StoredText storedText_;
};

}  // namespace platform::store
