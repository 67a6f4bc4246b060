#pragma once
// What a controller's "selection" key answers: an object that reads a key from every selected
// object and answers the one common value, or a marker when there is no selection or the
// selected objects differ. Setting a key through it sets it on every selected object.
//
// A key read once is followed from then on: a change of that key on any selected object is
// announced as a change of the proxy's key, so "selection.name" observers hear it. The
// controller makes a new proxy whenever its selection changes and detaches the old one.
//
// Threads: the main thread (the thread of its controller).

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/KeyValueObserving.h"
#include "foundation/Value.h"

namespace platform::ui {

// The markers a bound widget shows as placeholders.
Value noSelectionMarker();
Value multipleValuesMarker();
Value notApplicableMarker();
bool isNoSelectionMarker(const Value& value);
bool isMultipleValuesMarker(const Value& value);
bool isNotApplicableMarker(const Value& value);
bool isSelectionMarker(const Value& value);

class SelectionProxy final : public Object, public KeyValueObservable {
public:
    explicit SelectionProxy(Value::Array selectedObjects);
    ~SelectionProxy() override;

    std::string className() const override { return "_NSControllerObjectProxy"; }
    Value valueForKey(std::string_view key) const override;
    void setValueForKey(const Value& value, std::string_view key) override;

    // Stops following the selected objects (before they or the proxy go).
    void detach();

private:
    void follow(std::string_view key) const;

    const Value::Array selected_;
    mutable std::mutex mutex_;  // guards followed_ and detached_
    mutable std::map<std::string, std::vector<std::pair<KeyValueObservable*, ObserverToken>>, std::less<>> followed_;
    mutable bool detached_ = false;
};

}  // namespace platform::ui
