/*
 * Shows the stored objects of one entity and keeps the array controller's selection, the Qt view's
 * selection and the header's sort arrow in step. Loading takes the objects from the context, fills
 * the controller, sorts, and then restores the saved selection; terminating writes selection and
 * sort order back. syncing_ is the shared guard: it is set while one side changes the other, so
 * that the echo is ignored. The editing commands act on the controller's selection. The context is
 * obtained on loading, and until then paste and delete do nothing.
 */
#include "Tables/KVDTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>

#include "CompressionPreset.h"
#include "CopyForms.h"
#include "Delegate/DravelAppDelegate.h"
#include "KVDCopyObjectState.h"
#include "ModelSchema.h"
#include "SelectedEffect.h"
#include "Tables/TableAdditions.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"
#include "store/ManagedObjectContext.h"
#include "ui/Pasteboard.h"
#include "ui/Prompts.h"

using platform::Value;

namespace {

// Menu items carry these tags and validateTag decides by them; a new command that needs a
// selection also needs a tag and a case there.
constexpr int kCutTag = 30, kRenameTag = 40, kPasteTag = 50, kCopyTag = 60, kDuplicateTag = 70, kDeleteTag = 80;

TableSortOrder toStored(const std::vector<platform::ui::SortDescriptor>& order) {
    TableSortOrder stored;
    for (const auto& d : order) stored.push_back({d.keyPath, d.ascending});
    return stored;
}

std::vector<platform::ui::SortDescriptor> fromStored(const TableSortOrder& order) {
    std::vector<platform::ui::SortDescriptor> out;
    for (const auto& d : order) out.push_back({d.keyPath, d.ascending});
    return out;
}

}  // namespace

void NoEditNextTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Qt's delegates send these hints for Tab and Backtab. Turning them into SubmitModelCache
    // closes the editor without opening one in the next cell.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::SubmitModelCache;
    QTableView::closeEditor(editor, hint);
    setFocus(Qt::OtherFocusReason);
}

KVDTableView::KVDTableView(std::string entityName, std::vector<KVDTableColumn> columns,
                           platform::UserDefaults& defaults, platform::NotificationCenter& center, QWidget* parent)
    : NoEditNextTableView(parent),
      entityName_(std::move(entityName)),
      columns_(std::move(columns)),
      defaults_(defaults),
      center_(center),
      controller_(std::make_shared<platform::ui::ArrayController>()) {
    controller_->avoidsEmptySelection = false;
    std::vector<platform::ui::TableColumn> shown;
    // A column's key path may be written as its binding, "arrangedObjects.<key>".
    for (auto& c : columns_) {
        const std::string prefix = "arrangedObjects.";
        // Changes columns_ itself through the reference, since applySortOrder compares its key
        // paths with sort keys: "arrangedObjects.name" becomes "name".
        if (c.column.keyPath.rfind(prefix, 0) == 0) c.column.keyPath = c.column.keyPath.substr(prefix.size());
        shown.push_back(c.column);
    }
    model_ = new platform::ui::ArrayTableModel(controller_, shown, this);  // owned by the table
    // setModel creates the selection model, so the connection to selectionModel() further down has
    // to come after it.
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    horizontalHeader()->setSectionsClickable(true);
    QObject::connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                     [this](int section, Qt::SortOrder order) {
                         // When applySortOrder moves the arrow, the signal comes back here and
                         // syncing_ stops it from sorting again. The range check covers section
                         // -1, which Qt uses for no sorted column.
                         if (syncing_ || section < 0 || section >= static_cast<int>(columns_.size())) return;
                         std::string key = columns_[static_cast<std::size_t>(section)].column.keyPath;
                         applySortOrder({{key, order == Qt::AscendingOrder}});
                     });
    QObject::connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { viewSelectionToController(); });
    selectionToken_ =
        controller_->addObserver("selectionIndexes", [this](const auto&...) { controllerSelectionToView(); });
    // A reset clears the view's selection without a selectionChanged signal, so the controller
    // still holds its rows and they are put back from there.
    QObject::connect(model_, &QAbstractItemModel::modelReset, this, [this] { controllerSelectionToView(); });
    observers_.push_back(center_.addObserver(kLoadDataAndSetSelections,
                                             [this](const platform::Notification&) { loadDataAndSetSelections(); }));
    observers_.push_back(center_.addObserver(platform::kApplicationWillTerminateNotification,
                                             [this](const platform::Notification&) { applicationWillTerminate(); }));
}

KVDTableView::~KVDTableView() {
    // The observers and the rename timer capture this, so they are withdrawn before the table
    // goes; the controller is shared and may outlive it.
    for (const auto token : observers_) center_.removeObserver(token);
    controller_->removeObserver(selectionToken_);
    renameTimer_.invalidate();
}

bool KVDTableView::supportsCopyOperation() const {
    // The entities whose classes adopt KVDCopyObjectState.
    return entityName_ == kCompressionPresetEntity || entityName_ == kFolderEntity ||
           entityName_ == kSelectedEffectEntity;
}

// The controller sorts by the whole list, but the header marks one column, so the arrow follows
// the first key. Sorting comes before syncing_ is set, which leaves the selection handlers free to
// run while rows move. An empty order, or a key that no column has, leaves the arrow where it was.
void KVDTableView::applySortOrder(const std::vector<platform::ui::SortDescriptor>& order) {
    controller_->setSortDescriptors(order);
    syncing_ = true;
    if (!order.empty()) {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].column.keyPath == order.front().keyPath) {
                horizontalHeader()->setSortIndicatorShown(true);
                horizontalHeader()->setSortIndicator(
                    static_cast<int>(i), order.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            }
        }
    }
    syncing_ = false;
}

// Takes the first column that has a key path and an identifier other than "statusIcon", sorts by
// it ascending and selects the top row. With columns statusIcon and then name, it sorts by name.
// If no column qualifies, nothing changes.
void KVDTableView::setupDefaultSortDescriptor() {
    for (const auto& c : columns_) {
        if (c.identifier.empty() || c.identifier == "statusIcon" || c.column.keyPath.empty()) continue;
        std::string key = c.column.keyPath;
        const std::string prefix = "arrangedObjects.";
        if (key.rfind(prefix, 0) == 0) key = key.substr(prefix.size());
        log("Have observed key: %@ at %@", key, std::string("value"));
        log("Setting descriptor to be: %@ ascending", key);
        applySortOrder({{key, true}});
        if (!controller_->arrangedObjects().empty()) controller_->setSelectionIndexes({0});
        return;
    }
}

// May run again at a later notice: it asks for the context anew and replaces the content. Without
// a provider or a context the rows stay as they were.
void KVDTableView::loadDataAndSetSelections() {
    if (!contextProvider_) return;
    context_ = contextProvider_();
    if (!context_) return;
    Value::Array content;
    for (const auto& object : context_->allObjects(entityName_)) content.emplace_back(object);
    controller_->setContent(content);
    if (!content.empty()) controller_->setSelectionIndexes({0});
    std::optional<TableSortOrder> stored;
    if (!autosaveName_.empty()) stored = storedSortOrder(defaults_, autosaveName_, kClassName);
    if (stored && !stored->empty())
        applySortOrder(fromStored(*stored));
    else
        setupDefaultSortDescriptor();
    if (autosaveName_.empty()) return;
    const Value uri = defaults_.objectForKey(selectionKey(autosaveName_));
    if (!uri.isString()) {
        if (!uri.isNull()) log("The saved selection of %@ is damaged - nothing is selected", autosaveName_);
        return;
    }
    // Runs after sorting and selects by object, so the row's place in the new order does not
    // matter. An identity that the context cannot resolve clears the selection instead of leaving
    // the first row selected.
    if (auto object = context_->objectForURI(uri.stringValue())) {
        controller_->setSelectedObjects({Value(object)});
    } else {
        controller_->setSelectionIndexes({});
    }
}

// Having no selected object removes the saved identity, so the next load keeps its default first
// row. An empty sort order leaves the stored order untouched. A failed save is logged and the rest
// still runs.
void KVDTableView::applicationWillTerminate() {
    if (autosaveName_.empty()) return;
    const Value first = controller_->selectedObject();
    auto object =
        first.isObject() ? std::dynamic_pointer_cast<platform::store::ManagedObject>(first.objectValue()) : nullptr;
    // A new object's identity is temporary until its first save: save so that the next launch finds it.
    if (object && object->objectID().isTemporary() && context_ && context_->hasStore()) {
        try {
            context_->save();
        } catch (const platform::Exception& e) {
            log("Error during save of the selection of %@, %@", autosaveName_, e.reason());
        }
    }
    if (object)
        defaults_.setObject(Value(object->uriRepresentation()), selectionKey(autosaveName_));
    else
        defaults_.removeObjectForKey(selectionKey(autosaveName_));
    const auto& order = controller_->sortDescriptors();
    if (!order.empty()) {
        logMessage(kLoggingDebug, "%@ Has sorting: %@", autosaveName_, order.front().keyPath);
        defaults_.setObject(Value(archivedSortOrder(toStored(order))), sortingDescriptorsKey(autosaveName_));
    }
    defaults_.synchronize();
}

void KVDTableView::viewSelectionToController() {
    if (syncing_) return;
    std::vector<std::size_t> rows;
    // selectedRows does not promise an order; the controller gets the rows ascending, so 4, 1
    // arrives as 1, 4.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    std::sort(rows.begin(), rows.end());
    syncing_ = true;
    controller_->setSelectionIndexes(rows);
    syncing_ = false;
}

void KVDTableView::controllerSelectionToView() {
    if (syncing_) return;
    syncing_ = true;
    QItemSelection selection;
    for (const auto row : controller_->selectionIndexes()) {
        const QModelIndex index = model_->index(static_cast<int>(row), 0);
        selection.select(index, index);
    }
    // ClearAndSelect makes the view match the controller exactly, and Rows widens the column-0
    // indexes to whole rows.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the keyboard position to the first selected row; NoUpdate keeps that move from
    // altering the selection just made.
    if (!controller_->selectionIndexes().empty())
        selectionModel()->setCurrentIndex(model_->index(static_cast<int>(controller_->selectionIndexes().front()), 0),
                                          QItemSelectionModel::NoUpdate);
    syncing_ = false;
}

void KVDTableView::copy() {
    if (!supportsCopyOperation()) return;
    const Value::Array selected = controller_->selectedObjects();
    std::vector<Value> objects(selected.begin(), selected.end());
    const Value forms(dictionaryRepresentationOf(objects));
    platform::ui::Pasteboard::generalPasteboard().setData({{pboardType(), archivedPasteboardForms(forms)}});
    logMessage(kLoggingDebug, "Copied %ld %@ using type %@", static_cast<long>(objects.size()), entityName_,
               pboardType());
}

// Takes a copy of the selection first, because removing objects from the controller changes it.
// Rows leave the table before their objects are deleted, so the table does not go on showing
// deleted objects. Nothing is saved here.
void KVDTableView::deleteSelected() {
    if (!context_) return;
    const Value::Array selected = controller_->selectedObjects();
    controller_->removeObjects(selected);
    for (const auto& value : selected) {
        auto object = std::dynamic_pointer_cast<platform::store::ManagedObject>(value.objectValue());
        if (!object || object->isDeleted()) continue;
        // A preset's effects are stored objects of their own, so they are deleted along with it.
        if (auto preset = std::dynamic_pointer_cast<CompressionPreset>(object)) {
            for (const auto& effect : preset->effects()) context_->deleteObject(effect);
        }
        context_->deleteObject(object);
    }
}

// Checks for copy forms itself because copy returns silently without them, and the rows would then
// be deleted with nothing on the pasteboard.
void KVDTableView::cut() {
    if (!supportsCopyOperation()) return;
    copy();
    deleteSelected();
}

// The new objects are made in the context, then added to the controller and selected, so a
// following rename acts on them. Refused data ends in the alert before the controller is touched.
void KVDTableView::paste() {
    if (!context_ || !supportsCopyOperation()) return;
    const auto bytes = platform::ui::Pasteboard::generalPasteboard().dataForType(pboardType());
    if (!bytes || bytes->empty()) return;
    std::vector<std::shared_ptr<platform::store::ManagedObject>> made;
    try {
        made = pasteTableForms(*context_, entityName_, *bytes);
    } catch (const platform::Exception& e) {
        log("Refused the pasted %@: %@", entityName_, e.reason());
        platform::ui::AlertRequest alert;
        alert.messageText = "The copied items cannot be pasted";
        alert.informativeText = e.reason();
        platform::ui::prompts().runAlert(alert, window());
        return;
    }
    logMessage(kLoggingDebug, "About to create %ld objects of type %@", static_cast<long>(made.size()), entityName_);
    Value::Array added;
    for (const auto& object : made) added.emplace_back(object);
    controller_->addObjects(added);
    controller_->setSelectedObjects(added);
    logMessage(kLoggingDebug, "Pasted in %@", Value(added).description());
}

void KVDTableView::selectAllObjects() {
    std::vector<std::size_t> all(controller_->arrangedObjects().size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    controller_->setSelectionIndexes(all);
}

// Edits column 0 of the first selected row, so what can be renamed is whatever the first column
// shows.
void KVDTableView::rename() {
    if (controller_->selectionIndexes().empty()) return;
    edit(model_->index(static_cast<int>(controller_->selectionIndexes().front()), 0));
}

void KVDTableView::duplicate() {
    copy();
    paste();
    // Restarts the wait, so two quick duplicates lead to one edit. rename reads the selection when
    // the timer fires, by which time paste has selected the copies.
    renameTimer_.invalidate();
    renameTimer_ = platform::RunLoop::main().performAfter(kRenameDelaySeconds, [this] { rename(); });
}

bool KVDTableView::validateTag(int tag) const {
    if (!supportsCopyOperation()) return false;
    switch (tag) {
        case kCutTag:
        case kRenameTag:
        case kCopyTag:
        case kDuplicateTag:
        case kDeleteTag:
            return !controller_->selectionIndexes().empty();
        case kPasteTag:
            return platform::ui::Pasteboard::generalPasteboard().availableType({pboardType()}).has_value();
        default:
            return true;
    }
}

// Lists the same seven names as performAction; a name added in one place has to be added in the
// other.
bool KVDTableView::respondsToAction(std::string_view action) const {
    return action == "copy:" || action == "cut:" || action == "paste:" || action == "delete:" ||
           action == "selectAll:" || action == "rename:" || action == "duplicate:";
}

void KVDTableView::performAction(std::string_view action, QObject*) {
    if (action == "copy:")
        copy();
    else if (action == "cut:")
        cut();
    else if (action == "paste:")
        paste();
    else if (action == "delete:")
        deleteSelected();
    else if (action == "selectAll:")
        selectAllObjects();
    else if (action == "rename:")
        rename();
    else if (action == "duplicate:")
        duplicate();
}

bool KVDTableView::validateMenuItem(const platform::ui::MenuItemInfo& item) {
    return validateTag(item.tag);
}

void KVDTableView::keyPressEvent(QKeyEvent* event) {
    const bool deleteKey = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    // While a cell is being edited, these keys belong to its text. Unlike the menu, this path does
    // not ask for copy forms, so rows of other entities can be deleted too.
    if (deleteKey && context_ && state() != QAbstractItemView::EditingState && event->modifiers() == Qt::NoModifier) {
        deleteSelected();
        event->accept();
        return;
    }
    NoEditNextTableView::keyPressEvent(event);
}
