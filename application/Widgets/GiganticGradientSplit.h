#pragma once
// Gradient strips for panels and tables. `GiganticGradientSplit` fills its bounds with a
// vertical gradient (optionally inside a one-point border of `bottomWindowEdgeColor`), built
// for its height and drawn through an off-screen layer at the device pixel ratio, rebuilt when
// the size, the ratio or a colour changes. `GradientWithImage` adds a faint picture, centred.
//
// Threads: the main thread only.

#include <QColor>
#include <QGradientStops>
#include <QPixmap>
#include <QString>
#include <QWidget>

class GiganticGradientSplit : public QWidget {
public:
    explicit GiganticGradientSplit(QWidget* parent = nullptr);

    void coloriseForPanel();
    void coloriseForTableView();

    const QColor& bottomWindowEdgeColor() const { return bottomWindowEdgeColor_; }
    void setBottomWindowEdgeColor(const QColor& color);
    const QColor& edgeColor() const { return edgeColor_; }
    void setEdgeColor(const QColor& color);
    const QColor& startColor() const { return startColor_; }
    void setStartColor(const QColor& color);
    const QColor& endColor() const { return endColor_; }
    void setEndColor(const QColor& color);
    bool drawBottomEdge() const { return drawBottomEdge_; }
    void setDrawBottomEdge(bool flag);
    bool drawBorder() const { return drawBorder_; }
    void setDrawBorder(bool flag);

    // The main gradient's stops for a rectangle `height` points high (position 0 at the top).
    QGradientStops shadings(double height) const;
    void resetShadings();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the gradient into `painter` over `bounds`.
    void drawGradientInto(QPainter& painter, const QRectF& bounds) const;

private:
    void redrawLayer();

    QColor bottomWindowEdgeColor_;
    QColor edgeColor_;
    QColor startColor_;
    QColor endColor_;
    bool drawBottomEdge_ = false;
    bool drawBorder_ = false;
    QPixmap layer_;  // the drawn gradient, for the size and ratio it was made for
};

class GradientWithImage : public GiganticGradientSplit {
public:
    using GiganticGradientSplit::GiganticGradientSplit;
    const QString& pdfImageName() const { return pdfImageName_; }
    void setPdfImageName(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString pdfImageName_;
};
