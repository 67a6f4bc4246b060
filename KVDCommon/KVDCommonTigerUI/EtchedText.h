#pragma once
// A text field whose text is drawn with a one-pixel shadow below it (white unless set), the
// etched look of the custom window frame's title. `drawEtchedText` is the cell's drawing, used
// by the frame for its title too.
//
// Threads: the main thread only.

#include <QColor>
#include <QLabel>

class QPainter;

// Draws `text` centred in `rect`: first in `shadowColor` one pixel lower, then in `color`.
void drawEtchedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
                    const QColor& shadowColor, Qt::Alignment alignment = Qt::AlignCenter);

class EtchedText : public QLabel {
public:
    explicit EtchedText(QWidget* parent = nullptr);
    EtchedText(const QString& text, QWidget* parent = nullptr);

    const QColor& shadowColor() const { return mShadowColor; }
    void setShadowColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor mShadowColor = Qt::white;
};
