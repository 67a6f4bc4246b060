#pragma once
// The one process-wide, ordered registry of key handlers that the launcher's main window offers
// every key press and modifier change to before its own handling. The launcher and the
// application module share it because it lives in the shared GUI library: there is never a
// second list. Handlers stay registered (and alive) for the life of the process.
//
// Threads: the main thread only.

#include <memory>

class QKeyEvent;
class QWidget;

namespace platform::ui {

class KeyEventHandler {
public:
    virtual ~KeyEventHandler() = default;
    // Each answers true when it consumed the event; the defaults consume nothing and are skipped.
    virtual bool handleKeyEvent(const QKeyEvent&) { return false; }
    virtual bool handleFlagsChanged(const QKeyEvent&) { return false; }
    virtual bool answersKeyEvents() const { return true; }
    virtual bool answersFlagsChanged() const { return true; }
};

// Appends the handler unless it is registered already.
void registerKeyDownHandler(std::shared_ptr<KeyEventHandler> handler);
// Offers the event to the handlers registered when the call began, in registration order; true
// when one consumed it.
bool handleKeyEvent(const QKeyEvent& event);
bool handleFlagsChanged(const QKeyEvent& event);
std::size_t registeredKeyHandlerCount();

// True while `focus` is a text entry that must see its own keys: a line edit, text edit, plain
// text edit, spin box, editable combo box, or an item view editing a cell.
bool isTextEntry(const QWidget* focus);

}  // namespace platform::ui
