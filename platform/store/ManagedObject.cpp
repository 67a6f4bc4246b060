#include "store/ManagedObject.h"

#include <algorithm>

#include "foundation/Exception.h"
#include "store/ManagedObjectContext.h"

namespace platform::store {

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

std::string ManagedObject::className() const {
    return entity_ ? entity_->name() : std::string("NSManagedObject");
}

std::string ManagedObject::description() const {
    return "<" + className() + ": " + uriRepresentation() + ">";
}

std::string ManagedObject::uriRepresentation() const {
    return context_ ? objectID_.uriRepresentation(context_->storeUUID()) : objectID_.uriRepresentation("");
}

void ManagedObject::requireContext() const {
    if (!entity_) Exception::raise(kInternalInconsistencyException, "A managed object used outside any context");
}

void ManagedObject::willChange() {
    storedText_ = {};
    if (context_) context_->noteUpdated(*this);
}

const Value& ManagedObject::primitiveValue(std::string_view key) const {
    requireContext();
    const int index = entity_->attributeIndex(key);
    if (index < 0) {
        Exception::raise(kUndefinedKeyException, "%@ has no attribute %@", entity_->name(), std::string(key));
    }
    return attributes_[static_cast<size_t>(index)];
}

void ManagedObject::setPrimitiveValue(std::string_view key, const Value& value) {
    requireContext();
    const int index = entity_->attributeIndex(key);
    if (index < 0) {
        Exception::raise(kUndefinedKeyException, "%@ has no attribute %@", entity_->name(), std::string(key));
    }
    setPrimitiveValueAt(index, value);
}

void ManagedObject::setPrimitiveValueAt(int index, const Value& value) {
    requireContext();
    const auto& attribute = entity_->attributes()[static_cast<size_t>(index)];
    Value coerced = coerceAttributeValue(*entity_, attribute, value);
    Value& slot = attributes_[static_cast<size_t>(index)];
    if (slot == coerced && slot.type() == coerced.type()) return;
    willChange();
    if (context_) {
        context_->registerUndo([self = shared_from_this(), index, old = slot] {
            const auto& key = self->entity_->attributes()[static_cast<size_t>(index)].name;
            self->changeValueForKey(key, [&] { self->setPrimitiveValueAt(index, old); });
        });
    }
    slot = std::move(coerced);
}

const RelationshipDescription& ManagedObject::relationship(std::string_view key, int& index) const {
    requireContext();
    index = entity_->relationshipIndex(key);
    if (index < 0) {
        Exception::raise(kUndefinedKeyException, "%@ has no relationship %@", entity_->name(), std::string(key));
    }
    return entity_->relationships()[static_cast<size_t>(index)];
}

void ManagedObject::checkTarget(const RelationshipDescription& relationship, const Ref& object) const {
    if (!object) return;
    if (object->entity_ != relationship.destination) {
        Exception::raise(kInvalidArgumentException, "%@.%@ leads to %@, not to %@", entity_->name(), relationship.name,
                         relationship.destinationName, object->className());
    }
    if (object->context_ != context_) {
        Exception::raise(kInvalidArgumentException, "%@.%@: %@ belongs to another context", entity_->name(),
                         relationship.name, object->description());
    }
    // A deleted object (or one whose insertion was undone) must not be named again: the file
    // would name an object it does not hold.
    if (context_ && context_->objectWithID(object->objectID()) != object) {
        Exception::raise(kInvalidArgumentException, "%@.%@: %@ has been deleted", entity_->name(), relationship.name,
                         object->description());
    }
}

ManagedObject::Ref ManagedObject::toOne(std::string_view key) const {
    int index;
    const auto& r = relationship(key, index);
    if (r.toMany)
        Exception::raise(kInvalidArgumentException, "%@.%@ is a to-many relationship", entity_->name(), r.name);
    return relationships_[static_cast<size_t>(index)].one;
}

const std::vector<ManagedObject::Ref>& ManagedObject::toMany(std::string_view key) const {
    int index;
    const auto& r = relationship(key, index);
    if (!r.toMany)
        Exception::raise(kInvalidArgumentException, "%@.%@ is a to-one relationship", entity_->name(), r.name);
    return relationships_[static_cast<size_t>(index)].many;
}

bool ManagedObject::toManyContains(std::string_view key, const ManagedObject* object) const {
    const auto& members = toMany(key);
    return std::any_of(members.begin(), members.end(), [&](const Ref& m) { return m.get() == object; });
}

void ManagedObject::storeToOne(int index, Ref object, Announce announce) {
    auto& slot = relationships_[static_cast<size_t>(index)].one;
    if (slot == object) return;
    const auto& key = entity_->relationships()[static_cast<size_t>(index)].name;
    if (announce == Announce::Yes) willChangeValueForKey(key);
    willChange();
    if (context_) {
        context_->registerUndo(
            [self = shared_from_this(), index, old = slot] { self->storeToOne(index, old, Announce::Yes); });
    }
    slot = std::move(object);
    if (announce == Announce::Yes) didChangeValueForKey(key);
}

void ManagedObject::storeAdd(int index, const Ref& object, Announce announce) {
    auto& many = relationships_[static_cast<size_t>(index)].many;
    if (std::any_of(many.begin(), many.end(), [&](const Ref& m) { return m == object; })) return;
    const auto& key = entity_->relationships()[static_cast<size_t>(index)].name;
    if (announce == Announce::Yes) willChangeValueForKey(key);
    willChange();
    if (context_) {
        context_->registerUndo(
            [self = shared_from_this(), index, object] { self->storeRemove(index, object.get(), Announce::Yes); });
    }
    many.push_back(object);
    if (announce == Announce::Yes) didChangeValueForKey(key);
}

void ManagedObject::storeRemove(int index, const ManagedObject* object, Announce announce) {
    auto& many = relationships_[static_cast<size_t>(index)].many;
    const auto it = std::find_if(many.begin(), many.end(), [&](const Ref& m) { return m.get() == object; });
    if (it == many.end()) return;
    const auto& key = entity_->relationships()[static_cast<size_t>(index)].name;
    if (announce == Announce::Yes) willChangeValueForKey(key);
    willChange();
    Ref removed = *it;
    many.erase(it);
    if (context_) {
        context_->registerUndo(
            [self = shared_from_this(), index, removed] { self->storeAdd(index, removed, Announce::Yes); });
    }
    if (announce == Announce::Yes) didChangeValueForKey(key);
}

void ManagedObject::unlinkInverse(int index, ManagedObject& other) {
    const auto* inverse = entity_->relationships()[static_cast<size_t>(index)].inverse;
    if (!inverse) return;
    const int inverseIndex = other.entity_->relationshipIndex(inverse->name);
    if (inverse->toMany) {
        other.storeRemove(inverseIndex, this, Announce::Yes);
    } else if (other.relationships_[static_cast<size_t>(inverseIndex)].one.get() == this) {
        other.storeToOne(inverseIndex, nullptr, Announce::Yes);
    }
}

void ManagedObject::linkInverse(int index, ManagedObject& other) {
    const auto* inverse = entity_->relationships()[static_cast<size_t>(index)].inverse;
    if (!inverse) return;
    const int inverseIndex = other.entity_->relationshipIndex(inverse->name);
    if (inverse->toMany) {
        other.storeAdd(inverseIndex, shared_from_this(), Announce::Yes);
        return;
    }
    // The other end is a to-one: whoever it named before loses it (a recording's new job
    // leaves the earlier job without a recording).
    const Ref previous = other.relationships_[static_cast<size_t>(inverseIndex)].one;
    if (previous.get() == this) return;
    if (previous) {
        const auto& mine = entity_->relationships()[static_cast<size_t>(index)];
        if (mine.toMany) {
            previous->storeRemove(index, &other, Announce::Yes);
        } else {
            previous->storeToOne(index, nullptr, Announce::Yes);
        }
    }
    other.storeToOne(inverseIndex, shared_from_this(), Announce::Yes);
}

void ManagedObject::setToOne(std::string_view key, const Ref& object) {
    int index;
    const auto& r = relationship(key, index);
    if (r.toMany)
        Exception::raise(kInvalidArgumentException, "%@.%@ is a to-many relationship", entity_->name(), r.name);
    checkTarget(r, object);
    const Ref old = relationships_[static_cast<size_t>(index)].one;
    willChangeValueForKey(r.name);
    try {
        if (old != object) {
            if (old) unlinkInverse(index, *old);
            if (object) linkInverse(index, *object);
            storeToOne(index, object, Announce::No);
        }
    } catch (...) {
        didChangeValueForKey(r.name);
        throw;
    }
    didChangeValueForKey(r.name);
}

void ManagedObject::addToMany(std::string_view key, const Ref& object) {
    int index;
    const auto& r = relationship(key, index);
    if (!r.toMany)
        Exception::raise(kInvalidArgumentException, "%@.%@ is a to-one relationship", entity_->name(), r.name);
    if (!object) Exception::raise(kInvalidArgumentException, "Adding nothing to %@.%@", entity_->name(), r.name);
    checkTarget(r, object);
    if (toManyContains(r.name, object.get())) return;
    changeValueForKey(r.name, [&] {
        linkInverse(index, *object);
        storeAdd(index, object, Announce::No);
    });
}

void ManagedObject::removeFromMany(std::string_view key, const Ref& object) {
    int index;
    const auto& r = relationship(key, index);
    if (!r.toMany)
        Exception::raise(kInvalidArgumentException, "%@.%@ is a to-one relationship", entity_->name(), r.name);
    if (!object || !toManyContains(r.name, object.get())) return;
    changeValueForKey(r.name, [&] {
        unlinkInverse(index, *object);
        storeRemove(index, object.get(), Announce::No);
    });
}

void ManagedObject::nullifyRelationships() {
    const auto& relationships = entity_->relationships();
    for (size_t i = 0; i < relationships.size(); ++i) {
        if (relationships[i].toMany) {
            while (!relationships_[i].many.empty()) {
                const Ref member = relationships_[i].many.back();
                removeFromMany(relationships[i].name, member);
            }
        } else if (relationships_[i].one) {
            setToOne(relationships[i].name, nullptr);
        }
    }
}

Value ManagedObject::valueForKey(std::string_view key) const {
    if (entity_) {
        const int attribute = entity_->attributeIndex(key);
        if (attribute >= 0) return attributes_[static_cast<size_t>(attribute)];
        const int index = entity_->relationshipIndex(key);
        if (index >= 0) {
            const auto& slot = relationships_[static_cast<size_t>(index)];
            if (!entity_->relationships()[static_cast<size_t>(index)].toMany)
                return slot.one ? Value(slot.one) : Value();
            Value::Array members;
            members.reserve(slot.many.size());
            for (const auto& member : slot.many) members.emplace_back(member);
            return members;
        }
    }
    return KeyValueObservable::valueForKey(key);
}

void ManagedObject::setValueForKey(const Value& value, std::string_view key) {
    if (entity_) {
        const int attribute = entity_->attributeIndex(key);
        if (attribute >= 0) {
            changeValueForKey(key, [&] { setPrimitiveValueAt(attribute, value); });
            return;
        }
        const int index = entity_->relationshipIndex(key);
        if (index >= 0) {
            const auto& r = entity_->relationships()[static_cast<size_t>(index)];
            auto asObject = [&](const Value& v) -> Ref {
                if (v.isNull()) return nullptr;
                auto object = v.objectAs<ManagedObject>();
                if (!object) {
                    Exception::raise(kInvalidArgumentException, "%@.%@ takes managed objects, not %s", entity_->name(),
                                     r.name, typeName(v.type()));
                }
                return object;
            };
            if (!r.toMany) {
                setToOne(key, asObject(value));
                return;
            }
            std::vector<Ref> wanted;
            if (!value.isNull()) {
                if (!value.isArray()) {
                    Exception::raise(kInvalidArgumentException, "%@.%@ takes an array", entity_->name(), r.name);
                }
                for (const auto& element : value.arrayValue()) wanted.push_back(asObject(element));
            }
            for (const auto& member : wanted) checkTarget(r, member);
            const std::vector<Ref> current = relationships_[static_cast<size_t>(index)].many;
            changeValueForKey(key, [&] {
                for (const auto& member : current) {
                    if (std::find(wanted.begin(), wanted.end(), member) == wanted.end()) {
                        unlinkInverse(index, *member);
                        storeRemove(index, member.get(), Announce::No);
                    }
                }
                for (const auto& member : wanted) {
                    if (toManyContains(r.name, member.get())) continue;
                    linkInverse(index, *member);
                    storeAdd(index, member, Announce::No);
                }
            });
            return;
        }
    }
    KeyValueObservable::setValueForKey(value, key);
}

}  // namespace platform::store
