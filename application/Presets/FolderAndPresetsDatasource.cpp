/*
 * Feeds an outline of folders and their presets from a store context, tracks the selection and
 * carries out the edit commands on it. `setOutlineView` comes before `loadData`, so that the
 * stored expansion and the first row have a view to act on. Rows reach the outline through
 * `PresetsOutlineModel`, sorted by `sortOrder_`; commands change the context, then rebuild the
 * outline and select the result. Objects to select wait in `itemsToSelect_` while their folders
 * open, until a timer has scrolled to them. The flags `reloading_` and `restoringExpansion_` keep
 * the outline's signals from reacting to this class's own changes.
 */
#include "Presets/FolderAndPresetsDatasource.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>
#include <set>

#include "ModelSchema.h"
#include "Presets/KVDOutlineView.h"
#include "Presets/PresetsOutlineModel.h"
#include "SelectedEffect.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"
#include "store/ManagedObjectContext.h"
#include "ui/Pasteboard.h"
#include "ui/Prompts.h"

using platform::Value;
using platform::store::ManagedObject;
using platform::store::SortDescriptor;

namespace {

// Widens a typed list to base references in the same order; the objects are shared, not copied.
template <class T>
std::vector<ManagedObject::Ref> asObjects(const std::vector<std::shared_ptr<T>>& typed) {
    return {typed.begin(), typed.end()};
}

// Compares by address, so two presets with equal names and settings still count as different
// objects.
template <class T>
bool containsObject(const std::vector<std::shared_ptr<T>>& list, const ManagedObject* object) {
    return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item.get() == object; });
}

TableSortOrder defaultSortOrder() {
    return {SortDescriptor{"name", true, SortDescriptor::Comparison::CaseInsensitiveCompare}};
}

// Runs the alert through `prompts()`, so whatever is installed there decides how it is shown.
void showAlert(const std::string& message, const std::string& info, QWidget* parent) {
    platform::ui::AlertRequest alert;
    alert.messageText = message;
    alert.informativeText = info;
    alert.style = platform::ui::AlertStyle::Warning;
    platform::ui::prompts().runAlert(alert, parent);
}

}  // namespace

FolderAndPresetsDatasource::FolderAndPresetsDatasource(platform::UserDefaults& defaults,
                                                       platform::NotificationCenter& center)
    : defaults_(defaults),
      center_(center),
      presetController_(std::make_shared<platform::ui::ArrayController>()),
      sortOrder_(defaultSortOrder()) {
    presetController_->avoidsEmptySelection = false;
    // The default rule: folders and presets may be renamed unless they carry the factory mark, and
    // an object of another class may not.
    mayRename_ = [](const ObjectRef& object) {
        if (auto* folder = dynamic_cast<const Folder*>(object.get())) return !folder->factoryFolder();
        if (auto* preset = dynamic_cast<const CompressionPreset*>(object.get())) return !preset->factoryPreset();
        return false;
    };
    observers_.push_back(center_.addObserver(platform::kApplicationWillTerminateNotification,
                                             [this](const platform::Notification&) { applicationTerminating(); }));
}

// Everything that captured `this` has to be cut off here: the outline's connections and edit
// delegate, the model's source functions, the notification observers and the two timers.
FolderAndPresetsDatasource::~FolderAndPresetsDatasource() {
    // The outline may outlive its data source: it keeps no model that calls back into it.
    if (outline_) {
        // The lambdas connected in `setOutlineView` have the outline as their context object, so
        // naming it as the receiver removes them although they have no slot to name.
        QObject::disconnect(outline_->selectionModel(), nullptr, outline_, nullptr);
        QObject::disconnect(outline_->header(), nullptr, outline_, nullptr);
        QObject::disconnect(outline_, nullptr, outline_, nullptr);
        outline_->setEditDelegate(nullptr);
        outline_->setModel(nullptr);
        // The model is the outline's child and would live as long as the outline, with source
        // functions that point here. It is deleted after the outline has let go of it, and a
        // deleted child also leaves its parent's list, so the outline does not delete it again.
        delete model_;
    }
    for (const auto token : observers_) center_.removeObserver(token);
    if (contextObserver_) center_.removeObserver(contextObserver_);
    visibleTimer_.invalidate();
    refreshTimer_.invalidate();
}

// The text is looked up on the first call and kept for the life of the process, which is why a
// reference can be returned. `setupDefaultObjects` gives this name to a new factory folder but
// finds an existing one by its `factoryFolder` mark, so renaming that folder does not produce a
// second one.
const std::string& FolderAndPresetsDatasource::factoryFolderName() {
    static const std::string name =
        platform::Bundle::mainBundle().localizedString("Factory preset folder name", "Built-in");
    return name;
}

const std::string& FolderAndPresetsDatasource::userFolderName() {
    static const std::string name =
        platform::Bundle::mainBundle().localizedString("User presets folder name", "Custom");
    return name;
}

// Builds the model for the outline and connects the outline's signals. Null is just stored: the
// later methods test `outline_` and do without the view.
void FolderAndPresetsDatasource::setOutlineView(KVDOutlineView* outline) {
    outline_ = outline;
    if (!outline) return;
    PresetsOutlineModel::Source source;
    // The source functions read `sortOrder_` and the context when they are called, so a new order
    // or a changed store shows up at the next reload without a new model.
    source.folders = [this] { return asObjects(arrangedFolders()); };
    source.presetsOf = [this](const ObjectRef& folder) {
        auto* f = dynamic_cast<Folder*>(folder.get());
        return f ? asObjects(sortedCompressionPresets(*f)) : std::vector<ObjectRef>{};
    };
    // `mayRename_` is read at each call, so a rule set later applies at once; an empty rule
    // forbids renaming.
    source.mayRename = [this](const ObjectRef& object) { return mayRename_ && mayRename_(object); };
    source.rename = [this](const ObjectRef& object, const QString& text) { rename(object, text); };
    source.title = QStringLiteral("Presets");
    model_ = new PresetsOutlineModel(std::move(source), outline);  // owned by the outline
    outline->setModel(model_);
    outline->setEditDelegate(this);
    outline->header()->setSectionsClickable(true);
    outline->header()->setSortIndicatorShown(true);
    outline->header()->setSortIndicator(0, Qt::AscendingOrder);
    // This has to follow `setModel`, which gives the view a new selection model; a connection made
    // earlier would stay with the old one. Selection changes during a reload are skipped because
    // `reloadEntireView` reads the selection itself at the end.
    QObject::connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, outline, [this] {
        if (!reloading_) outlineViewSelectionDidChange();
    });
    // An expansion by the user or by `selectObjects` selects the waiting items and stores the
    // expanded folders. During a restore, storing would replace the saved list with just the
    // folders opened so far; during a reload, the folders being reopened are no news.
    QObject::connect(outline, &QTreeView::expanded, outline, [this] {
        if (restoringExpansion_ || reloading_) return;
        outlineViewItemDidExpand();
        saveExpandedItems();
    });
    QObject::connect(outline, &QTreeView::collapsed, outline, [this] {
        if (!restoringExpansion_ && !reloading_) saveExpandedItems();
    });
    QObject::connect(outline->header(), &QHeaderView::sectionClicked, outline,
                     [this](int section) { headerClicked(section); });
}

// Can run again: the context is fetched anew and the earlier observer is replaced. The sort order
// is read before the reload so that the first rows already appear in it, and the expansion is
// restored after it because folders need rows before they can open.
void FolderAndPresetsDatasource::loadData() {
    if (!contextProvider_) {
        log("No store to load the presets from");
        return;
    }
    context_ = contextProvider_();
    if (!context_) return;
    setupDefaultObjects();
    // An empty stored order is passed over. `sortOrder_` must hold at least one descriptor, as its
    // `front()` is read below and in `applicationTerminating`; `setSortOrder` keeps the same rule.
    if (auto stored = storedSortOrder(defaults_, kPresetsBrowserAutosaveName, kClassName); stored && !stored->empty())
        sortOrder_ = *stored;
    if (outline_) {
        outline_->header()->setSortIndicator(0,
                                             sortOrder_.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    // Without this, a second `loadData` would leave two observers, each handling every change. The
    // new one is limited to notifications posted by this context.
    if (contextObserver_) center_.removeObserver(contextObserver_);
    contextObserver_ = center_.addObserver(
        platform::store::kObjectsDidChangeNotification,
        [this](const platform::Notification& notice) { contextChanged(notice); }, context_.get());
    reloadEntireView();
    restoreExpandedItems();
    // The first row is a fallback: a selection that is still there after the reload is kept.
    if (outline_ && model_->rowCount() > 0 && selectedObjects().empty()) outline_->setCurrentIndex(model_->index(0, 0));
}

// --- Folders ------------------------------------------------------------------------------------

void FolderAndPresetsDatasource::setupDefaultObjects() {
    // Finds the factory folder by its mark, asking for one at most, and inserts it if the store
    // has none. A failed fetch returns without inserting, since the folder may well exist and a
    // second one would then carry the mark. The new folder is not saved here.
    if (!context_) return;
    std::vector<ManagedObject::Ref> found;
    try {
        found = context_->executeFetchRequest(platform::store::FetchRequest(
            kFolderEntity, platform::store::Predicate::equals("factoryFolder", Value(true)), {}, 1));
    } catch (const platform::Exception& e) {
        logMessage(kLoggingDebug, "Error cheking to see if Folder %@ exists. %@", factoryFolderName(), e.reason());
        return;
    }
    if (found.empty()) {
        auto folder = context_->insertNewObjectAs<Folder>(kFolderEntity);
        if (!folder) {
            log("The store's folders are not of the Folder class - no factory folder");
            return;
        }
        folder->setName(factoryFolderName());
        folder->setFactoryFolder(true);
        factoryFolder_ = folder;
        logMessage(kLoggingDebug, "Created default folder %@", factoryFolderName());
    } else {
        factoryFolder_ = std::dynamic_pointer_cast<Folder>(found.front());
    }
}

// Drops the cached folder once it is deleted or has left its context, then finds or makes it
// again. The result is still null when there is no context, the fetch fails or the object is not
// of the `Folder` class, so callers have to allow for that.
std::shared_ptr<Folder> FolderAndPresetsDatasource::factoryDefaultsFolder() {
    if (factoryFolder_ && (factoryFolder_->isDeleted() || !factoryFolder_->managedObjectContext())) {
        factoryFolder_.reset();
    }
    if (!factoryFolder_) setupDefaultObjects();
    return factoryFolder_;
}

// The folders in the order the outline shows them, which `userDefaultsFolderWith` relies on to
// pick a neighbour. Objects of another class are left out.
std::vector<std::shared_ptr<Folder>> FolderAndPresetsDatasource::arrangedFolders() const {
    if (!context_) return {};
    auto objects = context_->allObjects(kFolderEntity);
    sortObjects(objects, sortOrder_);
    std::vector<std::shared_ptr<Folder>> folders;
    for (const auto& object : objects) {
        if (auto folder = std::dynamic_pointer_cast<Folder>(object)) folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<CompressionPreset::Ref> FolderAndPresetsDatasource::sortedCompressionPresets(const Folder& folder) const {
    auto objects = asObjects(folder.compressionPresets());
    // A preset marked as deleted can still be in the folder's relationship, and would otherwise
    // get a row.
    objects.erase(std::remove_if(objects.begin(), objects.end(), [](const auto& o) { return o->isDeleted(); }),
                  objects.end());
    sortObjects(objects, sortOrder_);
    std::vector<CompressionPreset::Ref> presets;
    for (const auto& object : objects) presets.push_back(std::dynamic_pointer_cast<CompressionPreset>(object));
    return presets;
}

// The folder of the current row, or the parent folder if that row is a preset. Qt keeps the
// current row apart from the selection, so a current row that is not selected is ignored and the
// first selected row is used instead. For a preset in several folders, the row decides which of
// them is meant.
std::shared_ptr<Folder> FolderAndPresetsDatasource::currentlySelectedFolder() const {
    if (!outline_ || !model_) return nullptr;
    const QModelIndex current = outline_->currentIndex();
    if (!current.isValid() || !outline_->selectionModel()->isSelected(current)) {
        const auto rows = outline_->selectionModel()->selectedRows();
        if (rows.isEmpty()) return nullptr;
        const QModelIndex first = rows.front();
        if (model_->isFolderRow(first)) return std::dynamic_pointer_cast<Folder>(model_->objectAt(first));
        return std::dynamic_pointer_cast<Folder>(model_->objectAt(first.parent()));
    }
    if (model_->isFolderRow(current)) return std::dynamic_pointer_cast<Folder>(model_->objectAt(current));
    return std::dynamic_pointer_cast<Folder>(model_->objectAt(current.parent()));
}

// Answers from the outline's rows, not from the preset's relationship: a preset without a row
// gives null, and one in several folders gives the folder of its first row.
std::shared_ptr<Folder> FolderAndPresetsDatasource::folderForPreset(const CompressionPreset& preset) const {
    if (!model_) return nullptr;
    for (const QModelIndex& index : model_->indexesOf(&preset)) {
        if (!model_->isFolderRow(index)) return std::dynamic_pointer_cast<Folder>(model_->objectAt(index.parent()));
    }
    return nullptr;
}

// Keeps new and pasted presets out of the factory folder. Another folder is returned as it is; for
// the factory folder the next one in the outline's order is taken, else the previous, else a new
// one is made. With "Built-in" and "Custom" sorted ascending the result is "Custom"; with
// "Archive" and "Built-in" there is no next, so it is "Archive"; with "Built-in" alone a folder
// named by `userFolderName` is inserted. The result can be null.
std::shared_ptr<Folder> FolderAndPresetsDatasource::userDefaultsFolderWith(const std::shared_ptr<Folder>& folder) {
    const auto factory = factoryDefaultsFolder();
    if (folder != factory) {
        logMessage(kLoggingDebug, "Not factory folder - returning it");
        return folder;
    }
    logMessage(kLoggingDebug, "Choosing new folder - user has clicked on factory defaults");
    const auto folders = arrangedFolders();
    const auto found = std::find(folders.begin(), folders.end(), factory);
    if (found == folders.end()) {
        logMessage(kLoggingDebug, "Warning - can't find the folder in the array controller - returning nil");
        return nullptr;
    }
    if (found + 1 != folders.end()) {
        logMessage(kLoggingDebug, "Chosing next in line");
        return *(found + 1);
    }
    if (found != folders.begin()) {
        logMessage(kLoggingDebug, "Chosing previous folder");
        return *(found - 1);
    }
    auto created = context_->insertNewObjectAs<Folder>(kFolderEntity);
    if (!created) return nullptr;
    created->setName(userFolderName());
    logMessage(kLoggingDebug, "Created the new user defaults folder");
    // Gives the new folder its row right away.
    reloadEntireViewKeepingSelection();
    return created;
}

// An empty order becomes the default, which keeps `sortOrder_.front()` valid. The former selection
// is left waiting in `itemsToSelect_`; `headerClicked` selects it again afterwards.
void FolderAndPresetsDatasource::setSortOrder(TableSortOrder order) {
    if (order.empty()) order = defaultSortOrder();
    sortOrder_ = std::move(order);
    reloadEntireViewKeepingSelection();
}

// The section does not matter, as any click flips the direction of the first descriptor: ascending
// by name becomes descending, and the next click turns it back. Further descriptors keep their
// direction.
void FolderAndPresetsDatasource::headerClicked(int) {
    if (sortOrder_.empty()) sortOrder_ = defaultSortOrder();
    TableSortOrder order = sortOrder_;
    order.front().ascending = !order.front().ascending;
    if (outline_)
        outline_->header()->setSortIndicator(0, order.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    setSortOrder(std::move(order));
    makeOutlineViewSelectItems();
}

// --- Selection ----------------------------------------------------------------------------------

std::vector<FolderAndPresetsDatasource::ObjectRef> FolderAndPresetsDatasource::selectedObjects() const {
    // Folders come before presets, and the order matters to callers: the first object with a row
    // becomes the current row when the list is selected again.
    std::vector<ObjectRef> objects = asObjects(selectedFolders_);
    for (const auto& preset : selectedPresets_) objects.push_back(preset);
    return objects;
}

CompressionPreset::Ref FolderAndPresetsDatasource::firstSelectedPreset() const {
    return selectedPresets_.empty() ? nullptr : selectedPresets_.front();
}

std::shared_ptr<Folder> FolderAndPresetsDatasource::firstSelectedFolder() const {
    return selectedFolders_.empty() ? nullptr : selectedFolders_.front();
}

// Rebuilds both selection lists from the rows, then passes them on: to key observers, to the
// preset controller and last to the selection observers, which therefore find everything up to
// date. Without an outline or model both lists become empty.
void FolderAndPresetsDatasource::outlineViewSelectionDidChange() {
    std::vector<CompressionPreset::Ref> presets;
    std::vector<std::shared_ptr<Folder>> folders;
    if (outline_ && model_) {
        const auto* selection = outline_->selectionModel();
        for (int f = 0; f < model_->rowCount(); ++f) {
            const QModelIndex folderIndex = model_->index(f, 0);
            if (selection->isSelected(folderIndex)) {
                if (auto folder = std::dynamic_pointer_cast<Folder>(model_->objectAt(folderIndex)))
                    folders.push_back(folder);
                else
                    log("Eh? What is THIS doing here? %@", model_->objectAt(folderIndex)->description());
            }
            // A preset has a row under each of its folders. If it is selected under two of them,
            // the check by address lets it into the list once, so commands do not handle it twice.
            for (int p = 0; p < model_->rowCount(folderIndex); ++p) {
                const QModelIndex presetIndex = model_->index(p, 0, folderIndex);
                if (!selection->isSelected(presetIndex)) continue;
                auto preset = std::dynamic_pointer_cast<CompressionPreset>(model_->objectAt(presetIndex));
                if (!preset) {
                    log("Eh? What is THIS doing here? %@", model_->objectAt(presetIndex)->description());
                } else if (!containsObject(presets, preset.get())) {
                    presets.push_back(preset);
                }
            }
        }
    }
    willChangeValueForKey("selectedCompressionPresets");
    selectedPresets_ = presets;
    didChangeValueForKey("selectedCompressionPresets");
    willChangeValueForKey("selectedFolders");
    selectedFolders_ = folders;
    didChangeValueForKey("selectedFolders");
    Value::Array content;
    for (const auto& preset : presets) content.emplace_back(Value(std::static_pointer_cast<ManagedObject>(preset)));
    presetController_->setContent(content);
    // Selects the controller's whole content, so that its selection equals the outline's: three
    // presets give the indexes 0, 1 and 2.
    std::vector<std::size_t> all(presetController_->arrangedObjects().size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    presetController_->setSelectionIndexes(all);
    for (const auto& observer : selectionObservers_) observer(selectedPresets_, selectedFolders_);
}

// Selects objects that may sit in closed folders. Each closed folder of a preset is expanded, and
// the `expanded` signal comes back through `outlineViewItemDidExpand`, which selects the waiting
// items. For a preset in closed folders A and B, opening A selects its row there, and opening B
// selects both rows.
void FolderAndPresetsDatasource::selectObjects(const std::vector<ObjectRef>& objects) {
    expansionOccurred_ = false;
    for (const auto& object : objects) {
        auto preset = std::dynamic_pointer_cast<CompressionPreset>(object);
        if (!preset) continue;
        logMessage(kLoggingDebug, "Selecting %@, ID %@", preset->className(), preset->uriRepresentation());
        for (const auto& folderObject : preset->folders()) {
            auto folder = std::dynamic_pointer_cast<Folder>(folderObject);
            if (!folder || isExpanded(*folder)) continue;
            // Must be set before `expandFolder`, because the signal handler runs inside that call
            // and reads both.
            itemsToSelect_ = objects;
            itemToMakeVisible_ = preset;
            expandFolder(folder);  // the expansion selects the waiting items
        }
    }
    // No folder opened, so no signal has done the selecting: the objects are folders, or presets
    // whose folders are open already or have no row.
    if (!expansionOccurred_) {
        itemsToSelect_ = objects;
        itemToMakeVisible_.reset();
        makeOutlineViewSelectItems();
    }
}

// Runs for the user's expansions too; those leave the selection alone when nothing waits, since
// `makeOutlineViewSelectItems` returns on an empty list.
void FolderAndPresetsDatasource::outlineViewItemDidExpand() {
    expansionOccurred_ = true;
    makeOutlineViewSelectItems();
}

void FolderAndPresetsDatasource::makeItemSelected(const ObjectRef& object) {
    itemsToSelect_ = {object};
    makeOutlineViewSelectItems();
}

// Replaces the outline's selection with the rows of the waiting items. The items stay waiting
// afterwards, so another folder that opens before the timer fires adds its rows as well. If items
// wait but none has a usable row, the selection is cleared.
void FolderAndPresetsDatasource::makeOutlineViewSelectItems() {
    if (itemsToSelect_.empty() || !outline_ || !model_) return;
    QItemSelection selection;
    QModelIndex first;
    for (const auto& item : itemsToSelect_) {
        for (const QModelIndex& index : model_->indexesOf(item.get())) {
            // A preset is selected in the rows of its expanded folders only.
            if (!model_->isFolderRow(index) && !outline_->isExpanded(index.parent())) continue;
            selection.select(index, index);
            if (!first.isValid()) first = index;
        }
    }
    auto* selectionModel = outline_->selectionModel();
    // Moves the current row without touching the selection, which the next call then replaces in
    // one step. `currentlySelectedFolder` looks at the current row first, so it should be one of
    // the selected ones.
    if (first.isValid()) selectionModel->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    selectionModel->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A new call replaces the waiting timer, so a run of expansions ends in a single scroll.
    visibleTimer_.invalidate();
    visibleTimer_ = platform::RunLoop::main().performAfter(kMakeRowVisibleDelaySeconds, [this] { makeRowVisible(); });
}

// Scrolls to the first row of the item chosen for it, or of the first waiting item, and ends the
// wait. If the lists were not cleared here, a folder the user opens later would bring back this
// old selection.
void FolderAndPresetsDatasource::makeRowVisible() {
    if (!outline_ || !model_) return;
    const ObjectRef target =
        itemToMakeVisible_ ? itemToMakeVisible_ : (itemsToSelect_.empty() ? nullptr : itemsToSelect_.front());
    if (target) {
        const auto indexes = model_->indexesOf(target.get());
        if (!indexes.empty()) outline_->scrollTo(indexes.front());
    }
    itemToMakeVisible_.reset();
    itemsToSelect_.clear();
}

void FolderAndPresetsDatasource::synchronizeSelection() {
    outlineViewSelectionDidChange();
}

// Rebuilds the rows and reads the selection once at the end. Pending changes are processed first,
// so that the rows are built from the context's present state.
void FolderAndPresetsDatasource::reloadEntireView() {
    processPendingChanges();
    if (!model_) return;
    // Expanded folders stay expanded across a reload, as the outline view keeps them.
    std::vector<ObjectRef> expanded;
    if (outline_) {
        for (int f = 0; f < model_->rowCount(); ++f) {
            const QModelIndex index = model_->index(f, 0);
            if (outline_->isExpanded(index)) expanded.push_back(model_->objectAt(index));
        }
    }
    // From here to the reset below, the outline's signals neither update the selection nor store
    // the expansion, as the rows are incomplete in between.
    reloading_ = true;
    model_->reload();
    // Folders are found again by address. The references in `expanded` keep the objects alive
    // meanwhile, so an address cannot pass to another object; a folder that is gone has no valid
    // index and is skipped.
    for (const auto& folder : expanded) {
        const QModelIndex index = model_->folderIndex(folder.get());
        if (index.isValid()) outline_->expand(index);
    }
    reloading_ = false;
    outlineViewSelectionDidChange();
}

// Reloads and puts the former selection in `itemsToSelect_`, but does not select it: callers
// follow with `makeOutlineViewSelectItems`, or with `makeItemSelected` to choose something else.
// The selection has to be taken before the reload, which rewrites both lists from the new rows.
void FolderAndPresetsDatasource::reloadEntireViewKeepingSelection() {
    std::vector<ObjectRef> keep = selectedObjects();
    ObjectRef current;
    // The former current row, not the first selected one, is what the outline then scrolls to.
    if (outline_ && model_) current = model_->objectAt(outline_->currentIndex());
    reloadEntireView();
    itemsToSelect_ = keep;
    itemToMakeVisible_ = current;
}

void FolderAndPresetsDatasource::expandFolder(const std::shared_ptr<Folder>& folder) {
    if (!outline_ || !model_ || !folder) return;
    const QModelIndex index = model_->folderIndex(folder.get());
    if (index.isValid()) outline_->expand(index);
}

bool FolderAndPresetsDatasource::isExpanded(const Folder& folder) const {
    if (!outline_ || !model_) return false;
    const QModelIndex index = model_->folderIndex(&folder);
    return index.isValid() && outline_->isExpanded(index);
}

// Redraws names on any change, and schedules a rebuild when objects were inserted or deleted.
void FolderAndPresetsDatasource::contextChanged(const platform::Notification& notice) {
    if (reloading_) return;
    const auto count = [&](const char* key) {
        // A notification may lack a key; a missing or non-array entry counts as 0.
        const auto found = notice.userInfo.find(key);
        return found == notice.userInfo.end() || !found->second.isArray() ? 0u : found->second.arrayValue().size();
    };
    const bool structural =
        count(platform::store::kInsertedObjectsKey) + count(platform::store::kDeletedObjectsKey) > 0;
    // Names edited elsewhere (the preset editor) redraw now; new or deleted objects rebuild the
    // outline once this turn's work is done.
    if (model_) model_->refreshNames();
    // One waiting rebuild is enough: three insertions reported in the same turn lead to a single
    // reload.
    if (!structural || refreshTimer_.isValid()) return;
    refreshTimer_ = platform::RunLoop::main().performAfter(0, [this] {
        // Given up before the reload, because the reload processes pending changes and may report
        // new insertions. Those then find no timer waiting and can schedule their own rebuild.
        refreshTimer_ = {};
        reloadEntireViewKeepingSelection();
        makeOutlineViewSelectItems();
    });
}

// --- Across launches ----------------------------------------------------------------------------

void FolderAndPresetsDatasource::saveLastSelectedItems() {
    // New objects have temporary identities until their first save, which no later launch finds.
    const auto objects = selectedObjects();
    // One temporary identity among the selected objects is enough to save the whole context. If
    // the save fails, the error is logged and the identities are stored as they are.
    const bool temporary = std::any_of(objects.begin(), objects.end(),
                                       [](const auto& object) { return object->objectID().isTemporary(); });
    if (temporary && context_ && context_->hasStore()) {
        try {
            context_->save();
        } catch (const platform::Exception& e) {
            log("Error during save of the selected items, %@", e.reason());
        }
    }
    Value::Array ids;
    // Presets are written before folders. `reselectLastSelectedItems` keeps this order, so the
    // first preset with a row becomes the current row again.
    for (const auto& preset : selectedPresets_) ids.emplace_back(archivedObjectURI(*preset));
    for (const auto& folder : selectedFolders_) ids.emplace_back(archivedObjectURI(*folder));
    defaults_.setObject(Value(std::move(ids)), kLastSelectedItemIDsKey);
}

// Nothing stored leaves the selection alone. A value that is not a list selects the first row, as
// does a list where an entry is damaged and none can be found. If one of two entries throws and
// the other is found, the found one is selected. Entries whose objects no longer exist are skipped
// without counting as damage.
void FolderAndPresetsDatasource::reselectLastSelectedItems() {
    if (!context_) return;
    const Value stored = defaults_.objectForKey(kLastSelectedItemIDsKey);
    if (stored.isNull()) return;
    if (!stored.isArray()) {
        log("The saved selection %@ is damaged - the first row is selected instead", kLastSelectedItemIDsKey);
        if (outline_ && model_->rowCount() > 0) makeItemSelected(model_->objectAt(model_->index(0, 0)));
        return;
    }
    std::vector<ObjectRef> objects;
    bool damaged = false;
    for (const auto& entry : stored.arrayValue()) {
        try {
            if (auto object = objectForArchivedURI(*context_, entry)) {
                if (!containsObject(objects, object.get())) objects.push_back(object);
            }
        } catch (const platform::Exception& e) {
            log("Didn't setup default - %@", e.reason());
            damaged = true;
        }
    }
    if (objects.empty() && damaged) {
        log("The saved selection %@ is damaged - the first row is selected instead", kLastSelectedItemIDsKey);
        if (outline_ && model_->rowCount() > 0) makeItemSelected(model_->objectAt(model_->index(0, 0)));
        return;
    }
    selectObjects(objects);
}

// Stores the expanded folders in row order. A folder with a temporary identity is saved first, for
// the same reason as in `saveLastSelectedItems`; if that fails, the list is still written.
void FolderAndPresetsDatasource::saveExpandedItems() {
    if (!context_ || !model_ || !outline_) return;
    Value::Array items;
    for (int f = 0; f < model_->rowCount(); ++f) {
        const QModelIndex index = model_->index(f, 0);
        if (!outline_->isExpanded(index)) continue;
        const auto object = model_->objectAt(index);
        if (object->objectID().isTemporary() && context_->hasStore()) {
            try {
                context_->save();
            } catch (const platform::Exception& e) {
                log("Error during save of items (persistentObjectForItem), %@", e.reason());
            }
        }
        items.emplace_back(archivedObjectURI(*object));
    }
    defaults_.setObject(Value(std::move(items)), expandedItemsKey(kPresetsBrowserAutosaveName));
}

void FolderAndPresetsDatasource::restoreExpandedItems() {
    if (!context_ || !outline_) return;
    const Value stored = defaults_.objectForKey(expandedItemsKey(kPresetsBrowserAutosaveName));
    if (!stored.isArray()) return;
    // Keeps the expansions below from selecting waiting items or overwriting the list being
    // restored.
    restoringExpansion_ = true;
    for (const auto& entry : stored.arrayValue()) {
        // The exception is caught per entry, so one damaged entry does not stop the remaining
        // folders from opening. Objects that are gone or are not folders are skipped.
        try {
            if (auto folder = std::dynamic_pointer_cast<Folder>(objectForArchivedURI(*context_, entry)))
                expandFolder(folder);
        } catch (const platform::Exception& e) {
            log("Unable to find the item for URL %@, returning nil", e.reason());
        }
    }
    restoringExpansion_ = false;
}

// Without a context nothing is written, so a run that never loaded its presets does not overwrite
// the stored state with an empty one.
void FolderAndPresetsDatasource::applicationTerminating() {
    if (!context_) return;
    saveLastSelectedItems();
    saveExpandedItems();
    logMessage(kLoggingDebug, "%@ Has sorting: %@", kPresetsBrowserAutosaveName, sortOrder_.front().keyPath);
    defaults_.setObject(Value(archivedSortOrder(sortOrder_)), sortingDescriptorsKey(kPresetsBrowserAutosaveName));
}

// --- Commands -----------------------------------------------------------------------------------

void FolderAndPresetsDatasource::processPendingChanges() {
    if (context_) context_->processPendingChanges();
}

// The preset belongs to no folder yet, so it gets no row until a caller adds it to one.
CompressionPreset::Ref FolderAndPresetsDatasource::createNewPreset() {
    if (!context_) return nullptr;
    return context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
}

// Adds a preset to the selected folder, or to a neighbour if that is the factory folder or nothing
// is selected. The reload has to come before the selection, which needs the new row.
CompressionPreset::Ref FolderAndPresetsDatasource::newPreset() {
    if (!context_) return nullptr;
    auto folder = currentlySelectedFolder();
    folder = userDefaultsFolderWith(folder ? folder : factoryDefaultsFolder());
    auto preset = createNewPreset();
    if (!preset) return nullptr;
    if (folder) folder->addPresetsObject(preset);
    reloadEntireView();
    selectObject(preset);
    // Captures the outline and not `this`, so the delayed call does not depend on the data source.
    platform::RunLoop::main().performAfter(kMakeRowVisibleDelaySeconds, [outline = outline_] {
        if (outline) outline->rename();
    });
    return preset;
}

// Needs a context; `deleteSelectedObjects` checks for one. A preset already deleted is passed
// over, so it may be reached twice, through its folder and by its own selection.
void FolderAndPresetsDatasource::deletePreset(const CompressionPreset::Ref& preset) {
    if (!preset || preset->isDeleted()) return;
    // The store nullifies the effects' preset; they are the preset's own and go with it.
    for (const auto& effect : preset->effects()) context_->deleteObject(effect);
    context_->deleteObject(preset);
}

// Takes the folder's presets with it, including those that also belong to another folder.
void FolderAndPresetsDatasource::deleteFolder(const std::shared_ptr<Folder>& folder) {
    if (!folder || folder->isDeleted()) return;
    for (const auto& preset : folder->compressionPresets()) deletePreset(preset);
    context_->deleteObject(folder);
}

void FolderAndPresetsDatasource::deleteSelectedObjects() {
    if (!context_) return;
    processPendingChanges();
    // Works on copies, so that a selection update while objects are being deleted cannot change
    // the lists being walked.
    const auto folders = selectedFolders_;
    const auto presets = selectedPresets_;
    for (const auto& folder : folders) deleteFolder(folder);
    for (const auto& preset : presets) deletePreset(preset);
    reloadEntireView();
}

// Leaves out presets that a selected folder already brings along, so that they are not copied
// twice. With folder A holding P and Q, and P and R selected as well, only R remains.
std::vector<CompressionPreset::Ref> FolderAndPresetsDatasource::filterOutPresetsIn(
    const std::vector<std::shared_ptr<Folder>>& folders, const std::vector<CompressionPreset::Ref>& presets) {
    std::vector<CompressionPreset::Ref> out;
    for (const auto& preset : presets) {
        const bool inSelectedFolder = std::any_of(folders.begin(), folders.end(), [&](const auto& folder) {
            return folder->toManyContains("presets", preset.get());
        });
        if (!inSelectedFolder) out.push_back(preset);
    }
    return out;
}

void FolderAndPresetsDatasource::copy() {
    std::vector<Value> folders, presets;
    for (const auto& folder : selectedFolders_) folders.emplace_back(std::static_pointer_cast<ManagedObject>(folder));
    for (const auto& preset : filterOutPresetsIn(selectedFolders_, selectedPresets_))
        presets.emplace_back(std::static_pointer_cast<ManagedObject>(preset));
    Value::Dictionary envelope;
    envelope[kEnvelopeFoldersKey] = dictionaryRepresentationOf(folders);
    envelope[kEnvelopePresetsKey] = dictionaryRepresentationOf(presets);
    platform::ui::Pasteboard::generalPasteboard().setData(
        {{kFoldersPresetsPasteboardType, archivedPasteboardForms(Value(std::move(envelope)))}});
    logMessage(kLoggingDebug, "Copied %ld folders and %ld presets using type %@", static_cast<long>(folders.size()),
               static_cast<long>(presets.size()), kFoldersPresetsPasteboardType);
}

// The copy must come first: afterwards the objects are deleted and the selection is empty.
void FolderAndPresetsDatasource::cut() {
    copy();
    deleteSelectedObjects();
}

void FolderAndPresetsDatasource::paste() {
    if (!context_) return;
    // Nothing on the pasteboard: no folder is made for it.
    const auto data = platform::ui::Pasteboard::generalPasteboard().dataForType(kFoldersPresetsPasteboardType);
    if (!data || data->empty()) {
        log("Nothing of type %@ to paste", kFoldersPresetsPasteboardType);
        return;
    }
    // Only a selected folder counts here. With just a preset selected, the factory folder stands
    // in and `userDefaultsFolderWith` picks its neighbour, unlike `newPreset`, which uses the
    // folder of the selected row.
    auto target = firstSelectedFolder();
    target = userDefaultsFolderWith(target ? target : factoryDefaultsFolder());
    PastedFoldersAndPresets pasted;
    try {
        pasted = pasteFoldersAndPresets(*context_, *data);
    } catch (const platform::Exception& e) {
        log("Refused the pasted presets: %@", e.reason());
        showAlert("The presets cannot be pasted", e.reason(), alertParent_);
        return;
    }
    logMessage(kLoggingDebug, "About to create %ld objects of type %@",
               static_cast<long>(pasted.folders.size() + pasted.presets.size()), kFoldersPresetsPasteboardType);
    // The target receives the presets that were copied by themselves; pasted folders become
    // folders of their own beside it.
    if (target) {
        for (const auto& preset : pasted.presets) target->addPresetsObject(preset);
    } else if (!pasted.presets.empty()) {
        log("No folder takes the pasted presets");
    }
    reloadEntireView();
    // Presets pasted by themselves take precedence: after pasting one folder and two such presets,
    // the two presets are selected and the folder is not.
    std::vector<ObjectRef> made = pasted.presets.empty() ? asObjects(pasted.folders) : asObjects(pasted.presets);
    if (!made.empty()) selectObjects(made);
}

// Goes through the general pasteboard, so it replaces what was there, and the copies land where
// `paste` puts them, not necessarily beside the originals.
void FolderAndPresetsDatasource::duplicate() {
    copy();
    paste();
}

void FolderAndPresetsDatasource::selectAll() {
    if (outline_) outline_->selectAll();
}

// Surrounding white space is dropped, so a name of spaces alone counts as empty and is refused
// with an alert; the object then keeps its old name.
void FolderAndPresetsDatasource::rename(const ObjectRef& object, const QString& text) {
    if (!object || !context_) return;
    const std::string name = text.trimmed().toStdString();
    if (name.empty()) {
        showAlert("A name is needed", "Folders and presets cannot have an empty name.", alertParent_);
        return;
    }
    if (auto folder = std::dynamic_pointer_cast<Folder>(object))
        folder->setName(name);
    else if (auto preset = std::dynamic_pointer_cast<CompressionPreset>(object))
        preset->setName(name);
    else
        return;
    // The outline is rebuilt once the edit has ended (the editor belongs to the current rows).
    platform::RunLoop::main().perform([this, alive = std::weak_ptr<int>(alive_), object] {
        // `alive_` is a member and goes away with the data source, so an expired token means that
        // `this` must not be used.
        if (!alive.lock()) return;
        reloadEntireViewKeepingSelection();
        // Replaces the selection kept by the reload: after renaming one of several selected
        // objects, that one alone is selected.
        makeItemSelected(object);
    });
}

// --- Edit commands ------------------------------------------------------------------------------

bool FolderAndPresetsDatasource::respondsToAction(std::string_view action) const {
    // These names must match the branches of `performAction`, which ignores an action it does not
    // know.
    return action == "cut:" || action == "copy:" || action == "paste:" || action == "duplicate:" ||
           action == "delete:" || action == "selectAll:";
}

void FolderAndPresetsDatasource::performAction(std::string_view action, QObject*) {
    if (action == "cut:")
        cut();
    else if (action == "copy:")
        copy();
    else if (action == "paste:")
        paste();
    else if (action == "duplicate:")
        duplicate();
    else if (action == "delete:")
        deleteSelectedObjects();
    else if (action == "selectAll:")
        selectAll();
}

// Cut, rename and delete need a selection that does not include the factory folder; copy and
// duplicate need any selection. Paste depends on the pasteboard holding our type, whatever is
// selected. Unknown tags stay enabled.
bool FolderAndPresetsDatasource::validateTag(int tag) const {
    const bool anything = !selectedFolders_.empty() || !selectedPresets_.empty();
    switch (tag) {
        case kCutTag:
        case kRenameTag:
        case kDeleteTag:
            return anything && !(factoryFolder_ && containsObject(selectedFolders_, factoryFolder_.get()));
        case kPasteTag:
            return platform::ui::Pasteboard::generalPasteboard()
                .availableType({kFoldersPresetsPasteboardType})
                .has_value();
        case kCopyTag:
        case kDuplicateTag:
            return anything;
        default:
            return true;
    }
}

bool FolderAndPresetsDatasource::validateMenuItem(const platform::ui::MenuItemInfo& item) {
    return validateTag(item.tag);
}

// Answers the two keys announced in `outlineViewSelectionDidChange`, with a new array built at
// each call; other keys go to the base class.
Value FolderAndPresetsDatasource::valueForKey(std::string_view key) const {
    if (key == "selectedCompressionPresets") {
        Value::Array out;
        for (const auto& p : selectedPresets_) out.emplace_back(std::static_pointer_cast<ManagedObject>(p));
        return out;
    }
    if (key == "selectedFolders") {
        Value::Array out;
        for (const auto& f : selectedFolders_) out.emplace_back(std::static_pointer_cast<ManagedObject>(f));
        return out;
    }
    return KeyValueObservable::valueForKey(key);
}
