#pragma once
// A table of stored objects of one entity behind an array controller (`KVDTableView`): it
// restores its sort order and selected row on kLoadDataAndSetSelections and saves them at the
// terminate notice (keys made of its autosave name, TableAdditions.h); Delete removes the
// selected objects; cut, copy, paste, duplicate, rename and select all go through the pasteboard
// type "Objects-<Entity>" with the model's copy forms (pasted data is checked whole and refused
// with a log line and an alert). Return ends an edit in place (`NoEditNextTableView`).
//
// Menu validation by tag: without a controller everything is enabled; for an entity without copy
// forms everything is disabled; else 30, 40, 60, 70, 80 need a selection and 50 the type on the
// pasteboard.
//
// Threads: the main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTableView>

#include "KVDCommonTiger/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/RunLoop.h"
#include "ui/ArrayController.h"
#include "ui/ItemModels.h"
#include "ui/ResponderChain.h"

namespace platform {
class UserDefaults;
}
namespace platform::store {
class ManagedObjectContext;
}

class NoEditNextTableView : public QTableView {
public:
    explicit NoEditNextTableView(QWidget* parent = nullptr) : QTableView(parent) {}

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
};

struct KVDTableColumn {
    std::string identifier;  // "statusIcon" is never the default sort column
    platform::ui::TableColumn column;
};

class KVDTableView final : public NoEditNextTableView, public platform::ui::Responder, public Loggable<KVDTableView> {
public:
    static constexpr const char* kClassName = "KVDTableView";
    static constexpr double kRenameDelaySeconds = 0.1;
    using ContextProvider = std::function<std::shared_ptr<platform::store::ManagedObjectContext>()>;

    // `defaults` and `center` outlive the table.
    KVDTableView(std::string entityName, std::vector<KVDTableColumn> columns, platform::UserDefaults& defaults,
                 platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                 QWidget* parent = nullptr);
    ~KVDTableView() override;

    // Empty: nothing is saved or restored.
    void setAutosaveName(std::string name) { autosaveName_ = std::move(name); }
    const std::string& autosaveName() const { return autosaveName_; }
    void setContextProvider(ContextProvider provider) { contextProvider_ = std::move(provider); }
    const std::shared_ptr<platform::ui::ArrayController>& arrayController() const { return controller_; }

    std::string pboardType() const { return "Objects-" + entityName_; }
    bool supportsCopyOperation() const;

    void loadDataAndSetSelections();
    void applicationWillTerminate();
    void setupDefaultSortDescriptor();

    void copy();
    void cut();
    void paste();
    void deleteSelected();
    void selectAllObjects();
    void rename();
    void duplicate();
    bool validateTag(int tag) const;

    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject* sender) override;
    bool validateMenuItem(const platform::ui::MenuItemInfo& item) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applySortOrder(const std::vector<platform::ui::SortDescriptor>& order);
    void controllerSelectionToView();
    void viewSelectionToController();

    std::string entityName_;
    std::vector<KVDTableColumn> columns_;
    platform::UserDefaults& defaults_;
    platform::NotificationCenter& center_;
    std::string autosaveName_;
    ContextProvider contextProvider_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::shared_ptr<platform::ui::ArrayController> controller_;
    platform::ui::ArrayTableModel* model_ = nullptr;  // owned by the table
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    platform::KeyValueObservable::ObserverToken selectionToken_ = 0;
    bool syncing_ = false;
    platform::RunLoop::Timer renameTimer_;
};
