#pragma once
// Value transformers by name, as bindings name them: a binding's value passes through
// `transformedValue` on its way to the widget and through `reverseTransformedValue` on its way
// back. Built in: "NSNegateBoolean", "NSIsNil", "NSIsNotNil" (the last two one-way).
//
// Threads: registration and look-up from any thread (guarded by the registry's mutex); a
// transformer itself is called on the thread of its binding (the main thread).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace platform::ui {

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual Value transformedValue(const Value& value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    // Raises NSInternalInconsistencyException unless the transformer allows reversing.
    virtual Value reverseTransformedValue(const Value& value) const;

    static void setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, std::string name);
    // Null when no transformer has that name.
    static std::shared_ptr<const ValueTransformer> valueTransformerForName(std::string_view name);
};

// A transformer from two functions (the reverse one may be empty).
std::shared_ptr<const ValueTransformer> makeValueTransformer(std::function<Value(const Value&)> forward,
                                                             std::function<Value(const Value&)> reverse = {});

}  // namespace platform::ui
