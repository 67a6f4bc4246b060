/*
 * Reads a key across a fixed set of selected objects and folds the values into one answer or a
 * marker. The first read of a key also registers an observer on each observable object, whose
 * callback re-announces the change as the proxy's own. Those registrations stay in followed_ until
 * detach removes them, after which reads still work but nothing new is followed.
 */
#include "ui/SelectionProxy.h"

#include <memory>

#include "foundation/Exception.h"

namespace platform::ui {

namespace {

class Marker final : public Object {
public:
    explicit Marker(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return "NSBindingSelectionMarker"; }
    std::string description() const override { return name_; }

private:
    std::string name_;
};

// Built once and kept for the life of the program, because markers are recognised by object
// identity: a second Marker with the same name would not match.
const Value& marker(int which) {
    static const Value markers[] = {Value(ObjectRef(std::make_shared<Marker>("NSNoSelectionMarker"))),
                                    Value(ObjectRef(std::make_shared<Marker>("NSMultipleValuesMarker"))),
                                    Value(ObjectRef(std::make_shared<Marker>("NSNotApplicableMarker")))};
    return markers[which];
}

bool isMarker(const Value& value, int which) {
    return value.isObject() && value.objectValue() == marker(which).objectValue();
}

std::shared_ptr<KeyValueObservable> observable(const Value& value) {
    return value.isObject() ? std::dynamic_pointer_cast<KeyValueObservable>(value.objectValue()) : nullptr;
}

}  // namespace

Value noSelectionMarker() {
    return marker(0);
}
Value multipleValuesMarker() {
    return marker(1);
}
Value notApplicableMarker() {
    return marker(2);
}
bool isNoSelectionMarker(const Value& value) {
    return isMarker(value, 0);
}
bool isMultipleValuesMarker(const Value& value) {
    return isMarker(value, 1);
}
bool isNotApplicableMarker(const Value& value) {
    return isMarker(value, 2);
}
bool isSelectionMarker(const Value& value) {
    return isNoSelectionMarker(value) || isMultipleValuesMarker(value) || isNotApplicableMarker(value);
}

SelectionProxy::SelectionProxy(Value::Array selectedObjects) : selected_(std::move(selectedObjects)) {}

SelectionProxy::~SelectionProxy() {
    detach();
}

// The map is swapped out under the lock and the observers removed after it is released, so
// removeObserver never runs with the mutex held. A second call finds an empty map and does
// nothing.
void SelectionProxy::detach() {
    decltype(followed_) followed;
    {
        std::lock_guard lock(mutex_);
        detached_ = true;
        followed.swap(followed_);
    }
    // The selected objects are alive: selected_ holds them.
    for (auto& [key, entries] : followed) {
        for (auto& [object, token] : entries) object->removeObserver(token);
    }
}

void SelectionProxy::follow(std::string_view key) const {
    {
        std::lock_guard lock(mutex_);
        if (detached_ || followed_.count(key)) return;
        // An empty entry claims the key before any observer is added, so reading the same key
        // again meanwhile doesn't register twice.
        followed_[std::string(key)];
    }
    std::vector<std::pair<KeyValueObservable*, ObserverToken>> entries;
    auto* self = const_cast<SelectionProxy*>(this);
    for (const auto& value : selected_) {
        const auto object = observable(value);
        if (!object) continue;
        const std::string name(key);
        // The callback holds a bare pointer to the proxy, which is why the destructor must detach.
        const auto token = object->addObserver(name, [self, name](const KeyValueChange&) {
            // Announced after the object changed: observers re-read the proxy's answer.
            self->willChangeValueForKey(name);
            self->didChangeValueForKey(name);
        });
        entries.emplace_back(object.get(), token);
    }
    std::lock_guard lock(mutex_);
    followed_[std::string(key)] = std::move(entries);
}

// Each value is compared with the first: 30 and 30 give 30, while 30 and 41 give the
// multiple-values marker at once, without reading further objects. A read that raises gives the
// not-applicable marker, and a null shared by all objects is returned as null.
Value SelectionProxy::valueForKey(std::string_view key) const {
    if (selected_.empty()) return noSelectionMarker();
    follow(key);
    Value common;
    bool first = true;
    for (const auto& object : selected_) {
        Value value;
        try {
            value = platform::valueForKeyPath(object, key);
        } catch (const Exception&) {
            return notApplicableMarker();
        }
        if (first) {
            common = value;
            first = false;
        } else if (value != common) {
            return multipleValuesMarker();
        }
    }
    return common;
}

void SelectionProxy::setValueForKey(const Value& value, std::string_view key) {
    // Objects are set one after another, so a read in between can meet mixed values: going from
    // "a", "a" to "c", it would get the multiple-values marker. Values that aren't observable
    // objects are skipped.
    for (const auto& object : selected_) {
        if (const auto target = observable(object)) target->setValueForKey(value, key);
    }
}

}  // namespace platform::ui
