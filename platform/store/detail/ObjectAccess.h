#pragma once
// The store file's reader and writer reach inside objects through this, without notices,
// recording or undo. Private to platform/store.

#include <vector>

#include "store/ManagedObject.h"

namespace platform::store::detail {

struct ObjectAccess {
    // Gives a fresh object its entity, identity and empty values (not yet in any context).
    static void prepare(ManagedObject& object, const EntityDescription& entity, const ObjectID& id) {
        object.entity_ = &entity;
        object.objectID_ = id;
        object.attributes_.assign(entity.attributes().size(), Value());
        object.relationships_.assign(entity.relationships().size(), ManagedObject::Slot{});
    }
    static std::vector<Value>& attributes(ManagedObject& object) { return object.attributes_; }
    static const std::vector<Value>& attributes(const ManagedObject& object) { return object.attributes_; }
    static ManagedObject::Ref& one(ManagedObject& object, size_t index) { return object.relationships_[index].one; }
    static std::vector<ManagedObject::Ref>& many(ManagedObject& object, size_t index) {
        return object.relationships_[index].many;
    }
    static const ManagedObject::Ref& one(const ManagedObject& object, size_t index) {
        return object.relationships_[index].one;
    }
    static const std::vector<ManagedObject::Ref>& many(const ManagedObject& object, size_t index) {
        return object.relationships_[index].many;
    }
    static std::string_view storedText(const ManagedObject& object) { return object.storedText_.text; }
    static void setStoredText(ManagedObject& object, std::shared_ptr<const std::string> owner, std::string_view text) {
        object.storedText_ = {std::move(owner), text};
    }
    static void clearRelationships(ManagedObject& object) {
        for (auto& slot : object.relationships_) {
            slot.one.reset();
            slot.many.clear();
        }
    }
};

}  // namespace platform::store::detail
