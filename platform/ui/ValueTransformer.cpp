/*
 * Keeps one process-wide table of named value transformers and builds transformers out of plain
 * functions. The table comes into being, with its three built-in entries, the first time a name is
 * registered or looked up. Registration and look-up both hold its mutex, and a look-up returns
 * shared ownership, so a transformer already handed out stays usable after its name is replaced or
 * removed.
 */
#include "ui/ValueTransformer.h"

#include <functional>
#include <map>
#include <mutex>

#include "foundation/Exception.h"

namespace platform::ui {

namespace {

class FunctionTransformer final : public ValueTransformer {
public:
    FunctionTransformer(std::function<Value(const Value&)> forward, std::function<Value(const Value&)> reverse)
        : forward_(std::move(forward)), reverse_(std::move(reverse)) {}
    Value transformedValue(const Value& value) const override { return forward_(value); }
    bool allowsReverseTransformation() const override { return static_cast<bool>(reverse_); }
    Value reverseTransformedValue(const Value& value) const override {
        // Calling an empty std::function would throw std::bad_function_call, so a one-way
        // transformer goes to the base method and raises its exception instead.
        if (!reverse_) return ValueTransformer::reverseTransformedValue(value);
        return reverse_(value);
    }

private:
    std::function<Value(const Value&)> forward_;
    std::function<Value(const Value&)> reverse_;
};

struct Registry {
    std::mutex mutex;  // guards transformers
    std::map<std::string, std::shared_ptr<const ValueTransformer>, std::less<>> transformers;

    // Runs inside the initialisation of the static in registry(), which C++ performs once even
    // with several threads, so no lock is taken. Calling setValueTransformer here would re-enter
    // that initialisation.
    Registry() {
        const auto negate = [](const Value& v) { return Value(!v.boolValue()); };
        // Negation is its own inverse, so one function serves both ways: true becomes false, and
        // false comes back as true.
        transformers["NSNegateBoolean"] = makeValueTransformer(negate, negate);
        transformers["NSIsNil"] = makeValueTransformer([](const Value& v) { return Value(v.isNull()); });
        transformers["NSIsNotNil"] = makeValueTransformer([](const Value& v) { return Value(!v.isNull()); });
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

Value ValueTransformer::reverseTransformedValue(const Value&) const {
    Exception::raise(kInternalInconsistencyException, "This value transformer does not reverse");
}

void ValueTransformer::setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, std::string name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (transformer) {
        r.transformers[std::move(name)] = std::move(transformer);
    } else {
        // A null transformer removes the name; erasing a name that is not there does nothing.
        r.transformers.erase(name);
    }
}

std::shared_ptr<const ValueTransformer> ValueTransformer::valueTransformerForName(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.transformers.find(name);
    return it == r.transformers.end() ? nullptr : it->second;
}

std::shared_ptr<const ValueTransformer> makeValueTransformer(std::function<Value(const Value&)> forward,
                                                             std::function<Value(const Value&)> reverse) {
    return std::make_shared<FunctionTransformer>(std::move(forward), std::move(reverse));
}

}  // namespace platform::ui
