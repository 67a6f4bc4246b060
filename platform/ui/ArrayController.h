#pragma once
// A controller over an array of objects for bound tables and fields: its content, the arranged
// (sorted) objects, the selection by index, and the "selection" proxy (SelectionProxy.h) that
// answers one value, multiple values or no selection. All of it by key, so widgets bind to
// "arrangedObjects", "selectionIndexes", "selectedObjects" and "selection.<key>".
//
// The content may be bound to a key path of another object; the controller then holds that
// object until `unbindContent()` or its own end, so its observation never outlives the object.
//
// Threads: the main thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/KeyValueObserving.h"
#include "foundation/Value.h"
#include "ui/SelectionProxy.h"

namespace platform::ui {

struct SortDescriptor {
    std::string keyPath;
    bool ascending = true;
};

// Orders values as the platform's compare: numbers by value, strings by UTF-8 bytes, null first;
// values of different kinds by their description.
int compareValues(const Value& a, const Value& b);

class ArrayController : public Object, public KeyValueObservable {
public:
    ArrayController();
    ~ArrayController() override;
    std::string className() const override { return "NSArrayController"; }

    void setContent(Value::Array content);
    const Value::Array& content() const { return content_; }
    const Value::Array& arrangedObjects() const { return arranged_; }

    void setSortDescriptors(std::vector<SortDescriptor> descriptors);
    const std::vector<SortDescriptor>& sortDescriptors() const { return sortDescriptors_; }

    void addObject(const Value& object);  // selected when selectsInsertedObjects
    void addObjects(const Value::Array& objects);
    void removeObjects(const Value::Array& objects);
    void removeSelectedObjects();

    const std::vector<std::size_t>& selectionIndexes() const { return selection_; }
    // Indexes into arrangedObjects; out-of-range ones are dropped. Answers whether it changed.
    bool setSelectionIndexes(std::vector<std::size_t> indexes);
    Value::Array selectedObjects() const;
    bool setSelectedObjects(const Value::Array& objects);
    // The first selected object, or null when nothing is selected.
    Value selectedObject() const;
    std::shared_ptr<SelectionProxy> selection() const { return proxy_; }

    bool avoidsEmptySelection = true;
    bool preservesSelection = true;
    bool selectsInsertedObjects = true;

    // Keeps the content equal to `keyPath` of `object` (an array value).
    void bindContent(std::shared_ptr<KeyValueObservable> object, std::string keyPath);
    void unbindContent();

    Value valueForKey(std::string_view key) const override;
    void setValueForKey(const Value& value, std::string_view key) override;

private:
    void rearrange(const Value::Array& keepSelected);
    void replaceSelection(std::vector<std::size_t> indexes);
    void renewProxy();

    Value::Array content_;
    Value::Array arranged_;
    std::vector<SortDescriptor> sortDescriptors_;
    std::vector<std::size_t> selection_;
    std::shared_ptr<SelectionProxy> proxy_;
    std::shared_ptr<KeyValueObservable> contentObject_;
    ObserverToken contentToken_ = 0;
};

}  // namespace platform::ui
