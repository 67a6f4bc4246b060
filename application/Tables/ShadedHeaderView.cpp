/*
 * Draws header sections by hand without the base class's painting, leaving just the sort arrow to
 * the platform style. applyShadedHeaders installs the header on a table or tree; Qt then asks
 * sizeHint for the height and calls paintSection for the sections to be drawn, which uses
 * isSectionSorted to choose the colours and xPositionForText to place the title.
 */
#include "Tables/ShadedHeaderView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTreeView>

namespace {

// Rounds to the nearest step: 0.75 gives 191.25 and so 191. Levels run from 0 to 1; nothing is
// clamped.
QColor grey(double level) {
    const int v = static_cast<int>(level * 255.0 + 0.5);
    return QColor(v, v, v);
}

}  // namespace

ShadedHeaderView::ShadedHeaderView(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// For a width of 100 and a title of 40, right alignment gives 60 and centred gives 30; otherwise
// the result is a fixed margin of 5, whatever the widths.
int ShadedHeaderView::xPositionForText(int width, int textWidth, Qt::Alignment alignment) {
    if (alignment & Qt::AlignRight) return width - textWidth;
    if (alignment & Qt::AlignHCenter) return static_cast<int>((width - textWidth) * 0.5);
    return 5;
}

bool ShadedHeaderView::isSectionSorted(int logicalIndex, bool* ascending) const {
    if (!isSortIndicatorShown() || sortIndicatorSection() != logicalIndex) return false;
    if (ascending) *ascending = sortIndicatorOrder() == Qt::AscendingOrder;
    return true;
}

QSize ShadedHeaderView::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    // Leaves room around the title: a font 16 high asks for at least 22, that is 3 above and 3
    // below.
    size.setHeight(std::max(size.height(), fontMetrics().height() + 6));
    return size;
}

void ShadedHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    painter->save();
    bool ascending = true;
    const bool sorted = isSectionSorted(logicalIndex, &ascending);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    if (sorted) {
        gradient.setColorAt(0, QColor(125, 147, 178));
        gradient.setColorAt(1, QColor(194, 207, 221));
    } else {
        gradient.setColorAt(0, grey(0.75));
        gradient.setColorAt(1, grey(0.90));
    }
    painter->fillRect(rect, gradient);
    painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), Qt::darkGray);
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), Qt::darkGray);
    // Compares the visual place, not the logical index, because columns can be moved; the last one
    // shown gets no separator.
    if (visualIndex(logicalIndex) < count() - 1)
        painter->fillRect(QRect(rect.right(), rect.top() + 1, 1, rect.height() - 2), Qt::lightGray);

    QString title = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
    if (title.isEmpty()) title = QStringLiteral(" ");
    const QFontMetrics metrics(font());
    const int indicator = sorted ? 16 : 0;
    // Keeps 10 for margins plus 16 for the arrow: a sorted section 100 wide leaves 74, so a
    // left-aligned title from 5 ends by 79, before the arrow's box at 81. max keeps a narrow
    // section from giving a negative width.
    const QString shown = metrics.elidedText(title, Qt::ElideRight, std::max(0, rect.width() - 10 - indicator));
    const int textWidth = metrics.horizontalAdvance(shown);
    const Qt::Alignment alignment = defaultAlignment();
    const int x = rect.left() + xPositionForText(rect.width() - indicator, textWidth, alignment);
    const int y = rect.top() + (rect.height() - metrics.height()) / 2;
    const QRect textRect(x, y, textWidth + 1, metrics.height());
    QColor light = grey(0.85);
    light.setAlphaF(0.8);
    painter->setFont(font());
    painter->setPen(light);
    painter->drawText(textRect.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter->setPen(Qt::black);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);

    if (sorted) {
        QStyleOptionHeader option;
        // initFrom sets the rectangle to the whole widget's, so the arrow's own box is set after
        // it.
        option.initFrom(this);
        option.rect = QRect(rect.right() - indicator - 2, rect.top(), indicator, rect.height());
        option.sortIndicator = ascending ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown;
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &option, painter, this);
    }
    painter->restore();
}

void applyShadedHeaders(QAbstractItemView* view) {
    if (auto* table = qobject_cast<QTableView*>(view)) {
        auto* header = new ShadedHeaderView(Qt::Horizontal, table);  // owned by the table
        // Read before setHorizontalHeader, which deletes the table's old header. Signals connected
        // to the old one do not carry over.
        header->setStretchLastSection(table->horizontalHeader()->stretchLastSection());
        header->setSectionsClickable(true);
        table->setHorizontalHeader(header);
    } else if (auto* tree = qobject_cast<QTreeView*>(view)) {
        auto* header = new ShadedHeaderView(Qt::Horizontal, tree);  // owned by the tree
        header->setStretchLastSection(true);
        tree->setHeader(header);
    }
}
