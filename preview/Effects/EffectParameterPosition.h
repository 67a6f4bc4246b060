#pragma once
// The position and rectangle editors of vector inputs. The view shows the vector's point (and
// for rectangles its second point Z, W) in a 300 x 300 reference square scaled to the view,
// y growing upwards as in the stored value; dragging a knob moves it, pinned to the square.
// The rectangle view moves its second point only while the pointer was last over that knob.
//
// Threads: the main thread only.

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "Effects/EffectParameter.h"
#include "imaging/CIVector.h"

class PositionEditorView : public QWidget {
public:
    static constexpr int crossHairHalfWidth = 3;
    static constexpr float kReferenceSize = 300;

    explicit PositionEditorView(QWidget* parent = nullptr);

    platform::Value value() const;
    // Only a CIVector is taken.
    void setValue(const platform::Value& value);
    const std::shared_ptr<const platform::imaging::CIVector>& vectorValue() const { return vector_; }
    void setVectorValue(std::shared_ptr<const platform::imaging::CIVector> vector);
    const std::string& type() const { return type_; }
    void setType(std::string type) { type_ = std::move(type); }
    // Called with the new vector after a drag moved a knob.
    void setValueChanged(std::function<void(const platform::Value&)> changed) { changed_ = std::move(changed); }

    // Reference coordinates (already pinned and truncated).
    virtual void setNewPoint(int x, int y);
    QPointF currentOrigin() const;  // the first point in widget coordinates
    static QRectF getRectCenteredAcount(const QPointF& point, double inset);
    int ptToMove() const { return ptToMove_; }
    bool isMouseDown() const { return mouseDown_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void drawKnobAt(QPainter& painter, const QPointF& point) const;
    QPointF toWidget(float x, float y) const;
    // The knob under a widget point: 0, 1 or -1.
    virtual int knobAt(const QPointF& point) const;
    void updateCursor();
    float component(int index) const;

    int ptToMove_ = -1;

private:
    void dragTo(const QPointF& point);

    std::shared_ptr<const platform::imaging::CIVector> vector_;
    std::string type_;
    bool mouseDown_ = false;
    std::function<void(const platform::Value&)> changed_;
};

class RectangleVectorView : public PositionEditorView {
public:
    using PositionEditorView::PositionEditorView;
    QPointF currentOtherOrigin() const;
    void setNewPoint(int x, int y) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    int knobAt(const QPointF& point) const override;
};

class EffectParameterPosition : public EffectParameter {
public:
    using EffectParameter::EffectParameter;
    PositionEditorView* positionEditorView() const;
    void refresh() override;

protected:
    bool loadNib(const std::string& nib) override;
    void awakeFromNib() override;
};
