#include "ui/ArrayController.h"

#include <algorithm>

#include "foundation/Exception.h"

namespace platform::ui {

namespace {

// The announced keys of a selection change, outermost first.
const char* const kSelectionKeys[] = {"selectionIndexes", "selectionIndex", "selectedObjects", "selection"};

Value::Array indexArray(const std::vector<std::size_t>& indexes) {
    Value::Array result;
    for (const auto index : indexes) result.emplace_back(static_cast<long long>(index));
    return result;
}

}  // namespace

int compareValues(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    if (a.isNumber() && b.isNumber()) {
        const double x = a.doubleValue(), y = b.doubleValue();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const std::string x = a.isString() ? a.stringValue() : a.description();
    const std::string y = b.isString() ? b.stringValue() : b.description();
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

ArrayController::ArrayController() : proxy_(std::make_shared<SelectionProxy>(Value::Array{})) {}

ArrayController::~ArrayController() {
    unbindContent();
    proxy_->detach();
}

void ArrayController::setContent(Value::Array content) {
    const auto keep = preservesSelection ? selectedObjects() : Value::Array{};
    willChangeValueForKey("content");
    content_ = std::move(content);
    didChangeValueForKey("content");
    rearrange(keep);
}

void ArrayController::setSortDescriptors(std::vector<SortDescriptor> descriptors) {
    const auto keep = selectedObjects();
    willChangeValueForKey("sortDescriptors");
    sortDescriptors_ = std::move(descriptors);
    didChangeValueForKey("sortDescriptors");
    rearrange(keep);
}

void ArrayController::rearrange(const Value::Array& keepSelected) {
    Value::Array arranged = content_;
    if (!sortDescriptors_.empty()) {
        std::stable_sort(arranged.begin(), arranged.end(), [this](const Value& a, const Value& b) {
            for (const auto& d : sortDescriptors_) {
                int c = 0;
                try {
                    c = compareValues(platform::valueForKeyPath(a, d.keyPath), platform::valueForKeyPath(b, d.keyPath));
                } catch (const Exception&) {
                    c = 0;
                }
                if (c != 0) return d.ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    willChangeValueForKey("arrangedObjects");
    arranged_ = std::move(arranged);
    didChangeValueForKey("arrangedObjects");

    std::vector<std::size_t> indexes;
    for (const auto& object : keepSelected) {
        const auto it = std::find(arranged_.begin(), arranged_.end(), object);
        if (it != arranged_.end()) indexes.push_back(static_cast<std::size_t>(it - arranged_.begin()));
    }
    replaceSelection(std::move(indexes));
}

void ArrayController::addObject(const Value& object) {
    addObjects({object});
}

void ArrayController::addObjects(const Value::Array& objects) {
    auto content = content_;
    content.insert(content.end(), objects.begin(), objects.end());
    const auto keep = selectsInsertedObjects ? objects : selectedObjects();
    willChangeValueForKey("content");
    content_ = std::move(content);
    didChangeValueForKey("content");
    rearrange(keep);
}

void ArrayController::removeObjects(const Value::Array& objects) {
    auto content = content_;
    std::erase_if(content,
                  [&](const Value& v) { return std::find(objects.begin(), objects.end(), v) != objects.end(); });
    auto keep = selectedObjects();
    std::erase_if(keep, [&](const Value& v) { return std::find(objects.begin(), objects.end(), v) != objects.end(); });
    // Removing the selection selects the object that takes the first removed one's place.
    std::size_t firstIndex = selection_.empty() ? 0 : selection_.front();
    willChangeValueForKey("content");
    content_ = std::move(content);
    didChangeValueForKey("content");
    rearrange(keep);
    if (selection_.empty() && avoidsEmptySelection && !arranged_.empty()) {
        replaceSelection({std::min(firstIndex, arranged_.size() - 1)});
    }
}

void ArrayController::removeSelectedObjects() {
    removeObjects(selectedObjects());
}

bool ArrayController::setSelectionIndexes(std::vector<std::size_t> indexes) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    std::erase_if(indexes, [this](std::size_t i) { return i >= arranged_.size(); });
    if (indexes == selection_) return false;
    for (const auto* key : kSelectionKeys) willChangeValueForKey(key);
    selection_ = std::move(indexes);
    renewProxy();
    for (auto it = std::rbegin(kSelectionKeys); it != std::rend(kSelectionKeys); ++it) didChangeValueForKey(*it);
    return true;
}

void ArrayController::replaceSelection(std::vector<std::size_t> indexes) {
    if (indexes.empty() && avoidsEmptySelection && !arranged_.empty()) {
        indexes.push_back(selection_.empty() ? 0 : std::min(selection_.front(), arranged_.size() - 1));
    }
    if (!setSelectionIndexes(std::move(indexes))) {
        // The same indexes may now name other objects: the proxy must follow them.
        for (const auto* key : kSelectionKeys) willChangeValueForKey(key);
        renewProxy();
        for (auto it = std::rbegin(kSelectionKeys); it != std::rend(kSelectionKeys); ++it) didChangeValueForKey(*it);
    }
}

void ArrayController::renewProxy() {
    auto old = proxy_;
    proxy_ = std::make_shared<SelectionProxy>(selectedObjects());
    old->detach();
}

Value::Array ArrayController::selectedObjects() const {
    Value::Array result;
    for (const auto index : selection_) result.push_back(arranged_[index]);
    return result;
}

bool ArrayController::setSelectedObjects(const Value::Array& objects) {
    std::vector<std::size_t> indexes;
    for (const auto& object : objects) {
        const auto it = std::find(arranged_.begin(), arranged_.end(), object);
        if (it != arranged_.end()) indexes.push_back(static_cast<std::size_t>(it - arranged_.begin()));
    }
    return setSelectionIndexes(std::move(indexes));
}

Value ArrayController::selectedObject() const {
    return selection_.empty() ? Value() : arranged_[selection_.front()];
}

void ArrayController::bindContent(std::shared_ptr<KeyValueObservable> object, std::string keyPath) {
    unbindContent();
    if (!object) return;
    contentObject_ = std::move(object);
    contentToken_ = contentObject_->addObserver(keyPath, [this](const KeyValueChange& change) {
        setContent(change.newValue.isArray() ? change.newValue.arrayValue() : Value::Array{});
    });
    const Value initial = contentObject_->valueForKeyPath(keyPath);
    setContent(initial.isArray() ? initial.arrayValue() : Value::Array{});
}

void ArrayController::unbindContent() {
    if (!contentObject_) return;
    contentObject_->removeObserver(contentToken_);
    contentObject_.reset();
    contentToken_ = 0;
}

Value ArrayController::valueForKey(std::string_view key) const {
    if (key == "content") return content_;
    if (key == "arrangedObjects") return arranged_;
    if (key == "selectionIndexes") return indexArray(selection_);
    if (key == "selectionIndex")
        return selection_.empty() ? Value() : Value(static_cast<long long>(selection_.front()));
    if (key == "selectedObjects") return selectedObjects();
    if (key == "selection") return Value(ObjectRef(proxy_));
    if (key == "canRemove") return !selection_.empty();
    return KeyValueObservable::valueForKey(key);
}

void ArrayController::setValueForKey(const Value& value, std::string_view key) {
    if (key == "content") return setContent(value.arrayValue());
    if (key == "selectedObjects") {
        setSelectedObjects(value.arrayValue());
        return;
    }
    if (key == "selectionIndexes") {
        std::vector<std::size_t> indexes;
        for (const auto& v : value.arrayValue()) {
            if (v.integerValue() >= 0) indexes.push_back(static_cast<std::size_t>(v.integerValue()));
        }
        setSelectionIndexes(std::move(indexes));
        return;
    }
    if (key == "selectionIndex") {
        setSelectionIndexes(value.isNull() || value.integerValue() < 0
                                ? std::vector<std::size_t>{}
                                : std::vector<std::size_t>{static_cast<std::size_t>(value.integerValue())});
        return;
    }
    KeyValueObservable::setValueForKey(value, key);
}

}  // namespace platform::ui
