/*
 * Routes named actions to the responder that can perform them and keeps menu items enabled to
 * match. Attached responders and the application's sit in one static state, while an item's action
 * name and tag are stored as dynamic properties on its QAction. Opening a menu, pressing a
 * matching shortcut and triggering an item each lead to validateMenuItem, which looks the target
 * up afresh, so the answer follows the current focus.
 */
#include "ui/ResponderChain.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <map>

namespace platform::ui {

namespace {

constexpr const char* kActionProperty = "pelluxAction";
constexpr const char* kTagProperty = "pelluxTag";

struct ChainState {
    std::map<QWidget*, std::vector<Responder*>> attached;
    Responder* application = nullptr;
};

ChainState& state() {
    static ChainState instance;  // main thread only
    return instance;
}

// Responder is no QObject, so this casts across the object's bases by its dynamic type; an object
// that doesn't mix it in gives null.
Responder* asResponder(QObject* object) {
    return dynamic_cast<Responder*>(object);
}

// Validates items whose shortcut matches a key press before Qt's shortcut map looks at them.
class ShortcutValidator final : public QObject {
public:
    explicit ShortcutValidator(QObject* parent) : QObject(parent) {}

    // Drops entries whose actions have been deleted (their QPointer is null) before adding, so the
    // list doesn't grow without end as menus are rebuilt.
    void watch(QAction* item) {
        items_.erase(std::remove_if(items_.begin(), items_.end(), [](const QPointer<QAction>& p) { return !p; }),
                     items_.end());
        items_.emplace_back(item);
    }

    // Installed on the application, so it sees events bound for other objects too. Qt skips the
    // shortcut of a disabled action, so an item left disabled by an earlier validation must be
    // enabled here or its key would do nothing. The event itself is passed on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QKeySequence pressed(key->keyCombination());
            for (const auto& item : items_) {
                if (item && !item->shortcut().isEmpty() &&
                    item->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                    validateMenuItem(item);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<QPointer<QAction>> items_;
};

ShortcutValidator* shortcutValidator() {
    auto* app = QCoreApplication::instance();
    if (!app) return nullptr;
    // Found by name: the class has no meta-object of its own for findChild to tell it apart.
    const QString name = QStringLiteral("pelluxShortcutValidator");
    // The static_cast relies on the name alone: no other direct child of the application may carry
    // it.
    if (auto* existing = app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        return static_cast<ShortcutValidator*>(existing);
    }
    auto* validator = new ShortcutValidator(app);  // owned by the application
    validator->setObjectName(name);
    app->installEventFilter(validator);
    return validator;
}

}  // namespace

// Responders attached to one window are asked in the order they were attached. With neither a
// focus widget nor an active window, only the application's responder is left to ask.
Responder* ResponderChain::targetForAction(std::string_view action, QWidget* start) {
    if (!start) start = QApplication::focusWidget();
    if (!start) start = QApplication::activeWindow();
    QWidget* window = start ? start->window() : nullptr;
    for (QWidget* widget = start; widget; widget = widget->parentWidget()) {
        if (auto* responder = asResponder(widget); responder && responder->respondsToAction(action)) return responder;
        // Stops at the window even if that has a parent: for a field in a dialog opened over a
        // document window, the dialog is asked but the document window is not.
        if (widget->isWindow()) break;
    }
    if (window) {
        const auto it = state().attached.find(window);
        if (it != state().attached.end()) {
            for (auto* responder : it->second) {
                if (responder->respondsToAction(action)) return responder;
            }
        }
    }
    auto* app = state().application;
    return app && app->respondsToAction(action) ? app : nullptr;
}

bool ResponderChain::sendAction(std::string_view action, QObject* sender, QWidget* start) {
    auto* target = targetForAction(action, start);
    if (!target) return false;
    target->performAction(action, sender);
    return true;
}

// Attaching the same responder twice keeps one entry at its first position. The pointer is called
// through later, so detach the responder before destroying it.
void ResponderChain::attachResponder(QWidget* window, Responder* responder) {
    auto& list = state().attached[window];
    if (std::find(list.begin(), list.end(), responder) == list.end()) list.push_back(responder);
    QObject::connect(
        window, &QObject::destroyed, QCoreApplication::instance(), [window] { state().attached.erase(window); },
        Qt::UniqueConnection);
}

void ResponderChain::detachResponder(QWidget* window, Responder* responder) {
    const auto it = state().attached.find(window);
    if (it == state().attached.end()) return;
    std::erase(it->second, responder);
    if (it->second.empty()) state().attached.erase(it);
}

void ResponderChain::setApplicationResponder(Responder* responder) {
    state().application = responder;
}

// An action not made by addMenuItem has neither property and yields an empty name and tag 0.
MenuItemInfo menuItemInfo(const QAction* item) {
    MenuItemInfo info;
    info.action = item->property(kActionProperty).toString().toStdString();
    info.tag = item->property(kTagProperty).toInt();
    info.item = const_cast<QAction*>(item);
    return info;
}

// No target counts as a refusal, so an item whose action nobody performs is greyed out.
bool validateMenuItem(QAction* item) {
    const auto info = menuItemInfo(item);
    auto* target = ResponderChain::targetForAction(info.action);
    const bool enabled = target && target->validateMenuItem(info);
    item->setEnabled(enabled);
    return enabled;
}

QAction* addMenuItem(QMenu* menu, const QString& title, std::string action, int tag, const QKeySequence& shortcut) {
    auto* item = menu->addAction(title);
    item->setProperty(kActionProperty, QString::fromStdString(action));
    item->setProperty(kTagProperty, tag);
    if (!shortcut.isEmpty()) item->setShortcut(shortcut);
    QObject::connect(item, &QAction::triggered, item, [item] {
        // Validated again at the moment it fires: the state may have changed since the menu
        // opened or since the key was pressed.
        if (!validateMenuItem(item)) return;
        ResponderChain::sendAction(menuItemInfo(item).action, item);
    });
    // The flag on the menu makes the first item install the aboutToShow handler and later ones
    // reuse it; ten items still mean one validation pass per opening.
    if (!menu->property("pelluxValidated").toBool()) {
        menu->setProperty("pelluxValidated", true);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
            for (auto* entry : menu->actions()) {
                // Entries without an action name, such as separators and submenus, are left alone;
                // validating them would find no target for the empty name and disable them.
                if (entry->property(kActionProperty).isValid()) validateMenuItem(entry);
            }
        });
    }
    if (auto* validator = shortcutValidator()) validator->watch(item);
    return item;
}

}  // namespace platform::ui
