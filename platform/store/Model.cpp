/*
 * Builds a model of entities with attributes and relationships, answers lookups by name and
 * converts values to an attribute's type. Entities are added first and given their properties;
 * finish() then turns destination and inverse names into pointers and picks which end of each pair
 * is stored. Until then those pointers are null, so a relationship may name an entity that is
 * added later. Defaults pass through the same conversion as other attribute values, so an
 * unsuitable one raises while the model is being built.
 */
#include "store/Model.h"

#include <cmath>
#include <limits>

#include "foundation/Exception.h"
#include "store/ManagedObject.h"

namespace platform::store {

namespace {

constexpr std::pair<AttributeType, const char*> kTypeNames[] = {
    {AttributeType::Boolean, "boolean"},     {AttributeType::Integer32, "integer32"},
    {AttributeType::Integer64, "integer64"}, {AttributeType::Float, "float"},
    {AttributeType::Double, "double"},       {AttributeType::String, "string"},
    {AttributeType::Date, "date"},           {AttributeType::Binary, "binary"},
};

// Never returns, so coerceAttributeValue can call it inside a case and carry on below as if the
// check had passed.
[[noreturn]] void refuse(const EntityDescription& entity, const AttributeDescription& attribute, const Value& value) {
    Exception::raise(kInvalidArgumentException, "The %@ attribute %@.%@ cannot hold a value of type %s (%@)",
                     std::string(attributeTypeName(attribute.type)), entity.name(), attribute.name,
                     typeName(value.type()), value);
}

}  // namespace

const char* attributeTypeName(AttributeType type) {
    for (const auto& [t, name] : kTypeNames) {
        if (t == type) return name;
    }
    return "unknown";
}

// Searches the same table as attributeTypeName, so a name produced there maps back to its type.
// The match is exact, case included; other text gives none, not a default type.
std::optional<AttributeType> attributeTypeNamed(std::string_view name) {
    for (const auto& [t, typeName] : kTypeNames) {
        if (name == typeName) return t;
    }
    return std::nullopt;
}

EntityDescription::EntityDescription(std::string name, Factory factory)
    : name_(std::move(name)), factory_(std::move(factory)) {}

// Attributes and relationships share one set of names within an entity, which is why both maps are
// searched before adding.
EntityDescription& EntityDescription::attribute(std::string name, AttributeType type, Value defaultValue) {
    if (attributeIndex_.count(name) || relationshipIndex_.count(name)) {
        Exception::raise(kInvalidArgumentException, "%@ already has a property named %@", name_, name);
    }
    // The map takes its copy of the name before the next line moves it away. The size before the
    // append is the new attribute's position, so the first one gets 0.
    attributeIndex_.emplace(name, static_cast<int>(attributes_.size()));
    attributes_.push_back({std::move(name), type, {}});
    // Converts against the stored description, because the conversion needs its type and, for the
    // error text, its name; the parameter has been moved from by now.
    attributes_.back().defaultValue = coerceAttributeValue(*this, attributes_.back(), defaultValue);
    return *this;
}

EntityDescription& EntityDescription::toOne(std::string name, std::string destination, std::string inverse) {
    if (attributeIndex_.count(name) || relationshipIndex_.count(name)) {
        Exception::raise(kInvalidArgumentException, "%@ already has a property named %@", name_, name);
    }
    relationshipIndex_.emplace(name, static_cast<int>(relationships_.size()));
    relationships_.push_back({std::move(name), std::move(destination), false, std::move(inverse)});
    return *this;
}

// The duplicate check and the append happen in toOne. If that raises, the flag below is not
// reached, so back() is the relationship just added.
EntityDescription& EntityDescription::toMany(std::string name, std::string destination, std::string inverse) {
    toOne(std::move(name), std::move(destination), std::move(inverse));
    relationships_.back().toMany = true;
    return *this;
}

int EntityDescription::attributeIndex(std::string_view name) const {
    const auto it = attributeIndex_.find(name);
    return it == attributeIndex_.end() ? -1 : it->second;
}

int EntityDescription::relationshipIndex(std::string_view name) const {
    const auto it = relationshipIndex_.find(name);
    return it == relationshipIndex_.end() ? -1 : it->second;
}

// The result points into the attribute vector, so adding another attribute can invalidate it; hold
// on to it only once the entity is complete.
const AttributeDescription* EntityDescription::attributeNamed(std::string_view name) const {
    const int i = attributeIndex(name);
    return i < 0 ? nullptr : &attributes_[static_cast<size_t>(i)];
}

const RelationshipDescription* EntityDescription::relationshipNamed(std::string_view name) const {
    const int i = relationshipIndex(name);
    return i < 0 ? nullptr : &relationships_[static_cast<size_t>(i)];
}

// An entity without a factory gets a plain ManagedObject. A factory that returns null raises here,
// so callers can use the result without a null check.
std::shared_ptr<ManagedObject> EntityDescription::instantiate() const {
    auto object = factory_ ? factory_() : std::make_shared<ManagedObject>();
    if (!object) Exception::raise(kInternalInconsistencyException, "The factory of %@ made no object", name_);
    return object;
}

EntityDescription& ManagedObjectModel::addEntity(std::string name, EntityDescription::Factory factory) {
    if (finished_) Exception::raise(kInternalInconsistencyException, "The model is finished; %@ comes too late", name);
    if (name.empty() || byName_.count(name)) {
        Exception::raise(kInvalidArgumentException, "The model already has an entity named \"%@\"", name);
    }
    // Each entity is allocated separately, so its address stays put when the vector grows. The
    // name map, relationship destinations and references handed out earlier rely on that.
    entities_.push_back(std::make_unique<EntityDescription>(name, std::move(factory)));
    // Ordinals run from 0 in order of addition and serve as positions in per-entity tables such as
    // those of ObjectIndex, so entities must not be reordered or removed.
    entities_.back()->ordinal_ = entities_.size() - 1;
    byName_.emplace(std::move(name), entities_.back().get());
    return *entities_.back();
}

// Works in three passes over all entities, each relying on the one before. A repeated call does
// nothing; if a check raises, the model stays unfinished.
void ManagedObjectModel::finish() {
    if (finished_) return;
    for (const auto& entity : entities_) {
        for (auto& relationship : entity->relationships_) {
            const auto it = byName_.find(relationship.destinationName);
            if (it == byName_.end()) {
                Exception::raise(kInvalidArgumentException, "%@.%@ leads to the unknown entity %@", entity->name(),
                                 relationship.name, relationship.destinationName);
            }
            relationship.destination = it->second;
        }
    }
    // Starts only after all destinations are set, because the check below reads the destination of
    // the other end, which may belong to an entity later in the list.
    for (const auto& entity : entities_) {
        for (auto& relationship : entity->relationships_) {
            if (relationship.inverseName.empty()) continue;
            // For example, Person.friend leading to Person with inverse "friend" is refused. The
            // two ends of a pair are therefore distinct, which the choice of the stored end below
            // depends on.
            if (relationship.inverseName == relationship.name && relationship.destination == entity.get()) {
                Exception::raise(kInvalidArgumentException, "%@.%@ cannot be its own inverse", entity->name(),
                                 relationship.name);
            }
            const auto* inverse = relationship.destination->relationshipNamed(relationship.inverseName);
            // Both directions must agree: if A.x names B.y, then B.y must name x and lead to A. A
            // relationship can thus be the inverse of one other at most.
            if (!inverse || inverse->inverseName != relationship.name || inverse->destination != entity.get()) {
                Exception::raise(kInvalidArgumentException, "The inverse %@.%@ of %@.%@ does not name it back",
                                 relationship.destinationName, relationship.inverseName, entity->name(),
                                 relationship.name);
            }
            // Points into the destination's relationship vector; adding a relationship there
            // afterwards could leave this pointer dangling.
            relationship.inverse = inverse;
        }
    }
    // One end of each pair goes into the file: a to-one end before a to-many end, otherwise the
    // end whose entity and name sort first.
    for (const auto& entity : entities_) {
        for (auto& relationship : entity->relationships_) {
            const auto* inverse = relationship.inverse;
            if (!inverse) continue;
            if (relationship.toMany != inverse->toMany) {
                // With Person.team to-one and Team.members to-many, team is stored and members is
                // not, so the file holds one reference per person instead of a list per team.
                relationship.storedInFile = !relationship.toMany;
            } else {
                // Both ends evaluate this with the sides swapped, so exactly one gets true: for
                // A.x and B.y, ("A","x") sorts before ("B","y"), and A.x is stored. Relationships
                // without an inverse were skipped above and keep the default, true.
                relationship.storedInFile = std::make_pair(entity->name(), relationship.name) <=
                                            std::make_pair(relationship.destinationName, inverse->name);
            }
        }
    }
    finished_ = true;
}

const EntityDescription* ManagedObjectModel::entityNamed(std::string_view name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

// Walks the vector and not the name map, which would give alphabetical order instead of the order
// of addition.
std::vector<std::string> ManagedObjectModel::entityNames() const {
    std::vector<std::string> names;
    for (const auto& entity : entities_) names.push_back(entity->name());
    return names;
}

Value coerceAttributeValue(const EntityDescription& entity, const AttributeDescription& attribute, const Value& value) {
    if (value.isNull()) return value;
    switch (attribute.type) {
        case AttributeType::Boolean:
            if (!value.isNumber()) refuse(entity, attribute, value);
            return Value(value.boolValue());
        case AttributeType::Integer32:
        case AttributeType::Integer64: {
            if (!value.isNumber()) refuse(entity, attribute, value);
            std::int64_t n = value.integerValue();
            if (value.isReal()) {
                const double d = value.doubleValue();
                // Tested before the cast, since converting NaN, an infinity or an out-of-range
                // double to an integer is undefined. The limits lie just inside the 64-bit range
                // of about 9.22e18.
                if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) refuse(entity, attribute, value);
                // The cast drops the fraction toward zero: 3.9 becomes 3 and -3.9 becomes -3.
                n = static_cast<std::int64_t>(d);
            }
            // Applied after truncation, so 2147483647.9 is accepted as 2147483647, while
            // 2147483648 is refused instead of wrapping.
            if (attribute.type == AttributeType::Integer32 &&
                (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())) {
                refuse(entity, attribute, value);
            }
            return Value(static_cast<long long>(n));
        }
        case AttributeType::Float:
            if (!value.isNumber()) refuse(entity, attribute, value);
            // Goes through single precision and back, so 0.1 is kept as about 0.100000001. The
            // value held in memory is then already rounded.
            return Value(static_cast<double>(value.floatValue()));
        case AttributeType::Double:
            if (!value.isNumber()) refuse(entity, attribute, value);
            return Value(value.doubleValue());
        case AttributeType::String:
            if (!value.isString()) refuse(entity, attribute, value);
            return value;
        case AttributeType::Date:
            if (!value.isDate()) refuse(entity, attribute, value);
            return value;
        case AttributeType::Binary:
            if (!value.isData()) refuse(entity, attribute, value);
            return value;
    }
    // Reached only when the type is none of the enumerators. No return is needed after it, because
    // refuse does not come back.
    refuse(entity, attribute, value);
}

}  // namespace platform::store
