#pragma once
// The counterpart of an interface file: one builder function per window or view makes its
// objects, fills the outlets, applies the bindings and names the objects to wake; `loadWindow`
// then wakes them in the order they were named and hands back the loaded objects. The loaded
// objects end in a fixed order: bindings first (so no observation outlives what it observes),
// then the top-level widgets, then the other objects.
//
// Threads: the main thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"
#include "ui/Binders.h"

namespace platform::ui {

// An object that finishes its set-up once every object of its window exists and is bound.
class Awakable {
public:
    virtual ~Awakable() = default;
    virtual void awakeFromNib() = 0;
};

class LoadedWindow {
public:
    explicit LoadedWindow(Value owner) : owner_(std::move(owner)) {}
    LoadedWindow(const LoadedWindow&) = delete;
    LoadedWindow& operator=(const LoadedWindow&) = delete;
    ~LoadedWindow();

    // The file's owner handed to loadWindow.
    const Value& owner() const { return owner_; }

    // A top-level widget (a window); owned until the loaded window ends.
    template <class W>
    W* addTopLevel(std::unique_ptr<W> widget) {
        W* raw = widget.get();
        topLevel_.emplace_back(widget.release());
        return raw;
    }
    // A non-widget object (a controller); kept for the loaded window's life.
    template <class T>
    std::shared_ptr<T> addObject(std::shared_ptr<T> object) {
        objects_.push_back(object);
        return object;
    }
    void setOutlet(std::string name, QObject* object);
    // Null when the outlet is missing or of another class.
    template <class T>
    T* outlet(std::string_view name) const {
        const auto it = outlets_.find(name);
        // dynamic_cast: our own classes carry no meta-object of their own.
        return it == outlets_.end() ? nullptr : dynamic_cast<T*>(it->second.data());
    }
    void addToWakeOrder(Awakable* object) { wakeOrder_.push_back(object); }
    // The keyboard focus order of one window: Tab moves from each widget to the next.
    static void setFocusOrder(const std::vector<QWidget*>& widgets);
    BindingSet& bindings() { return bindings_; }

    std::vector<QWidget*> topLevelWidgets() const;
    // Calls awakeFromNib on every named object, once, in order.
    void wake();

private:
    Value owner_;
    std::vector<std::shared_ptr<void>> objects_;
    std::vector<QPointer<QWidget>> topLevel_;
    std::map<std::string, QPointer<QObject>, std::less<>> outlets_;
    std::vector<Awakable*> wakeOrder_;
    BindingSet bindings_;
    bool awake_ = false;
};

using WindowBuilderFunction = std::function<void(LoadedWindow&)>;

void registerWindowBuilder(std::string name, WindowBuilderFunction builder);
// Builds and wakes the named window; raises NSInvalidArgumentException for an unknown name.
std::unique_ptr<LoadedWindow> loadWindow(std::string_view name, Value owner = {});

}  // namespace platform::ui
