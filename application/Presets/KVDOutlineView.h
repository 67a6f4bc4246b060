#pragma once
// The presets browser's outline view. Edit commands (cut, copy, paste, duplicate, delete,
// select all) and their menu validation go to its delegate, the browser's data source; the
// Delete key cuts (so a deleted selection stays on the pasteboard); `rename:` opens the selected
// row for editing when the delegate allows it; Return ends an edit in place, keeping the row
// selected and the outline focused.
//
// Threads: the main thread only.

#include <QTreeView>
#include <string_view>

#include "ui/ResponderChain.h"

class KVDOutlineView final : public QTreeView, public platform::ui::Responder {
public:
    explicit KVDOutlineView(QWidget* parent = nullptr);

    // Not owned; the data source outlives the view's use of it.
    void setEditDelegate(platform::ui::Responder* delegate) { delegate_ = delegate; }

    // `rename:`: edit the selected row's name when it may be edited.
    void rename();
    bool canEditThisRow() const;
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject* sender) override;
    bool validateMenuItem(const platform::ui::MenuItemInfo& item) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    platform::ui::Responder* delegate_ = nullptr;
};
