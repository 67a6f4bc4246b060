#pragma once
// A view for editing one rectangle with the mouse: everything outside it is darkened, it has a
// moving dashed outline, four square corner handles and, optionally, a faint fill of its inner
// areas. Dragging inside moves it within the view; dragging a corner resizes it, never below
// three handles in either direction. The cursor shows the crosshair over the handles and the
// open hand over the inside and the edge strips.
//
// The rectangle is kept in the view's own coordinates with the origin at the lower left and y
// growing upwards (Qt's coordinates are turned over at the widget's edge); a subclass replaces
// `croppingRectForView` and `setCroppingRectFromMouseDrag` to keep it in other units.
//
// Threads: the main thread only; the repaint timer runs on its event loop.

#include <QTimer>
#include <QWidget>
#include <array>

#include "Crop/CropGeometry.h"

class NSCropView : public QWidget {
public:
    explicit NSCropView(QWidget* parent = nullptr);
    ~NSCropView() override;

    void setCroppingEnabled(bool enabled);
    bool croppingEnabled() const { return croppingEnabled_; }
    // In this view there is no other unit: the same as in points.
    virtual bool setCroppingRectAndRedrawRectInPixels(const platform::Rect& rect);
    // Refused (false) while the view is not placed in a window.
    bool setCroppingRectAndRedrawRectInPoints(const platform::Rect& rect);
    virtual void setCroppingRectFromMouseDrag(const platform::Rect& rect);
    const platform::Rect& croppingRect() const { return croppingRect_; }
    virtual platform::Rect croppingRectForView() const { return croppingRect_; }
    // The view's frame in its own coordinates (the area a move stays in).
    platform::Rect getFrameSizeInPixels() const;

    virtual int cropLineWidth() const { return 2; }
    virtual bool aliasOnRect() const { return true; }
    virtual float alpha() const { return alpha_; }

    bool drawInsideRect() const { return drawInsideRect_; }
    void setDrawInsideRect(bool flag) { drawInsideRect_ = flag; }
    int handleWidth() const { return handleWidth_; }
    void setHandleWidth(int width) { handleWidth_ = width; }
    int handleHeight() const { return handleHeight_; }
    void setHandleHeight(int height) { handleHeight_ = height; }
    int phase() const { return phase_; }
    int theCorner() const { return theCorner_; }
    const std::array<platform::Rect, crop::kAreaCount>& cornerRects() const { return cornerRects_; }

    void resetTrackingRects();
    // The repaint timer's work (moves the dashes).
    void doRepaint();

    // Between Qt's widget coordinates and the view's lower-left-origin ones.
    QRectF toWidget(const platform::Rect& r) const;
    platform::Point fromWidget(const QPointF& p) const;

protected:
    virtual void repaintTimerFired() {}
    virtual void mouseDraggedFired() {}
    // Draws the shade, outline, inside strips and handles (no painter state is left changed).
    void drawEditor(QPainter& painter);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void mouseDragged(const QPointF& at, float dx, float dy);
    void hoverAt(const QPointF& at);
    void redrawArea(const platform::Rect& area);

    platform::Rect croppingRect_;
    int handleWidth_ = 10;
    int handleHeight_ = 10;
    std::array<platform::Rect, crop::kAreaCount> cornerRects_{};
    bool isMouseDown_ = false;
    bool allowDrag_ = false;
    int theCorner_ = crop::kNothing;
    int hoveredArea_ = -1;
    QTimer repaintTimer_;
    bool croppingEnabled_ = false;
    float alpha_ = 0;
    int phase_ = 0;
    bool drawInsideRect_ = false;
    platform::Rect unionRect_;
    QPointF lastDragPoint_;
};
