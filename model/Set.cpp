/*
 * Reads the stored name, with an empty string when the stored value is not text.
 */
#include "Set.h"

std::string Set::name() const {
    const platform::Value& value = primitiveValue("name");
    return value.isString() ? value.stringValue() : std::string();
}
