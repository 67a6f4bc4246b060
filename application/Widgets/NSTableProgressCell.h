#pragma once
// The progress bar of a table row: a grey bar with its done part in blue, for the cell whose
// value is a percentage from 0 to 100. As a delegate it draws the model's value of its column;
// `drawProgress` is the drawing itself, for any painter. A value of 0 or one that is not a
// number draws nothing, and a cell too narrow or too low for the bar's margins draws nothing
// either (never a rectangle of negative size). Cells are not editable.
//
// Threads: the main thread only.

#include <QLinearGradient>
#include <QStyledItemDelegate>

class NSTableProgressCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // `cell` in `view`'s coordinates; the bar's margins are whole points in window coordinates.
    static void drawProgress(QPainter& painter, const QRectF& cell, const QVariant& value, const QWidget* view);
    // The bar's rectangle for a cell, empty when the cell is too small.
    static QRectF barRect(const QRectF& cell, const QWidget* view);
    static QLinearGradient blueAquaGradient(const QRectF& bar);
    static QLinearGradient normalButtonGradient(const QRectF& bar);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }
};
