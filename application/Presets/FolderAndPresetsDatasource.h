#pragma once
// The presets browser's data source and delegate: the factory folder "Built-in" and the user's
// folders with their presets, the selection handed to the preset editor and the effects list,
// new, delete, rename, cut, copy, paste and duplicate of folders and presets, and what is kept
// across launches: the selected items ("lastSelectedItemIDs"), the expanded folders and the
// sort order (keys made of the autosave name).
//
// Selection interface for other parts of the window:
// - `addSelectionObserver(fn)`: fn(presets, folders) after every change of the selection (row
//   order), the same moment the key "selectedCompressionPresets" / "selectedFolders" is announced;
// - `presetArrayController()`: its content is exactly the selected presets, all selected, so
//   controls bound to "selection.<key>" edit every selected preset at once;
// - `selectedCompressionPresets()`, `selectedFolders()`, `firstSelectedPreset()`, `selectObjects()`.
//
// Pasted data is outside input: it goes through the model's copy forms (allow-lists, limits,
// declared attributes only) and is refused whole with an alert when it does not fit; a paste
// with nothing on the pasteboard changes nothing. Deleting a preset deletes its selected effects.
//
// Threads: the main thread only.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CompressionPreset.h"
#include "Folder.h"
#include "KVDCommonTiger/Logging.h"
#include "Presets/KVDOutlineView.h"
#include "Tables/TableAdditions.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/RunLoop.h"
#include "ui/ArrayController.h"
#include "ui/ResponderChain.h"

class PresetsOutlineModel;
namespace platform {
class UserDefaults;
}

// Menu item tags of the edit commands (the main menu's and the tables').
enum EditCommandTag : int {
    kCutTag = 30,
    kRenameTag = 40,
    kPasteTag = 50,
    kCopyTag = 60,
    kDuplicateTag = 70,
    kDeleteTag = 80,
};

inline constexpr const char* kPresetsBrowserAutosaveName = "PresetsBrowser";
inline constexpr const char* kLastSelectedItemIDsKey = "lastSelectedItemIDs";

class FolderAndPresetsDatasource final : public platform::Object,
                                         public platform::KeyValueObservable,
                                         public platform::ui::Responder,
                                         public Loggable<FolderAndPresetsDatasource> {
public:
    using ObjectRef = platform::store::ManagedObject::Ref;
    using ContextProvider = std::function<std::shared_ptr<platform::store::ManagedObjectContext>()>;
    using SelectionObserver =
        std::function<void(const std::vector<CompressionPreset::Ref>&, const std::vector<std::shared_ptr<Folder>>&)>;

    static constexpr const char* kClassName = "FolderAndPresetsDatasource";
    static constexpr double kMakeRowVisibleDelaySeconds = 0.1;

    // `defaults` and `center` outlive the data source.
    explicit FolderAndPresetsDatasource(
        platform::UserDefaults& defaults,
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~FolderAndPresetsDatasource() override;
    std::string className() const override { return kClassName; }

    // The class-wide texts ("Factory preset folder name", "User presets folder name").
    static const std::string& factoryFolderName();
    static const std::string& userFolderName();

    // The outline (not owned; its model is made here) and the store's context, asked for when
    // the data loads (on kLoadDataAndSetSelections, or `loadData`).
    void setOutlineView(KVDOutlineView* outline);
    KVDOutlineView* outlineView() const { return outline_; }
    void setContextProvider(ContextProvider provider) { contextProvider_ = std::move(provider); }
    // The parent of the alerts (rename and paste errors).
    void setAlertParent(QWidget* parent) { alertParent_ = parent; }
    // Whether a folder or preset may be renamed in place; by default anything not built in.
    void setRenameTest(std::function<bool(const ObjectRef&)> test) { mayRename_ = std::move(test); }

    // The start: the factory folder, the folders' fetch, the sort order, the expanded folders.
    void loadData();
    bool isLoaded() const { return context_ != nullptr; }
    platform::store::ManagedObjectContext* managedObjectContext() const { return context_.get(); }

    // --- Folders -----------------------------------------------------------------------------
    void setupDefaultObjects();
    std::shared_ptr<Folder> factoryDefaultsFolder();
    void setFactoryDefaultsFolder(std::shared_ptr<Folder> folder) { factoryFolder_ = std::move(folder); }
    std::vector<std::shared_ptr<Folder>> arrangedFolders() const;
    std::vector<CompressionPreset::Ref> sortedCompressionPresets(const Folder& folder) const;
    std::shared_ptr<Folder> currentlySelectedFolder() const;
    // The folder whose rows hold the preset's row at `row`'s position (the row above it upwards).
    std::shared_ptr<Folder> folderForPreset(const CompressionPreset& preset) const;
    std::shared_ptr<Folder> userDefaultsFolderWith(const std::shared_ptr<Folder>& folder);
    const TableSortOrder& sortOrder() const { return sortOrder_; }
    void setSortOrder(TableSortOrder order);

    // --- Selection ---------------------------------------------------------------------------
    const std::vector<CompressionPreset::Ref>& selectedCompressionPresets() const { return selectedPresets_; }
    const std::vector<std::shared_ptr<Folder>>& selectedFolders() const { return selectedFolders_; }
    std::vector<ObjectRef> selectedObjects() const;  // folders, then presets
    CompressionPreset::Ref firstSelectedPreset() const;
    std::shared_ptr<Folder> firstSelectedFolder() const;
    void addSelectionObserver(SelectionObserver observer) { selectionObservers_.push_back(std::move(observer)); }
    const std::shared_ptr<platform::ui::ArrayController>& presetArrayController() const { return presetController_; }

    void selectObjects(const std::vector<ObjectRef>& objects);
    void selectObject(const ObjectRef& object) { selectObjects({object}); }
    void makeItemSelected(const ObjectRef& object);
    void makeOutlineViewSelectItems();
    void makeRowVisible();
    void synchronizeSelection();
    void outlineViewSelectionDidChange();

    void reloadEntireView();
    void reloadEntireViewKeepingSelection();
    void expandFolder(const std::shared_ptr<Folder>& folder);
    bool isExpanded(const Folder& folder) const;

    void saveLastSelectedItems();
    void reselectLastSelectedItems();
    // At quit: the selection, the expanded folders and the sort order into the defaults.
    void applicationTerminating();

    // --- Commands ----------------------------------------------------------------------------
    // A new preset in the folder for new presets, selected and opened for renaming.
    CompressionPreset::Ref newPreset();
    CompressionPreset::Ref createNewPreset();
    void deleteSelectedObjects();
    void copy();
    void cut();
    void paste();
    void duplicate();
    void selectAll();
    void processPendingChanges();
    // The presets not in any of the folders.
    static std::vector<CompressionPreset::Ref> filterOutPresetsIn(const std::vector<std::shared_ptr<Folder>>& folders,
                                                                  const std::vector<CompressionPreset::Ref>& presets);

    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject* sender) override;
    bool validateMenuItem(const platform::ui::MenuItemInfo& item) override;
    bool validateTag(int tag) const;

    platform::Value valueForKey(std::string_view key) const override;

private:
    void outlineViewItemDidExpand();
    void rename(const ObjectRef& object, const QString& text);
    void saveExpandedItems();
    void restoreExpandedItems();
    void deletePreset(const CompressionPreset::Ref& preset);
    void deleteFolder(const std::shared_ptr<Folder>& folder);
    std::vector<ObjectRef> indexItemsToSelect() const;
    void headerClicked(int section);
    void contextChanged(const platform::Notification& notice);

    platform::UserDefaults& defaults_;
    platform::NotificationCenter& center_;
    QPointer<KVDOutlineView> outline_;
    PresetsOutlineModel* model_ = nullptr;  // owned by the outline
    QPointer<QWidget> alertParent_;
    ContextProvider contextProvider_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::function<bool(const ObjectRef&)> mayRename_;
    std::shared_ptr<platform::ui::ArrayController> presetController_;

    std::shared_ptr<Folder> factoryFolder_;
    TableSortOrder sortOrder_;
    std::vector<CompressionPreset::Ref> selectedPresets_;
    std::vector<std::shared_ptr<Folder>> selectedFolders_;
    std::vector<ObjectRef> itemsToSelect_;
    ObjectRef itemToMakeVisible_;
    bool expansionOccurred_ = false;
    bool restoringExpansion_ = false;
    bool reloading_ = false;
    std::vector<SelectionObserver> selectionObservers_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    platform::NotificationCenter::ObserverToken contextObserver_ = 0;
    platform::RunLoop::Timer visibleTimer_;
    platform::RunLoop::Timer refreshTimer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by deferred calls
};
