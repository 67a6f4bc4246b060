/*
 * Carries values between Qt widgets and key paths of observed objects, and keeps view selections
 * in step with controllers. A change in the object goes through observedChanged, show and
 * showValue to the widget; an edit goes through edited, commitEditing and push to the key path.
 * The updating_ flags break the loop between the two directions: signals raised while one side is
 * being set from the other are ignored. Bindings and selection links are children of their
 * widgets, so BindingSet holds them by QPointer and tolerates a widget that ends first.
 */
#include "ui/Binders.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QTreeView>
#include <cstdio>

#include "foundation/Exception.h"
#include "ui/ArrayController.h"
#include "ui/ItemModels.h"
#include "ui/QtValues.h"
#include "ui/SelectionProxy.h"
#include "ui/TreeController.h"
#include "ui/ValueTransformer.h"

namespace platform::ui {

Binding::Binding(QWidget* widget, BindingKind kind, std::shared_ptr<KeyValueObservable> object, std::string keyPath,
                 BindingOptions options)
    : QObject(widget),
      widget_(widget),
      kind_(kind),
      object_(std::move(object)),
      keyPath_(std::move(keyPath)),
      options_(std::move(options)) {
    // Both checks raise before the observer is added. The destructor does not run for a failed
    // construction, so an observer added earlier would be left calling a dead binding.
    if (!object_) Exception::raise(kInvalidArgumentException, "Binding %@ to nothing", keyPath_);
    if (!options_.valueTransformerName.empty()) {
        transformer_ = ValueTransformer::valueTransformerForName(options_.valueTransformerName);
        if (!transformer_) {
            Exception::raise(kInvalidArgumentException, "No value transformer named %@", options_.valueTransformerName);
        }
    }
    token_ = object_->addObserver(keyPath_, [this](const KeyValueChange&) {
        // The widget's own thread, as Qt knows it (the main thread in the application).
        if (QThread::currentThread() == thread()) {
            observedChanged();
        } else {
            // The posted call has this binding as its context, so Qt drops it if the binding is
            // destroyed first. If it was only unbound, observedChanged returns on the bound_
            // check.
            QMetaObject::invokeMethod(
                this, [this] { observedChanged(); }, Qt::QueuedConnection);
        }
    });
    // Must be set before the first observedChanged, which does nothing while unbound. Only the
    // Value kind listens for edits; Enabled and Hidden run one way, from object to widget.
    bound_ = true;
    if (kind_ == BindingKind::Value) connectEdits();
    observedChanged();
}

Binding::~Binding() {
    unbind();
}

// May be called again, as the destructor does after an explicit unbind: bound_ guards object_,
// which is null from then on. A pending edit is not written here, so a caller that wants it stored
// commits first.
void Binding::unbind() {
    if (!bound_) return;
    bound_ = false;
    object_->removeObserver(token_);
    object_.reset();
}

void Binding::observedChanged() {
    if (!bound_) return;
    Value value;
    try {
        // Reads the current value instead of using the change notice, so a notice that waited in
        // the event queue still shows the latest state.
        value = object_->valueForKeyPath(keyPath_);
    } catch (const Exception& e) {
        std::fprintf(stderr, "Binding %s: %s\n", keyPath_.c_str(), e.reason().c_str());
        // A key path that raises is shown like a marker, with the "not applicable" placeholder, so
        // the exception does not travel into the code that changed the object.
        value = notApplicableMarker();
    }
    show(value);
}

void Binding::show(const Value& raw) {
    const bool marker = isSelectionMarker(raw);
    // Markers skip the transformer, which therefore gets only real values from the object.
    const Value shown = marker || !transformer_ ? raw : transformer_->transformedValue(raw);
    switch (kind_) {
        case BindingKind::Enabled:
            // A marker counts as false for both kinds: it disables the widget here, but leaves it
            // visible under Hidden.
            widget_->setEnabled(!marker && shown.boolValue());
            return;
        case BindingKind::Hidden:
            widget_->setHidden(!marker && shown.boolValue());
            return;
        case BindingKind::Value:
            // Setting a spin box or slider emits valueChanged just as a user's change does; the
            // flag makes edited ignore it.
            updating_ = true;
            showValue(shown, raw);
            updating_ = false;
            // The widget now holds the object's value in place of whatever was typed, so there is
            // no edit left to commit.
            pending_ = false;
            return;
    }
}

// Takes the raw value as well because markers are recognised on it, while `shown` may be the
// transformer's result. Without a marker the placeholder is the one for null.
void Binding::showValue(const Value& shown, const Value& raw) {
    const bool marker = isSelectionMarker(raw);
    std::string placeholder = options_.nullPlaceholder;
    if (isNoSelectionMarker(raw)) placeholder = options_.noSelectionPlaceholder;
    if (isMultipleValuesMarker(raw)) placeholder = options_.multipleValuesPlaceholder;
    if (isNotApplicableMarker(raw)) placeholder = options_.notApplicablePlaceholder;
    // Multiple values leave the widget enabled, so the user can still enter one value for the
    // whole selection.
    if (options_.conditionallySetsEnabled)
        widget_->setEnabled(!isNoSelectionMarker(raw) && !isNotApplicableMarker(raw));

    // The order of the casts matters: QCheckBox is a QAbstractButton, so it has to be tried first
    // or it would never show the partial state. widgetValue and connectEdits choose by widget type
    // in the same way.
    if (auto* edit = qobject_cast<QLineEdit*>(widget_)) {
        edit->setPlaceholderText(toQString(placeholder));
        edit->setText(marker ? QString() : displayText(shown));
    } else if (auto* check = qobject_cast<QCheckBox*>(widget_)) {
        // The third state is allowed only while the values differ; otherwise a user's click could
        // step the box into "partially checked".
        check->setTristate(isMultipleValuesMarker(raw));
        check->setCheckState(isMultipleValuesMarker(raw)
                                 ? Qt::PartiallyChecked
                                 : (!marker && shown.boolValue() ? Qt::Checked : Qt::Unchecked));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget_)) {
        button->setChecked(!marker && shown.boolValue());
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget_)) {
        // Qt shows the special text only while the spin box is at its minimum, hence the minimum
        // for a marker. Clearing the text for a real value lets a value equal to the minimum
        // appear as a number.
        spin->setSpecialValueText(marker ? toQString(placeholder) : QString());
        spin->setValue(marker ? spin->minimum() : static_cast<int>(shown.integerValue()));
    } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget_)) {
        doubleSpin->setSpecialValueText(marker ? toQString(placeholder) : QString());
        doubleSpin->setValue(marker ? doubleSpin->minimum() : shown.doubleValue());
    } else if (auto* slider = qobject_cast<QSlider*>(widget_)) {
        slider->setValue(marker ? slider->minimum() : static_cast<int>(shown.integerValue()));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget_)) {
        // Index -1 leaves the combo box with no current item, which stands for null and for
        // markers.
        combo->setCurrentIndex(marker || shown.isNull() ? -1 : static_cast<int>(shown.integerValue()));
    } else if (auto* label = qobject_cast<QLabel*>(widget_)) {
        // Without this QLabel guesses the format, and a value that looks like markup would be
        // rendered instead of shown literally.
        label->setTextFormat(Qt::PlainText);
        label->setText(marker || shown.isNull() ? toQString(placeholder) : displayText(shown));
    }
}

// Sorts each widget's signals into changes, which wait unless continuouslyUpdatesValue is set, and
// endings, which commit. textEdited, clicked and activated come from the user only; valueChanged
// also comes from code, which is why edited checks updating_. Labels connect nothing.
void Binding::connectEdits() {
    const auto changed = [this] { edited(false); };
    const auto ended = [this] { edited(true); };
    if (auto* edit = qobject_cast<QLineEdit*>(widget_)) {
        connect(edit, &QLineEdit::textEdited, this, changed);
        connect(edit, &QLineEdit::editingFinished, this, ended);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget_)) {
        connect(button, &QAbstractButton::clicked, this, ended);
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget_)) {
        connect(spin, &QSpinBox::valueChanged, this, changed);
        connect(spin, &QSpinBox::editingFinished, this, ended);
    } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget_)) {
        connect(doubleSpin, &QDoubleSpinBox::valueChanged, this, changed);
        connect(doubleSpin, &QDoubleSpinBox::editingFinished, this, ended);
    } else if (auto* slider = qobject_cast<QSlider*>(widget_)) {
        // A step by key or wheel happens with the slider up and is committed at once. During a
        // drag the changes only stay pending: dragging from 10 to 50 stores 50 on release, unless
        // updates are continuous.
        connect(slider, &QSlider::valueChanged, this, [this, slider] { edited(!slider->isSliderDown()); });
        connect(slider, &QSlider::sliderReleased, this, ended);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget_)) {
        connect(combo, &QComboBox::activated, this, ended);
    }
}

void Binding::edited(bool ending) {
    if (updating_ || !bound_) return;
    // An ending marks an edit by itself, because a click or a combo box choice has no change
    // signal before it.
    pending_ = true;
    if (ending || options_.continuouslyUpdatesValue) commitEditing();
}

// The reverse of showValue, before any transformer. A partially checked box reads as true, and a
// widget of another type gives null.
Value Binding::widgetValue() const {
    if (auto* edit = qobject_cast<QLineEdit*>(widget_)) return Value(toStdString(edit->text()));
    if (auto* check = qobject_cast<QCheckBox*>(widget_)) return Value(check->checkState() != Qt::Unchecked);
    if (auto* button = qobject_cast<QAbstractButton*>(widget_)) return Value(button->isChecked());
    if (auto* spin = qobject_cast<QSpinBox*>(widget_)) return Value(spin->value());
    if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget_)) return Value(doubleSpin->value());
    if (auto* slider = qobject_cast<QSlider*>(widget_)) return Value(slider->value());
    if (auto* combo = qobject_cast<QComboBox*>(widget_)) return Value(combo->currentIndex());
    return {};
}

bool Binding::commitEditing() {
    if (!pending_ || !bound_) return false;
    // Cleared before the write, so a commit that runs again while the object is sending its
    // notices finds nothing to write twice.
    pending_ = false;
    return push(widgetValue());
}

bool Binding::push(const Value& value) {
    try {
        Value stored = value;
        if (transformer_) {
            // Without a reverse there is no value to store: the edit is not written, and
            // BindingSet::commitEditing answers false as well.
            if (!transformer_->allowsReverseTransformation()) return false;
            stored = transformer_->reverseTransformedValue(value);
        }
        // If the object sends its notice during this call, observedChanged runs inside it and the
        // widget ends up showing what was stored, not what was typed.
        object_->setValueForKeyPath(stored, keyPath_);
        return true;
    } catch (const Exception& e) {
        // The object refused the value: show what it holds again.
        std::fprintf(stderr, "Binding %s refused a value: %s\n", keyPath_.c_str(), e.reason().c_str());
        observedChanged();
        return false;
    }
}

// ---- selection links ----

namespace {

// Keeps a view's selection and a controller's selection equal, in both directions.
class ArraySelectionLink final : public QObject {
public:
    ArraySelectionLink(QAbstractItemView* view, std::shared_ptr<ArrayController> controller)
        : QObject(view), view_(view), controller_(std::move(controller)) {
        // The view must already have its model and keep it: the signals below are connected to the
        // model and selection model it has now.
        token_ = controller_->addObserver("selectionIndexes", [this](const KeyValueChange&) { showSelection(); });
        connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { viewChanged(); });
        // A reset clears the view's selection without emitting selectionChanged, so the controller
        // keeps its own and it is put back from there.
        connect(view_->model(), &QAbstractItemModel::modelReset, this, [this] { showSelection(); });
        showSelection();
    }
    ~ArraySelectionLink() override { controller_->removeObserver(token_); }

private:
    void showSelection() {
        if (updating_) return;
        updating_ = true;
        QItemSelection selection;
        const int columns = view_->model()->columnCount();
        for (const auto row : controller_->selectionIndexes()) {
            // Selects from column 0 to the last one, because selectedRows() in viewChanged reports
            // only rows selected across all columns. With three columns, row 2 becomes the cells
            // (2,0) to (2,2).
            selection.select(view_->model()->index(static_cast<int>(row), 0),
                             view_->model()->index(static_cast<int>(row), std::max(columns - 1, 0)));
        }
        view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        if (!controller_->selectionIndexes().empty()) {
            // Moves the current item to the first selected row, so keyboard steps start there;
            // NoUpdate keeps this from altering the selection just made.
            view_->selectionModel()->setCurrentIndex(
                view_->model()->index(static_cast<int>(controller_->selectionIndexes().front()), 0),
                QItemSelectionModel::NoUpdate);
        }
        updating_ = false;
    }

    void viewChanged() {
        if (updating_) return;
        updating_ = true;
        std::vector<std::size_t> rows;
        for (const auto& index : view_->selectionModel()->selectedRows())
            rows.push_back(static_cast<std::size_t>(index.row()));
        controller_->setSelectionIndexes(std::move(rows));
        updating_ = false;
    }

    QAbstractItemView* view_;
    std::shared_ptr<ArrayController> controller_;
    KeyValueObservable::ObserverToken token_ = 0;
    bool updating_ = false;
};

// The same link for an outline view, with index paths in place of row numbers and the model
// supplying the controller.
class TreeSelectionLink final : public QObject {
public:
    TreeSelectionLink(QTreeView* view, TreeItemModel* model)
        : QObject(view), view_(view), model_(model), controller_(model->controller()) {
        token_ = controller_->addObserver("selectionIndexPaths", [this](const KeyValueChange&) { showSelection(); });
        connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { viewChanged(); });
        connect(model_, &QAbstractItemModel::modelReset, this, [this] { showSelection(); });
        showSelection();
    }
    ~TreeSelectionLink() override { controller_->removeObserver(token_); }

private:
    void showSelection() {
        if (updating_) return;
        updating_ = true;
        QItemSelection selection;
        for (const auto& path : controller_->selectionIndexPaths()) {
            const auto index = model_->indexFor(path);
            // A path the model has no row for is skipped; the others are still selected.
            if (!index.isValid()) continue;
            selection.select(index, index.siblingAtColumn(std::max(model_->columnCount() - 1, 0)));
            // Opens each ancestor, since a selected row under a collapsed parent would not be
            // visible.
            for (auto parent = index.parent(); parent.isValid(); parent = parent.parent()) view_->expand(parent);
        }
        view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        updating_ = false;
    }

    void viewChanged() {
        if (updating_) return;
        updating_ = true;
        std::vector<IndexPath> paths;
        // selectedRows() gives one index per row, so a row with several columns yields a single
        // path.
        for (const auto& index : view_->selectionModel()->selectedRows()) paths.push_back(model_->indexPathFor(index));
        controller_->setSelectionIndexPaths(std::move(paths));
        updating_ = false;
    }

    QTreeView* view_;
    TreeItemModel* model_;
    std::shared_ptr<TreeController> controller_;
    KeyValueObservable::ObserverToken token_ = 0;
    bool updating_ = false;
};

}  // namespace

BindingSet::~BindingSet() {
    unbindAll();
}

// Raises for a null object or an unknown transformer name, and then adds nothing to the set. The
// returned pointer stays valid until the widget ends or unbindAll runs.
Binding* BindingSet::bind(QWidget* widget, BindingKind kind, std::shared_ptr<KeyValueObservable> object,
                          std::string keyPath, BindingOptions options) {
    auto* binding =
        new Binding(widget, kind, std::move(object), std::move(keyPath), std::move(options));  // owned by widget
    bindings_.emplace_back(binding);
    return binding;
}

void BindingSet::bindSelection(QAbstractItemView* view, std::shared_ptr<ArrayController> controller) {
    selectionLinks_.emplace_back(new ArraySelectionLink(view, std::move(controller)));  // owned by view
}

void BindingSet::bindSelection(QTreeView* view, TreeItemModel* model) {
    selectionLinks_.emplace_back(new TreeSelectionLink(view, model));  // owned by view
}

bool BindingSet::commitEditing() {
    bool ok = true;
    for (const auto& binding : bindings_) {
        // commitEditing answers false when nothing is pending.
        if (Binding* live = binding.data()) ok = (!live->hasPendingEdit() || live->commitEditing()) && ok;
    }
    return ok;
}

void BindingSet::unbindAll() {
    // Deleting a child also takes it off its parent's list, so the widget will not delete it
    // again; for one that already went with its widget the pointer is null and delete does
    // nothing.
    for (const auto& binding : bindings_) delete binding.data();
    for (const auto& link : selectionLinks_) delete link.data();
    bindings_.clear();
    selectionLinks_.clear();
}

}  // namespace platform::ui
