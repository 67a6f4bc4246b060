#pragma once
// A controller over a tree of objects for bound outlines: root objects as its content, the
// children of each object read through `childrenKeyPath`, the selection as index paths, and the
// same "selection" proxy as ArrayController. Keys: "arrangedObjects" (the roots),
// "selectionIndexPaths", "selectedObjects", "selection".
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

using IndexPath = std::vector<std::size_t>;

class TreeController : public Object, public KeyValueObservable {
public:
    explicit TreeController(std::string childrenKeyPath);
    ~TreeController() override;
    std::string className() const override { return "NSTreeController"; }

    const std::string& childrenKeyPath() const { return childrenKeyPath_; }
    void setContent(Value::Array roots);
    const Value::Array& arrangedObjects() const { return roots_; }
    // The children of an object (empty for a leaf or an object without the key).
    Value::Array childrenOf(const Value& object) const;
    // The object at an index path; null when the path leads nowhere.
    Value objectAtIndexPath(const IndexPath& path) const;

    const std::vector<IndexPath>& selectionIndexPaths() const { return selection_; }
    // Paths that lead nowhere are dropped. Answers whether the selection changed.
    bool setSelectionIndexPaths(std::vector<IndexPath> paths);
    Value::Array selectedObjects() const;
    std::shared_ptr<SelectionProxy> selection() const { return proxy_; }

    Value valueForKey(std::string_view key) const override;
    void setValueForKey(const Value& value, std::string_view key) override;

private:
    void announceSelection(std::vector<IndexPath> paths);

    const std::string childrenKeyPath_;
    Value::Array roots_;
    std::vector<IndexPath> selection_;
    std::shared_ptr<SelectionProxy> proxy_;
};

}  // namespace platform::ui
