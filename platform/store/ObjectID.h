#pragma once
// The identity of a stored object, and its URI text: "x-coredata://<store UUID>/<Entity>/p<N>"
// once saved, where N is a per-entity key that the store never gives out twice (deleted keys are
// not reused, across saves and reloads). Before its first save an object has a temporary
// identity, "x-coredata:///<Entity>/t<store UUID>-<N>", which no other process or later run can
// resolve.
//
// Threads: a value type; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::store {

class EntityDescription;
class ManagedObjectModel;

class ObjectID {
public:
    ObjectID() = default;
    ObjectID(const EntityDescription* entity, std::uint64_t key, bool temporary)
        : entity_(entity), key_(key), temporary_(temporary) {}

    const EntityDescription* entity() const { return entity_; }
    std::uint64_t key() const { return key_; }
    bool isTemporary() const { return temporary_; }
    bool isValid() const { return entity_ != nullptr; }

    // The absolute URI text in a store with this UUID.
    std::string uriRepresentation(std::string_view storeUUID) const;

    bool operator==(const ObjectID&) const = default;
    bool operator<(const ObjectID& other) const;

private:
    const EntityDescription* entity_ = nullptr;
    std::uint64_t key_ = 0;
    bool temporary_ = false;
};

// The identity a URI names in the store of `storeUUID` under `model`, or none when the text is
// not such a URI, names another store or an entity the model does not have. Strict: exactly the
// forms written above, keys in plain decimal without sign or leading zeros.
std::optional<ObjectID> objectIDForURI(std::string_view uri, const ManagedObjectModel& model,
                                       std::string_view storeUUID);

// A new random (version 4) UUID in upper-case text, as store identifiers are written.
std::string makeUUID();
bool isUUIDText(std::string_view text);

}  // namespace platform::store
