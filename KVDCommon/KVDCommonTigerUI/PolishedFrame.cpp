#include "KVDCommonTigerUI/PolishedFrame.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "KVDCommonTigerUI/EtchedText.h"
#include "ui/ImageCatalog.h"

namespace {

QColor grey(double level) {
    QColor color;
    color.setRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level));
    return color;
}

// A rectangle given in the platform's upward coordinates relative to a bar (x, y from the bar's lower left),
// in Qt's coordinates.
QRectF barRect(const QRectF& bar, double x, double y, double w, double h) {
    return QRectF(bar.left() + x, bar.top() + bar.height() - y - h, std::max(w, 0.0), std::max(h, 0.0));
}

// The least window size the frame's own resizing allows.
constexpr int kMinimumSide = 80;

}  // namespace

PolishedFrame::PolishedFrame(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(false);
}

QColor PolishedFrame::backgroundColor() {
    return grey(224 / 255.0);
}
QColor PolishedFrame::gradientStartColor() {
    return grey(197 / 255.0);
}
QColor PolishedFrame::gradientEndColor() {
    return grey(150 / 255.0);
}
QColor PolishedFrame::gradient2StartColor() {
    return grey(179 / 255.0);
}
QColor PolishedFrame::gradient2EndColor() {
    return grey(139 / 255.0);
}
QColor PolishedFrame::edgeColor() {
    return grey(226 / 255.0);
}
QColor PolishedFrame::bottomEdgeColor() {
    return grey(0.4);
}
QColor PolishedFrame::topWindowEdgeColor() {
    return grey(222 / 255.0);
}
QColor PolishedFrame::bottomWindowEdgeColor() {
    return grey(65 / 255.0);
}

QColor PolishedFrame::titleColor() const {
    QColor color(Qt::black);
    color.setAlphaF(window()->isActiveWindow() ? 0.9f : 0.5f);
    return color;
}

double PolishedFrame::titleBarHeight() const {
    return mHasTitleBar ? mTitleBarHeight + toolbarHeight_ : 0.0;
}

void PolishedFrame::setTitleBarHeight(double height) {
    mTitleBarHeight = height;
    update();
}

double PolishedFrame::bottomBarHeight() const {
    return mHasBottomBar ? mBottomBarHeight : 0.0;
}

void PolishedFrame::setBottomBarHeight(double height) {
    mBottomBarHeight = height;
    update();
}

void PolishedFrame::setMidBarHeight(double height, double originY) {
    mMidBarHeight = height;
    mMidBarOriginY = originY;
    update();
}

void PolishedFrame::setToolbarHeight(double height) {
    toolbarHeight_ = std::max(height, 0.0);
    update();
}

QRectF PolishedFrame::contentRectForFrameRect(const QRectF& frame) {
    return QRectF(frame.x(), frame.y() + kContentTopInset, frame.width(), frame.height() - kContentTopInset);
}

QRectF PolishedFrame::frameRectForContentRect(const QRectF& content) {
    return QRectF(content.x(), content.y() - kContentTopInset, content.width(), content.height() + kContentTopInset);
}

QPainterPath PolishedFrame::clippingPathForFrame(const QRectF& f) const {
    const double r = cornerRadius;
    const double left = f.left(), right = f.right(), top = f.top(), bottom = f.bottom();
    QPainterPath path;
    path.moveTo(f.center().x(), top);
    // Top corners are round only with a title bar; the bottom ones always.
    if (mHasTitleBar) {
        path.arcTo(right - 2 * r, top, 2 * r, 2 * r, 90, -90);
    } else {
        path.lineTo(right, top);
    }
    path.arcTo(right - 2 * r, bottom - 2 * r, 2 * r, 2 * r, 0, -90);
    path.arcTo(left, bottom - 2 * r, 2 * r, 2 * r, 270, -90);
    if (mHasTitleBar) {
        path.arcTo(left, top, 2 * r, 2 * r, 180, -90);
    } else {
        path.lineTo(left, top);
    }
    path.closeSubpath();
    return path;
}

QRectF PolishedFrame::alignRectToPixelBoundary(const QRectF& rect) const {
    // The frame fills its window, so its coordinates are the window's.
    const double ratio = devicePixelRatioF();
    const auto down = [ratio](double v) { return std::floor(v * ratio) / ratio; };
    return QRectF(down(rect.x()), down(rect.y()), down(rect.width()), down(rect.height()));
}

QRect PolishedFrame::growBoxRect() const {
    return QRect(width() - 15, height() - 15, 15, 15);
}

QLinearGradient PolishedFrame::verticalGradient(const QRectF& rect, const QColor& top, const QColor& bottom) const {
    // At -90 and 270 degrees the first colour lies along the top edge.
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

void PolishedFrame::drawImage(QPainter& painter, const char* name, QPointF topLeft) {
    const auto image = platform::ui::ImageCatalog::shared().imageNamed(name, devicePixelRatioF());
    if (!image.isNull()) painter.drawPixmap(topLeft, image);
}

void PolishedFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = alignRectToPixelBoundary(QRectF(rect()));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipPath(clippingPathForFrame(bounds));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(bounds, backgroundColor());

    const double titleHeight = titleBarHeight();
    const QRectF title(bounds.x(), bounds.y(), bounds.width(), titleHeight);
    const QRectF bottom = barRect(bounds, 0, 0, bounds.width(), bottomBarHeight());
    const QRectF middle = barRect(bounds, 0, mMidBarOriginY, bounds.width(), mMidBarHeight);
    if (mHasBottomBar) drawBottomBar(painter, alignRectToPixelBoundary(bottom));
    drawMidBar(painter, alignRectToPixelBoundary(middle));
    if (mHasTitleBar) drawTitleBar(painter, alignRectToPixelBoundary(title));
    drawGrowBox(painter);
}

void PolishedFrame::drawTitleBar(QPainter& painter, const QRectF& bar) {
    const double w = bar.width(), h = bar.height();
    if (w <= 0 || h <= 0) return;
    painter.fillRect(bar, topWindowEdgeColor());
    painter.fillRect(barRect(bar, 0, 0, w, h - 1), bottomEdgeColor());
    const QRectF outer = barRect(bar, 0, 1, w, h - 2);
    painter.fillRect(outer, verticalGradient(outer, gradient2StartColor(), gradient2EndColor()));
    const QRectF inner = barRect(bar, 1, 1, w - 2, h - 2);
    painter.fillRect(inner, verticalGradient(inner, gradientStartColor(), gradientEndColor()));

    const QSize topLeft = platform::ui::ImageCatalog::shared().naturalSize("PolishedWindowCornerTL");
    const QSize topRight = platform::ui::ImageCatalog::shared().naturalSize("PolishedWindowCornerTR");
    // The right image's lower edge is placed by the left image's height.
    drawImage(painter, "PolishedWindowCornerTL", bar.topLeft());
    drawImage(painter, "PolishedWindowCornerTR",
              QPointF(bar.left() + w - topRight.width(), bar.top() + topLeft.height() - topRight.height()));

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(13);
    drawEtchedText(painter, QRectF(bar.x(), bar.y(), w, std::min(h, mTitleBarHeight)), window()->windowTitle(), font,
                   titleColor(), Qt::white);
}

void PolishedFrame::drawMidBar(QPainter& painter, const QRectF& bar) {
    const double w = bar.width(), h = bar.height();
    if (w <= 0 || h <= 0) return;
    painter.fillRect(bar, bottomWindowEdgeColor());
    painter.fillRect(barRect(bar, 0, 1, w, h - 1), bottomEdgeColor());
    painter.fillRect(barRect(bar, 0, 2, w, h - 3), edgeColor());
    const QRectF outer = barRect(bar, 0, 1, w, h - 3);
    painter.fillRect(outer, verticalGradient(outer, gradient2StartColor(), gradient2EndColor()));
    const QRectF inner = barRect(bar, 1, 1, w - 2, h - 3);
    painter.fillRect(inner, verticalGradient(inner, gradientStartColor(), gradientEndColor()));
}

void PolishedFrame::drawBottomBar(QPainter& painter, const QRectF& bar) {
    const double w = bar.width(), h = bar.height();
    if (w <= 0 || h <= 0) return;
    painter.fillRect(bar, verticalGradient(bar, gradient2StartColor(), gradient2EndColor()));
    const QRectF edge = barRect(bar, 0, h - 2, w, 2);
    painter.fillRect(edge, verticalGradient(edge, bottomWindowEdgeColor(), edgeColor()));
    const QRectF main = barRect(bar, 1, 0, w - 2, h);
    const double H = bottomBarHeight();
    QLinearGradient gradient(main.topLeft(), main.bottomLeft());
    gradient.setColorAt(0, bottomWindowEdgeColor());
    gradient.setColorAt(std::clamp(1 / H, 0.0, 1.0), edgeColor());
    gradient.setColorAt(std::clamp(3 / H, 0.0, 1.0), gradientStartColor());
    gradient.setColorAt(std::clamp((H - 2) / H, 0.0, 1.0), gradientEndColor());
    gradient.setColorAt(1, bottomWindowEdgeColor());
    painter.fillRect(main, gradient);

    const QSize bottomLeft = platform::ui::ImageCatalog::shared().naturalSize("PolishedWindowCornerBL");
    const QSize bottomRight = platform::ui::ImageCatalog::shared().naturalSize("PolishedWindowCornerBR");
    drawImage(painter, "PolishedWindowCornerBL", QPointF(bar.left(), bar.top() + h - bottomLeft.height()));
    drawImage(painter, "PolishedWindowCornerBR",
              QPointF(bar.left() + w - bottomRight.width(), bar.top() + h - bottomRight.height()));
}

void PolishedFrame::drawGrowBox(QPainter& painter) {
    // The image sits 3 points right of and 2 points above the grow box's lower left corner.
    const QRect box = growBoxRect();
    const QSize size = platform::ui::ImageCatalog::shared().naturalSize("PolishedWindowResizeControl");
    drawImage(painter, "PolishedWindowResizeControl", QPointF(box.left() + 3, box.bottom() + 1 - 2 - size.height()));
}

void PolishedFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    QWindow* handle = window()->windowHandle();
    const bool resize = growBoxRect().contains(event->position().toPoint());
    const bool taken =
        handle && (resize ? handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge) : handle->startSystemMove());
    if (taken) {
        drag_ = Drag::None;
    } else {
        drag_ = resize ? Drag::Resize : Drag::Move;
        pressGlobal_ = event->globalPosition();
        pressGeometry_ = window()->geometry();
    }
    event->accept();
}

void PolishedFrame::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::None) return QWidget::mouseMoveEvent(event);
    const QPoint delta = (event->globalPosition() - pressGlobal_).toPoint();
    if (drag_ == Drag::Move) {
        window()->move(pressGeometry_.topLeft() + delta);
    } else {
        const QSize least = window()->minimumSize().expandedTo(QSize(kMinimumSide, kMinimumSide));
        window()->resize(
            QSize(pressGeometry_.width() + delta.x(), pressGeometry_.height() + delta.y()).expandedTo(least));
    }
    event->accept();
}

void PolishedFrame::mouseReleaseEvent(QMouseEvent* event) {
    drag_ = Drag::None;
    QWidget::mouseReleaseEvent(event);
}
