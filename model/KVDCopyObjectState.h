#pragma once
// The copy form of model objects: the plain dictionary a preset, folder or selected effect turns
// into for copy and paste, and the protocol the three classes adopt. A form comes back from the
// pasteboard, which any program can set, so applying one (CopyForms.h) takes only the declared
// attributes of the entity, checks each value's type and never follows a relationship.
//
// Threads: main thread (model objects).

#include <string>
#include <vector>

#include "foundation/Value.h"

namespace platform::store {
class ManagedObject;
}

inline constexpr const char* kCopyFormStateKey = "state";
inline constexpr const char* kCopyFormEffectsKey = "effects";
inline constexpr const char* kCopyFormPresetsKey = "presets";
inline constexpr const char* kCopyFormPresetObjectIDKey = "presetObjectID";

// Raised for a copy form that is not one (wrong classes, undeclared keys, wrong types, too deep).
inline constexpr const char* kInvalidCopyFormException = "KVDInvalidCopyForm";

class KVDCopyObjectState {
public:
    virtual ~KVDCopyObjectState() = default;
    virtual platform::Value::Dictionary dictionaryRepresentation() const = 0;
    // Applies a form to a newly inserted object; raises kInvalidCopyFormException (changing
    // nothing) for a form that does not fit the entity.
    virtual void setValuesUsingDictionaryRepresentation(const platform::Value::Dictionary& form) = 0;
    virtual void pickNewName() = 0;
};

// `defaultDictionaryRepresentation`: every attribute of the object's entity by name, an absent
// value as null; relationships excluded.
platform::Value::Dictionary defaultDictionaryRepresentation(const platform::store::ManagedObject& object);
// `dictionaryRepresentationOf:` / `defaultDictionaryRepresentationOf:`: the forms of the objects
// that adopt the protocol, in order; any other object is left out and logged.
platform::Value::Array dictionaryRepresentationOf(const std::vector<platform::Value>& objects);
