/*
 * Implements a splitter whose first and last panes have least extents, with its own divider
 * drawing and dragging, plus the saving and restoring of pane sizes. A drag goes from the handle
 * to setDividerPosition, which limits the position and calls moveSplitter. Resizes, added or
 * removed children and new gap values go through enforceGaps instead, which adjusts the pane
 * sizes. In both paths a gap of 0 means no limit, and maxGap belongs to the last pane. The free
 * functions work on any QSplitter and store the frames of its first two panes as text.
 */
#include "Widgets/SaneSplitView.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <vector>

#include "foundation/UserDefaults.h"
#include "ui/ImageCatalog.h"

// The divider: draws the split view's image and moves within the split view's limits.
class SaneSplitHandle final : public QSplitterHandle {
public:
    SaneSplitHandle(Qt::Orientation orientation, SaneSplitView* split)
        : QSplitterHandle(orientation, split), split_(split) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A thickness of exactly 1 is drawn as a plain line; otherwise the image is stretched over
        // the handle.
        if (split_->dividerThickness() == 1.0) {
            painter.fillRect(rect(), QColor(Qt::lightGray));
            return;
        }
        const QPixmap& image = split_->dividerImage();
        if (image.isNull()) return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawPixmap(QRectF(rect()), image, QRectF(image.rect()));
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QSplitterHandle::mousePressEvent(event);
        // Keeps where in the handle the press fell, so the divider does not jump: grabbed 3 points
        // in, a cursor at 203 puts the divider at 200.
        pressOffset_ = pick(event->position().toPoint());
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return QSplitterHandle::mouseMoveEvent(event);
        // Mapped from the global position, because the handle itself moves during the drag.
        const QPoint inSplit = split_->mapFromGlobal(event->globalPosition().toPoint());
        split_->setDividerPosition(pick(inSplit) - pressOffset_);
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    int pick(const QPoint& p) const { return orientation() == Qt::Horizontal ? p.x() : p.y(); }

    SaneSplitView* split_;
    int pressOffset_ = 0;
};

SaneSplitView::SaneSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    auto& images = platform::ui::ImageCatalog::shared();
    horizSplitterImg_ = images.imageNamed("middle_drag_bar_small", "png", devicePixelRatioF());
    vertSplitterImg_ = images.imageNamed("middle_drag_bar_vert_small", "png", devicePixelRatioF());
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    // Comes after the images are loaded, since the thickness may be read from them.
    setHandleWidth(static_cast<int>(std::lround(dividerThickness())));
}

void SaneSplitView::setMinGap(int gap) {
    minGap_ = std::max(gap, 0);
    enforceGaps();
}

void SaneSplitView::setMaxGap(int gap) {
    maxGap_ = std::max(gap, 0);
    enforceGaps();
}

void SaneSplitView::setOverriddenDividerThickness(double thickness) {
    overriddenDividerThickness_ = thickness;
    setHandleWidth(static_cast<int>(std::lround(dividerThickness())));
}

double SaneSplitView::dividerThickness() const {
    // The value -1 means no override; the image then decides, or 6 when there is none.
    if (overriddenDividerThickness_ != -1.0) return overriddenDividerThickness_;
    // A vertical split (panes side by side) is Qt's horizontal orientation.
    const QPixmap& image = dividerImage();
    if (image.isNull()) return 6.0;
    const QSizeF size = image.deviceIndependentSize();
    return orientation() == Qt::Horizontal ? size.width() : size.height();
}

const QPixmap& SaneSplitView::dividerImage() const {
    return orientation() == Qt::Horizontal ? vertSplitterImg_ : horizSplitterImg_;
}

int SaneSplitView::extent() const {
    return orientation() == Qt::Horizontal ? width() : height();
}

int SaneSplitView::constrainedDividerPosition(int proposed) const {
    // The last pane's limit is applied second and wins a conflict. With extent 300, minGap 100 and
    // maxGap 80, a proposed 50 becomes 100 and 290 becomes 220; with extent 150, a proposed 50
    // ends at 70.
    int position = std::max(minGap_, proposed);
    if (maxGap_ != 0) position = std::min(extent() - maxGap_, position);
    return position;
}

void SaneSplitView::setDividerPosition(int position) {
    if (count() < 2) return;
    // Handle 1 is the divider between the first two panes; QSplitter keeps handle 0 hidden.
    moveSplitter(constrainedDividerPosition(position), 1);
}

int SaneSplitView::dividerPosition() const {
    if (count() < 2) return 0;
    return orientation() == Qt::Horizontal ? handle(1)->x() : handle(1)->y();
}

QSplitterHandle* SaneSplitView::createHandle() {
    return new SaneSplitHandle(orientation(), this);  // owned by the split view
}

void SaneSplitView::resizeEvent(QResizeEvent* event) {
    // The base class lays out the panes first, so that enforceGaps reads the new sizes.
    QSplitter::resizeEvent(event);
    enforceGaps();
}

void SaneSplitView::childEvent(QChildEvent* event) {
    // Runs first so that the pane count already reflects the change.
    QSplitter::childEvent(event);
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) enforceGaps();
}

void SaneSplitView::enforceGaps() {
    if (count() < 2) return;
    auto panes = sizes();
    const int total = std::accumulate(panes.begin(), panes.end(), 0);
    if (total <= 0) return;
    // The first pane is raised to minGap, then the last to maxGap; the panes between give way.
    const auto give = [&](int needed, int from, int to) {
        // Takes space pane by pane, starting at `from` and stopping before `to`, and never more
        // than a pane has.
        for (int i = from; needed > 0 && i != to; i += from < to ? 1 : -1) {
            const int taken = std::min(needed, panes[i]);
            panes[i] -= taken;
            needed -= taken;
        }
    };
    const int last = static_cast<int>(panes.size()) - 1;
    // With panes of 50, 200 and 100, minGap 80 and maxGap 120, the first pane takes 30 from the
    // last, giving 80, 200 and 70. The last then takes 50 from the middle, giving 80, 150 and 120.
    if (minGap_ != 0 && panes[0] < minGap_) {
        const int needed = minGap_ - panes[0];
        panes[0] = minGap_;
        give(needed, last, 0);
    }
    if (maxGap_ != 0 && panes[last] < maxGap_) {
        const int needed = maxGap_ - panes[last];
        panes[last] = maxGap_;
        // The first pane is asked last, so it gives way only once the panes between are used up.
        give(needed, last - 1, -1);
    }
    if (panes != sizes()) setSizes(panes);
}

std::string splitFramesText(const QRectF& first, const QRectF& second) {
    // "%f" of the C locale whatever the process's locale: six decimals, a point.
    std::string text;
    const double numbers[] = {first.x(),  first.y(),  first.width(),  first.height(),
                              second.x(), second.y(), second.width(), second.height()};
    for (const double number : numbers) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 6);
        if (!text.empty()) text += ' ';
        text.append(buffer, result.ptr);
    }
    return text;
}

// Fills both rectangles only after all eight numbers parse, so a failure, empty text included,
// leaves the caller's values alone. Text after the eighth number is ignored.
bool readSplitFramesText(const std::string& text, QRectF& first, QRectF& second) {
    double numbers[8];
    const char* position = text.data();
    const char* end = text.data() + text.size();
    for (double& number : numbers) {
        while (position < end && *position == ' ') ++position;
        const auto result = std::from_chars(position, end, number);
        // from_chars also accepts infinities and NaN, hence the finite test.
        if (result.ec != std::errc() || !std::isfinite(number)) return false;
        position = result.ptr;
    }
    first = QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
    second = QRectF(numbers[4], numbers[5], numbers[6], numbers[7]);
    return true;
}

void saveDefault(const QSplitter& split, const std::string& key, platform::UserDefaults& defaults) {
    if (split.count() < 2) return;
    // Panes beyond the second are not stored.
    defaults.setObject(splitFramesText(QRectF(split.widget(0)->geometry()), QRectF(split.widget(1)->geometry())), key);
}

bool restoreDefault(QSplitter& split, const std::string& key, const platform::UserDefaults& defaults) {
    QRectF first, second;
    if (split.count() < 2 || !readSplitFramesText(defaults.stringForKey(key), first, second)) return false;
    const bool across = split.orientation() == Qt::Horizontal;
    // Starting from the present sizes keeps the entries of panes beyond the second.
    auto panes = split.sizes();
    // Only the extent along the splitter's direction counts; it is rounded, and a negative one
    // becomes 0.
    panes[0] = std::max(0, static_cast<int>(std::lround(across ? first.width() : first.height())));
    panes[1] = std::max(0, static_cast<int>(std::lround(across ? second.width() : second.height())));
    // The split view adjusts the panes to its own size and limits.
    split.setSizes(panes);
    return true;
}
