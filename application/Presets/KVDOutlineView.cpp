/*
 * Answers one edit command itself, "rename:", and hands the others to the delegate while one is
 * set. Menu commands pass through respondsToAction, validateMenuItem and performAction, while
 * keyPressEvent turns a plain Delete or Backspace into the delegate's "cut:". Renaming uses Qt's
 * in-place editor, whose end closeEditor handles.
 */
#include "Presets/KVDOutlineView.h"

#include <QKeyEvent>

KVDOutlineView::KVDOutlineView(QWidget* parent) : QTreeView(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setUniformRowHeights(true);
    setAnimated(false);
    setFrameShape(QFrame::NoFrame);
}

bool KVDOutlineView::canEditThisRow() const {
    const QModelIndex current = currentIndex();
    // The validity test must come first: without a model the current index is invalid, and model()
    // and selectionModel() are null. The selection test is needed because Ctrl-click can deselect
    // a row that stays current.
    return current.isValid() && selectionModel()->isSelected(current) && (model()->flags(current) & Qt::ItemIsEditable);
}

void KVDOutlineView::rename() {
    if (!canEditThisRow()) return;
    edit(currentIndex().siblingAtColumn(0));
}

bool KVDOutlineView::respondsToAction(std::string_view action) const {
    if (action == "rename:") return true;
    return delegate_ && delegate_->respondsToAction(action);
}

void KVDOutlineView::performAction(std::string_view action, QObject* sender) {
    if (action == "rename:") {
        rename();
        return;
    }
    if (delegate_ && delegate_->respondsToAction(action)) delegate_->performAction(action, sender);
}

bool KVDOutlineView::validateMenuItem(const platform::ui::MenuItemInfo& item) {
    // A renameable row is not enough: the delegate is still asked and can disable the item too.
    if (item.action == "rename:" && !canEditThisRow()) return false;
    return delegate_ ? delegate_->validateMenuItem(item) : true;
}

void KVDOutlineView::keyPressEvent(QKeyEvent* event) {
    const bool deleteKey = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (deleteKey && state() != QAbstractItemView::EditingState && event->modifiers() == Qt::NoModifier && delegate_ &&
        delegate_->respondsToAction("cut:")) {
        delegate_->performAction("cut:", this);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void KVDOutlineView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Return (and Tab) end the edit without opening the next row.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::SubmitModelCache;
    QTreeView::closeEditor(editor, hint);
    setFocus(Qt::OtherFocusReason);
}
