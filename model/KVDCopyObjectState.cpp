/*
 * Builds the plain-value forms used for copying. Attributes are read straight from primitive
 * storage, so class-specific getters and their derived keys play no part.
 */
#include "KVDCopyObjectState.h"

#include "KVDCommonTiger/Logging.h"
#include "store/ManagedObject.h"

using platform::Value;

Value::Dictionary defaultDictionaryRepresentation(const platform::store::ManagedObject& object) {
    Value::Dictionary state;
    for (const auto& attribute : object.entity().attributes())
        state[attribute.name] = object.primitiveValue(attribute.name);
    return state;
}

Value::Array dictionaryRepresentationOf(const std::vector<Value>& objects) {
    Value::Array forms;
    for (const auto& value : objects) {
        // A value that holds no object gives null, which fails the cast below and is logged, so
        // the result can be shorter than the input.
        const auto object = value.isObject() ? value.objectValue() : nullptr;
        if (const auto* copyable = dynamic_cast<const KVDCopyObjectState*>(object.get())) {
            forms.emplace_back(copyable->dictionaryRepresentation());
        } else {
            logLine("NSManagedObject", "Didn't hydrate %@ as it doesn't conform to KVDCopyObjectState",
                    object ? object->description() : value.description());
        }
    }
    return forms;
}
