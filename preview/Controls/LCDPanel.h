#pragma once
// The rounded, bevelled background of the LCD-style panels under the preview: a dark-to-light
// bezel, the LCD's rim and its glass with a sharp highlight line. The drawing is kept in a
// pixmap rebuilt only when the panel's size or pixel ratio changes.
//
// Threads: the main thread only.

#include <QColor>
#include <QPixmap>
#include <QWidget>

class LCDPanel : public QWidget {
public:
    explicit LCDPanel(QWidget* parent = nullptr);

    // The five panel colours (opaque).
    static QColor darkTop() { return {79, 81, 71}; }
    static QColor lightBottom() { return {212, 212, 212}; }
    static QColor darkLCD() { return {153, 162, 109}; }
    static QColor lcd() { return {210, 215, 185}; }
    static QColor midLCD() { return {198, 205, 169}; }

    bool layerNeedsRedraw() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Subclasses draw their text over the panel.
    virtual void drawContents(QPainter& painter);

private:
    void reinitLayers();

    QPixmap layer_;
};
