#pragma once
// Drag handles inside panes. `HorizSplitView` resizes the second pane of the SaneSplitView two
// levels up while its grip (`grabControl`) is dragged, within that split view's limits read in
// the split view's own sense: the first pane keeps at least `minGap`, the dragged (last) pane at
// least `maxGap`. `TarvSourceView` is a corner grip, 17 by 23 at the right end of its bottom
// edge, that resizes its superview's width and its grand-superview's height, never below 80.
// Threads: the main thread only.

#include <QPointF>
#include <QRect>
#include <QWidget>

class SaneSplitView;

class HorizSplitView : public QWidget {
public:
    explicit HorizSplitView(QWidget* parent = nullptr);
    QWidget* grabControl() const { return grabControl_; }
    void setGrabControl(QWidget* control);

    static SaneSplitView* findSuperSplitView(const QWidget* view);
    // `grabControl` when the point (in this view's coordinates) lies on it, else null.
    QWidget* findViewUserClickedOn(const QPointF& point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* grabControl_ = nullptr;
    SaneSplitView* tracking_ = nullptr;
    double pressY_ = 0;
    int pressHeight_ = 0;
};

class TarvSourceView : public QWidget {
public:
    explicit TarvSourceView(QWidget* parent = nullptr);
    QRect gripRect() const;
    static constexpr int kLeastExtent = 80;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool tracking_ = false;
    QPointF pressGlobal_;
    QSize pressSuperSize_;
    QSize pressGrandSize_;
};
