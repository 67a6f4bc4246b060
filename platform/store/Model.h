#pragma once
// The description of a store's object graph: entities with typed attributes (each with a default
// applied on insertion) and to-one / to-many relationships, each naming its inverse end where it
// has one. A model is built once at start, then finished (`finish()` resolves destinations and
// inverses and checks that every pair names itself back) and shared read-only.
//
// Threads: built on one thread; once finished, read by any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

namespace platform::store {

class ManagedObject;

// Stored types. Integer32 values outside the 32-bit range are refused when set and when read.
enum class AttributeType { Boolean, Integer32, Integer64, Float, Double, String, Date, Binary };
const char* attributeTypeName(AttributeType type);  // the element name in the store file
std::optional<AttributeType> attributeTypeNamed(std::string_view name);

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
    // Given to a newly inserted object; null leaves the attribute absent. Loaded objects keep
    // what the file holds, so "absent" stays visible to the code that patches older objects.
    Value defaultValue;
};

class EntityDescription;

struct RelationshipDescription {
    std::string name;
    std::string destinationName;
    bool toMany = false;
    std::string inverseName;  // empty: no inverse end
    // Resolved by ManagedObjectModel::finish().
    const EntityDescription* destination = nullptr;
    const RelationshipDescription* inverse = nullptr;
    // Each pair is written once in the store file, on one end; the other end is rebuilt on load.
    bool storedInFile = true;
};

class EntityDescription {
public:
    using Factory = std::function<std::shared_ptr<ManagedObject>()>;

    EntityDescription(std::string name, Factory factory = {});

    const std::string& name() const { return name_; }
    // Position among the model's entities.
    std::size_t ordinal() const { return ordinal_; }
    EntityDescription& attribute(std::string name, AttributeType type, Value defaultValue = {});
    EntityDescription& toOne(std::string name, std::string destination, std::string inverse = {});
    EntityDescription& toMany(std::string name, std::string destination, std::string inverse = {});

    const std::vector<AttributeDescription>& attributes() const { return attributes_; }
    const std::vector<RelationshipDescription>& relationships() const { return relationships_; }
    // Index into attributes() / relationships(), or -1.
    int attributeIndex(std::string_view name) const;
    int relationshipIndex(std::string_view name) const;
    const AttributeDescription* attributeNamed(std::string_view name) const;
    const RelationshipDescription* relationshipNamed(std::string_view name) const;

    // A new, not yet inserted instance of the entity's class (a plain ManagedObject without a
    // factory).
    std::shared_ptr<ManagedObject> instantiate() const;

private:
    friend class ManagedObjectModel;
    std::string name_;
    std::size_t ordinal_ = 0;
    Factory factory_;
    std::vector<AttributeDescription> attributes_;
    std::vector<RelationshipDescription> relationships_;
    std::map<std::string, int, std::less<>> attributeIndex_;
    std::map<std::string, int, std::less<>> relationshipIndex_;
};

class ManagedObjectModel {
public:
    // Adds an entity; its name must be new. The reference stays valid for the model's life.
    EntityDescription& addEntity(std::string name, EntityDescription::Factory factory = {});

    // Resolves destinations and inverses; raises NSInvalidArgumentException for an unknown
    // destination, a missing inverse or one that does not name the relationship back. Once
    // finished the model must not change.
    void finish();
    bool isFinished() const { return finished_; }

    const EntityDescription* entityNamed(std::string_view name) const;
    // Entities in the order they were added.
    const std::vector<std::unique_ptr<EntityDescription>>& entities() const { return entities_; }
    std::vector<std::string> entityNames() const;

private:
    std::vector<std::unique_ptr<EntityDescription>> entities_;
    std::map<std::string, EntityDescription*, std::less<>> byName_;
    bool finished_ = false;
};

// Checks `value` against an attribute's type: null passes; numbers are converted to the
// attribute's kind (a boolean to 0/1 and so on, a float rounded to single precision); any other
// kind raises NSInvalidArgumentException naming the entity and attribute.
Value coerceAttributeValue(const EntityDescription& entity, const AttributeDescription& attribute, const Value& value);

}  // namespace platform::store
