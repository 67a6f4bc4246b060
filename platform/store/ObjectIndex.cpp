/*
 * Keeps one ordered map of objects per entity, selected by the entity's ordinal, behind a shared
 * lock. Lookups share the lock, while changes take it exclusively.
 */
#include "store/ObjectIndex.h"

#include <mutex>

#include "store/Model.h"

namespace platform::store {

namespace {
// Keeps temporary key 5 apart from permanent key 5 in the same map and sorts it after the
// permanent ones, given keys below 2^63.
constexpr std::uint64_t kTemporaryBit = std::uint64_t{1} << 63;
}

ObjectIndex::ObjectIndex(std::size_t entityCount) : byEntity_(entityCount) {}

std::uint64_t ObjectIndex::mapKey(const ObjectID& id) {
    return id.isTemporary() ? (id.key() | kTemporaryBit) : id.key();
}

std::shared_ptr<ManagedObject> ObjectIndex::find(const ObjectID& id) const {
    if (!id.isValid()) return nullptr;
    std::shared_lock lock(mutex_);
    const auto ordinal = id.entity()->ordinal();
    if (ordinal >= byEntity_.size()) return nullptr;
    const auto& objects = byEntity_[ordinal];
    const auto it = objects.find(mapKey(id));
    // The shared pointer is copied while the lock is held, so the caller's object survives a
    // removal right afterwards.
    return it == objects.end() ? nullptr : it->second;
}

std::size_t ObjectIndex::size() const {
    std::shared_lock lock(mutex_);
    std::size_t count = 0;
    for (const auto& objects : byEntity_) count += objects.size();
    return count;
}

// Needs a valid identity whose ordinal is in range, and replaces an object already held under that
// key.
void ObjectIndex::add(const ObjectID& id, std::shared_ptr<ManagedObject> object) {
    std::unique_lock lock(mutex_);
    byEntity_[id.entity()->ordinal()][mapKey(id)] = std::move(object);
}

void ObjectIndex::remove(const ObjectID& id) {
    std::unique_lock lock(mutex_);
    byEntity_[id.entity()->ordinal()].erase(mapKey(id));
}

void ObjectIndex::replace(std::vector<EntityMap> byEntity) {
    std::unique_lock lock(mutex_);
    byEntity_.swap(byEntity);
    // The old maps are released after the lock, outside other threads' way.
    lock.unlock();
}

void ObjectIndex::clear() {
    // Declared outside the locked block, so the objects are released after unlocking. Swapping map
    // by map keeps one empty map per entity for later additions.
    std::vector<EntityMap> old;
    {
        std::unique_lock lock(mutex_);
        for (auto& objects : byEntity_) old.emplace_back().swap(objects);
    }
}

}  // namespace platform::store
