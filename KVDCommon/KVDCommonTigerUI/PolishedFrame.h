#pragma once
// The custom window frame: a grey title bar with etched title text, an optional middle bar, a
// bottom bar, rounded corners and a resize control, drawn from gradients and the five images
// "PolishedWindowCornerTL", "...TR", "...BL", "...BR" and "PolishedWindowResizeControl". It is
// the whole area of a PolishedWindow; the content widget lies above it, 25 points below the top.
//
// Moving and resizing: a press on the frame's background (title bar, bars, any part the content
// does not take) moves the window and a press on the resize control resizes it, through the
// window manager's move and resize requests; where no window manager answers them the frame
// moves or resizes its window itself while the button is down.
//
// The frame's geometry is stated with its origin at the lower left; the drawing converts each rectangle to
// Qt's top-left coordinates once, in `barRect`. Threads: the main thread only.

#include <QColor>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QWidget>

class PolishedFrame : public QWidget {
public:
    explicit PolishedFrame(QWidget* window);

    static QColor backgroundColor();
    static QColor gradientStartColor();
    static QColor gradientEndColor();
    static QColor gradient2StartColor();
    static QColor gradient2EndColor();
    static QColor edgeColor();
    static QColor bottomEdgeColor();
    static QColor topWindowEdgeColor();
    static QColor bottomWindowEdgeColor();
    QColor titleColor() const;
    static constexpr double cornerRadius = 5.0;
    // The content rectangle always leaves this much at the top, whatever the bars.
    static constexpr double kContentTopInset = 25.0;

    double titleBarHeight() const;
    void setTitleBarHeight(double height);
    double bottomBarHeight() const;
    void setBottomBarHeight(double height);
    double midBarHeight() const { return mMidBarHeight; }
    double midBarOriginY() const { return mMidBarOriginY; }
    void setMidBarHeight(double height, double originY);
    bool hasTitleBar() const { return mHasTitleBar; }
    void setHasTitleBar(bool flag) { mHasTitleBar = flag; }
    bool hasBottomBar() const { return mHasBottomBar; }
    void setHasBottomBar(bool flag) { mHasBottomBar = flag; }
    // The height of a toolbar shown under the title bar (none: 0); it adds to titleBarHeight.
    void setToolbarHeight(double height);

    static QRectF contentRectForFrameRect(const QRectF& frame);
    static QRectF frameRectForContentRect(const QRectF& content);
    QPainterPath clippingPathForFrame(const QRectF& frame) const;
    // Floors the rectangle onto whole device pixels of the window (it is in window coordinates).
    QRectF alignRectToPixelBoundary(const QRectF& rect) const;
    // The resize control's area, bottom right.
    QRect growBoxRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { None, Move, Resize };
    void drawTitleBar(QPainter& painter, const QRectF& bar);
    void drawMidBar(QPainter& painter, const QRectF& bar);
    void drawBottomBar(QPainter& painter, const QRectF& bar);
    void drawGrowBox(QPainter& painter);
    void drawImage(QPainter& painter, const char* name, QPointF topLeft);
    QLinearGradient verticalGradient(const QRectF& rect, const QColor& top, const QColor& bottom) const;

    double mTitleBarHeight = 25.0;
    double mBottomBarHeight = 35.0;
    double mMidBarHeight = 0.0;
    double mMidBarOriginY = 0.0;
    bool mHasTitleBar = true;
    bool mHasBottomBar = true;
    double toolbarHeight_ = 0.0;

    // A move or resize the frame does itself because no window manager took it.
    Drag drag_ = Drag::None;
    QPointF pressGlobal_;
    QRect pressGeometry_;
};
