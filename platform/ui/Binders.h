#pragma once
// Bindings between widgets and key paths of observable objects (controllers, model objects).
// A binding is a QObject child of its widget, so it ends with the widget; it holds the observed
// object and removes its observation in its destructor, so an observation never outlives the
// object it observes. Notices that arrive on another thread are re-posted to the main thread.
//
// Kinds: value (line edits, check boxes, spin boxes, sliders, combo boxes by index, labels),
// enabled, hidden, and the selection of a table or outline view. A value passes through the
// named value transformer on its way to the widget and back. Selection markers show as the
// options' placeholders; "No Selection" also disables the widget when `conditionallySetsEnabled`.
// An edit reaches the object at once with `continuouslyUpdatesValue`, else when editing ends
// or `BindingSet::commitEditing()` commits it.
//
// Threads: the main thread only.

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "foundation/KeyValueObserving.h"

class QWidget;
class QAbstractItemView;
class QTreeView;

namespace platform::ui {

class ArrayController;
class TreeController;
class TreeItemModel;
class ValueTransformer;

struct BindingOptions {
    std::string valueTransformerName;
    bool continuouslyUpdatesValue = false;
    bool conditionallySetsEnabled = true;
    std::string noSelectionPlaceholder = "No Selection";
    std::string multipleValuesPlaceholder = "Multiple Values";
    std::string notApplicablePlaceholder = "Not Applicable";
    std::string nullPlaceholder;
};

enum class BindingKind { Value, Enabled, Hidden };

class Binding : public QObject {
public:
    Binding(QWidget* widget, BindingKind kind, std::shared_ptr<KeyValueObservable> object, std::string keyPath,
            BindingOptions options);
    ~Binding() override;

    // Writes a pending edit back; false when there was none to write or the object refused it.
    bool commitEditing();
    bool hasPendingEdit() const { return pending_; }
    void unbind();
    const std::string& keyPath() const { return keyPath_; }

private:
    void observedChanged();
    void show(const Value& value);
    void showValue(const Value& shown, const Value& raw);
    void connectEdits();
    void edited(bool ending);
    bool push(const Value& widgetValue);
    Value widgetValue() const;

    QWidget* widget_;
    const BindingKind kind_;
    std::shared_ptr<KeyValueObservable> object_;
    const std::string keyPath_;
    const BindingOptions options_;
    std::shared_ptr<const ValueTransformer> transformer_;
    KeyValueObservable::ObserverToken token_ = 0;
    bool bound_ = false;
    bool updating_ = false;  // the widget is being set from the object
    bool pending_ = false;   // an edit not yet written
};

// The bindings of one window: made through it, committed and unbound together.
class BindingSet {
public:
    BindingSet() = default;
    BindingSet(const BindingSet&) = delete;
    BindingSet& operator=(const BindingSet&) = delete;
    ~BindingSet();

    Binding* bind(QWidget* widget, BindingKind kind, std::shared_ptr<KeyValueObservable> object, std::string keyPath,
                  BindingOptions options = {});
    Binding* bindValue(QWidget* widget, std::shared_ptr<KeyValueObservable> object, std::string keyPath,
                       BindingOptions options = {}) {
        return bind(widget, BindingKind::Value, std::move(object), std::move(keyPath), std::move(options));
    }
    // Keeps the view's selected rows and the controller's selection indexes equal; the view's
    // model must be an ArrayTableModel of that controller (or share its rows).
    void bindSelection(QAbstractItemView* view, std::shared_ptr<ArrayController> controller);
    void bindSelection(QTreeView* view, TreeItemModel* model);

    // Writes every pending edit; false when one of them was refused.
    bool commitEditing();
    void unbindAll();

private:
    std::vector<QPointer<Binding>> bindings_;
    std::vector<QPointer<QObject>> selectionLinks_;
};

}  // namespace platform::ui
