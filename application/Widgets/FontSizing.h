#pragma once
// Font fitting for the LCD-style panels and the ruler view: the largest size of a font at which
// a text reaches 80 % of a box, and shortening a text with " ..." until it fits a width.
// Threads: the main thread only (font metrics).

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class FontSizingInfo {
public:
    // The system's control font at size 5.
    FontSizingInfo();
    static FontSizingInfo sizingWithString(const QString& text);
    static FontSizingInfo sizingWithStringAndFont(const QString& text, const QFont& font);
    static FontSizingInfo sizingForSizeAndString(int width, int height, const QString& text);

    // Grows the size by `increment` (at least 1) from 5 until the text reaches 80 % of the box in
    // either direction; size 5 stays only when 80 % of the box is zero in a direction.
    void sizeUsingWidthHeight(int width, int height, int increment = 5);
    // Measures the text in the font as it is.
    void sizeFromFont();

    const QString& text() const { return text_; }
    void setText(const QString& text) { text_ = text; }
    const QFont& font() const { return font_; }
    void setFont(const QFont& font) { font_ = font; }
    int fontHeight() const { return fontHeight_; }
    QSizeF textSize() const { return textSize_; }

private:
    QSizeF measure() const;

    QString text_;
    QFont font_;
    int fontHeight_ = 5;
    QSizeF textSize_;
};

namespace TextUtilities {

int findLargestFontFor(const QSizeF& box, const QString& text);
// True when the text's width in `font` plus the point's x exceeds the rectangle's width - 4.
bool outOfBounds(const QString& text, const QRectF& rect, const QFont& font, const QPointF& at);
// The text, or its longest shortening followed by " ..." that fits (keeping at least four
// characters), or the empty text.
QString makeTextFit(const QRectF& rect, const QString& text, const QFont& font, const QPointF& at);

}  // namespace TextUtilities
