#pragma once
// Small drawn views of the windows: `GreyBackground`, a faint white wash over its bounds, and
// `NSOpaqueGrayRulerView`, a light grey gradient strip with its text centred in the largest font
// that fits 80 % of its width.
// Threads: the main thread only.

#include <QColor>
#include <QWidget>

#include "Widgets/FontSizing.h"

class GreyBackground : public QWidget {
public:
    explicit GreyBackground(QWidget* parent = nullptr);
    const QColor& color() const { return color_; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

class NSOpaqueGrayRulerView : public QWidget {
public:
    explicit NSOpaqueGrayRulerView(QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    // Stores the text and sizes its font; the view is not redrawn until asked.
    void setText(const QString& text);
    const FontSizingInfo& fontSizer() const { return fontSizer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sizeFont();

    QString text_;
    FontSizingInfo fontSizer_;
};
