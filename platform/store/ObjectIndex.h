#pragma once
// The registered objects of a context by identity: what the context's thread reads and writes,
// and what other threads (the feedback listener, the dequeue thread) look up by URI. Only live
// objects are here: an object leaves when it is deleted (before the deletion is saved) and comes
// back when the deletion is undone, so a lookup of a deleted object finds nothing.
//
// Threads: `find` and `size` from any thread (shared lock). Changes and `entityObjects` only on
// the owning context's thread, which is the only writer, so its own reads need no lock.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "store/ObjectID.h"

namespace platform::store {

class ManagedObject;

class ObjectIndex {
public:
    // Keyed by the identity's key, temporary ones after every permanent one.
    using EntityMap = std::map<std::uint64_t, std::shared_ptr<ManagedObject>>;

    explicit ObjectIndex(std::size_t entityCount = 0);

    std::shared_ptr<ManagedObject> find(const ObjectID& id) const;
    std::size_t size() const;

    // Owner thread only.
    void add(const ObjectID& id, std::shared_ptr<ManagedObject> object);
    void remove(const ObjectID& id);
    void replace(std::vector<EntityMap> byEntity);
    void clear();
    const EntityMap& entityObjects(std::size_t entityOrdinal) const { return byEntity_[entityOrdinal]; }
    std::size_t entityCount() const { return byEntity_.size(); }

    static std::uint64_t mapKey(const ObjectID& id);

private:
    mutable std::shared_mutex mutex_;  // guards byEntity_ against the owner's changes
    std::vector<EntityMap> byEntity_;
};

}  // namespace platform::store
