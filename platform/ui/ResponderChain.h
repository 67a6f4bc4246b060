#pragma once
// The responder chain and menu validation by tag. An action is a name ("copy:", "delete:");
// it goes to the first responder able to perform it, searched from the focus widget of the
// active window up through its parents to the window, then through the responders attached to
// that window (its controller), then the application's responder (its delegate).
//
// Menu items are QActions made by `addMenuItem`, carrying an action name and a tag. A menu
// asks each item's target to validate it when the menu opens, and a shortcut is validated just
// before it fires (on the shortcut-override pass, and again when it triggers), so an item the
// target refuses can fire neither from the menu nor from its key.
//
// Threads: the main thread only.

#include <QAction>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QWidget;

namespace platform::ui {

struct MenuItemInfo {
    std::string action;
    int tag = 0;
    QAction* item = nullptr;
};

// A mixin for QObjects (widgets, controllers) that take part in the chain.
class Responder {
public:
    virtual ~Responder() = default;
    virtual bool respondsToAction(std::string_view action) const = 0;
    virtual void performAction(std::string_view action, QObject* sender) = 0;
    // Whether the item may be chosen now; by default every item the responder performs.
    virtual bool validateMenuItem(const MenuItemInfo& item) {
        (void)item;
        return true;
    }
};

class ResponderChain {
public:
    // The responder that would perform `action` now, or null. `start` defaults to the focus
    // widget of the active window.
    static Responder* targetForAction(std::string_view action, QWidget* start = nullptr);
    // Sends the action along the chain; false when no responder performs it.
    static bool sendAction(std::string_view action, QObject* sender, QWidget* start = nullptr);

    // Responders consulted after a window's widgets (the window's controller). Not owned.
    static void attachResponder(QWidget* window, Responder* responder);
    static void detachResponder(QWidget* window, Responder* responder);
    // The end of the chain (the application delegate). Not owned; null removes it.
    static void setApplicationResponder(Responder* responder);
};

// Makes a validated menu item in `menu`; `shortcut` may be empty.
QAction* addMenuItem(QMenu* menu, const QString& title, std::string action, int tag = 0,
                     const QKeySequence& shortcut = {});
MenuItemInfo menuItemInfo(const QAction* item);
// Enables or disables the item by its target's answer and answers that.
bool validateMenuItem(QAction* item);

}  // namespace platform::ui
