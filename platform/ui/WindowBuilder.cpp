/*
 * Makes windows from builder functions registered by name and manages the life of what they
 * create. loadWindow looks up the builder, lets it fill a fresh LoadedWindow and only then wakes
 * the named objects, so each awakeFromNib sees the whole window. The registry is shared and
 * locked, while a loaded window belongs to its caller.
 */
#include "ui/WindowBuilder.h"

#include <mutex>

#include "foundation/Exception.h"

namespace platform::ui {

namespace {
std::mutex buildersMutex;  // guards builders()
std::map<std::string, WindowBuilderFunction, std::less<>>& builders() {
    static std::map<std::string, WindowBuilderFunction, std::less<>> instance;
    return instance;
}
}  // namespace

LoadedWindow::~LoadedWindow() {
    bindings_.unbindAll();
    // The entries are QPointers, so a widget that was already destroyed elsewhere reads as null
    // and deleting it does nothing.
    for (const auto& widget : topLevel_) delete widget.data();
    objects_.clear();
}

void LoadedWindow::setOutlet(std::string name, QObject* object) {
    outlets_[std::move(name)] = object;
}

std::vector<QWidget*> LoadedWindow::topLevelWidgets() const {
    std::vector<QWidget*> result;
    for (const auto& widget : topLevel_) {
        if (widget) result.push_back(widget.data());
    }
    return result;
}

void LoadedWindow::setFocusOrder(const std::vector<QWidget*>& widgets) {
    for (std::size_t i = 1; i < widgets.size(); ++i) QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

void LoadedWindow::wake() {
    if (awake_) return;
    // Set before the loop, so that a call to wake from within an awakeFromNib returns at once.
    awake_ = true;
    for (auto* object : wakeOrder_) object->awakeFromNib();
}

void registerWindowBuilder(std::string name, WindowBuilderFunction builder) {
    std::lock_guard lock(buildersMutex);
    builders()[std::move(name)] = std::move(builder);
}

std::unique_ptr<LoadedWindow> loadWindow(std::string_view name, Value owner) {
    WindowBuilderFunction builder;
    {
        std::lock_guard lock(buildersMutex);
        const auto it = builders().find(name);
        if (it == builders().end()) {
            Exception::raise(kInvalidArgumentException, "No window builder named %@", std::string(name));
        }
        // Copied out so that the builder runs without the lock; a builder that itself loads or
        // registers a window would otherwise block on this non-recursive mutex.
        builder = it->second;
    }
    auto window = std::make_unique<LoadedWindow>(std::move(owner));
    builder(*window);
    window->wake();
    return window;
}

}  // namespace platform::ui
