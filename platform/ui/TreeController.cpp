/*
 * Holds a tree as an array of roots, finding children through a key path, and keeps the selection
 * as index paths rather than objects. Changes to the selection end in announceSelection, which
 * stores the paths, replaces the proxy and notifies observers. Callers drop paths that lead
 * nowhere before handing them over.
 */
#include "ui/TreeController.h"

#include <algorithm>

#include "foundation/Exception.h"

namespace platform::ui {

namespace {
const char* const kSelectionKeys[] = {"selectionIndexPaths", "selectedObjects", "selection"};
}

TreeController::TreeController(std::string childrenKeyPath)
    : childrenKeyPath_(std::move(childrenKeyPath)), proxy_(std::make_shared<SelectionProxy>(Value::Array{})) {}

TreeController::~TreeController() {
    // Others may still hold the proxy, so it is told to stop following the objects here rather
    // than when its last reference goes.
    proxy_->detach();
}

void TreeController::setContent(Value::Array roots) {
    const auto kept = selection_;
    willChangeValueForKey("content");
    willChangeValueForKey("arrangedObjects");
    roots_ = std::move(roots);
    didChangeValueForKey("arrangedObjects");
    didChangeValueForKey("content");
    // Paths are kept where they still lead somewhere; the proxy follows the objects there now.
    std::vector<IndexPath> paths;
    for (const auto& path : kept) {
        if (!objectAtIndexPath(path).isNull()) paths.push_back(path);
    }
    // Announced even when the paths are the same as before, since path {0} may now lead to another
    // object and the old proxy would still read the previous one.
    announceSelection(std::move(paths));
}

// A failed read or a value that isn't an array makes the object a leaf.
Value::Array TreeController::childrenOf(const Value& object) const {
    try {
        const Value children = platform::valueForKeyPath(object, childrenKeyPath_);
        return children.isArray() ? children.arrayValue() : Value::Array{};
    } catch (const Exception&) {
        return {};
    }
}

// Descends one level per index: {0, 2} takes root 0, then its third child. An empty path or an
// index past the end gives null, which callers read as "no such object".
Value TreeController::objectAtIndexPath(const IndexPath& path) const {
    if (path.empty()) return {};
    Value::Array level = roots_;
    Value object;
    for (const auto index : path) {
        if (index >= level.size()) return {};
        object = level[index];
        level = childrenOf(object);
    }
    return object;
}

// Sorting and removing duplicates make the comparison independent of the order given: {1}, {0},
// {1} becomes {0}, {1}. False means nothing changed and nobody was notified.
bool TreeController::setSelectionIndexPaths(std::vector<IndexPath> paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::erase_if(paths, [this](const IndexPath& p) { return objectAtIndexPath(p).isNull(); });
    if (paths == selection_) return false;
    announceSelection(std::move(paths));
    return true;
}

// The new proxy is built after selection_ is set, because selectedObjects reads it. The old one is
// detached before observers hear of the change, and the did calls run in reverse so the
// announcements nest.
void TreeController::announceSelection(std::vector<IndexPath> paths) {
    for (const auto* key : kSelectionKeys) willChangeValueForKey(key);
    selection_ = std::move(paths);
    auto old = proxy_;
    proxy_ = std::make_shared<SelectionProxy>(selectedObjects());
    old->detach();
    for (auto it = std::rbegin(kSelectionKeys); it != std::rend(kSelectionKeys); ++it) didChangeValueForKey(*it);
}

Value::Array TreeController::selectedObjects() const {
    Value::Array result;
    for (const auto& path : selection_) result.push_back(objectAtIndexPath(path));
    return result;
}

Value TreeController::valueForKey(std::string_view key) const {
    if (key == "content" || key == "arrangedObjects") return roots_;
    if (key == "selectedObjects") return selectedObjects();
    if (key == "selection") return Value(ObjectRef(proxy_));
    if (key == "selectionIndexPaths") {
        Value::Array paths;
        for (const auto& path : selection_) {
            Value::Array indexes;
            for (const auto index : path) indexes.emplace_back(static_cast<long long>(index));
            paths.emplace_back(std::move(indexes));
        }
        return paths;
    }
    return KeyValueObservable::valueForKey(key);
}

void TreeController::setValueForKey(const Value& value, std::string_view key) {
    if (key == "content") return setContent(value.arrayValue());
    if (key == "selectionIndexPaths") {
        std::vector<IndexPath> paths;
        for (const auto& entry : value.arrayValue()) {
            IndexPath path;
            for (const auto& index : entry.arrayValue())
                path.push_back(static_cast<std::size_t>(std::max<std::int64_t>(index.integerValue(), 0)));
            paths.push_back(std::move(path));
        }
        setSelectionIndexPaths(std::move(paths));
        return;
    }
    KeyValueObservable::setValueForKey(value, key);
}

}  // namespace platform::ui
