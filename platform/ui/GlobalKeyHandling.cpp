/*
 * Keeps a process-wide list of key handlers and offers each key or modifier event to them in the
 * order registered, until one reports it handled. isTextEntry tells separately whether the focus
 * is somewhere the user types.
 */
#include "ui/GlobalKeyHandling.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>
#include <vector>

namespace platform::ui {
namespace {

std::vector<std::shared_ptr<KeyEventHandler>>& registry() {
    static std::vector<std::shared_ptr<KeyEventHandler>> handlers;
    return handlers;
}

template <class Answers, class Handle>
bool offer(Answers answers, Handle handle) {
    // A handler registered during the visit is first offered the next event.
    const std::size_t count = registry().size();
    // Goes by index because a handler may register another one while it runs, which can move the
    // vector's storage and would break iterators.
    for (std::size_t i = 0; i < count; ++i) {
        const auto handler = registry()[i];  // kept alive while it runs
        if (!answers(*handler)) continue;
        if (handle(*handler)) return true;
    }
    return false;
}

}  // namespace

// The registry shares ownership, so a handler lives on after its registrant lets go of it. A
// second registration is ignored, or it would be offered the same event twice.
void registerKeyDownHandler(std::shared_ptr<KeyEventHandler> handler) {
    if (!handler) return;
    auto& handlers = registry();
    if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(std::move(handler));
}

bool handleKeyEvent(const QKeyEvent& event) {
    return offer([](const KeyEventHandler& h) { return h.answersKeyEvents(); },
                 [&](KeyEventHandler& h) { return h.handleKeyEvent(event); });
}

bool handleFlagsChanged(const QKeyEvent& event) {
    return offer([](const KeyEventHandler& h) { return h.answersFlagsChanged(); },
                 [&](KeyEventHandler& h) { return h.handleFlagsChanged(event); });
}

std::size_t registeredKeyHandlerCount() {
    return registry().size();
}

bool isTextEntry(const QWidget* focus) {
    // Climbs the parents because the focus may sit on an inner part of an editor; a null focus
    // gives false.
    for (const QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
            qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) {
            return true;
        }
        if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
        // A cell being edited: the focus is on the view's editor, a widget inside the view.
        if (qobject_cast<const QAbstractItemView*>(widget)) return widget != focus;
        // Stops at the window, so a dialog is not judged by the widget that is its parent.
        if (widget->isWindow()) break;
    }
    return false;
}

}  // namespace platform::ui
