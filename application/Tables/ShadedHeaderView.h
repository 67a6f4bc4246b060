#pragma once
// The shaded look of table and outline headers (`ShadedTableHeader`, `applyShadedHeaders`): a
// grey gradient from white level 0.75 at the top to 0.90 at the bottom, a blue one for the sorted
// column, dark grey lines along the top and bottom, a light grey separator between columns, and
// the title in black over a light copy half a point to the left and below; the sorted column
// shows the sort indicator.
//
// Threads: the main thread only.

#include <QHeaderView>

class QAbstractItemView;

class ShadedHeaderView final : public QHeaderView {
public:
    explicit ShadedHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);

    // `xPositionForText:textSize:`: where a title of `textWidth` starts in a section of `width`.
    static int xPositionForText(int width, int textWidth, Qt::Alignment alignment);
    // `isThisSorted:ascending:`.
    bool isSectionSorted(int logicalIndex, bool* ascending = nullptr) const;

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// Gives every header of the view the shaded look.
void applyShadedHeaders(QAbstractItemView* view);
