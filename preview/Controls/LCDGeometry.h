#pragma once
// The LCD-style panels' geometry and text choices as pure functions (Qt coordinates, y grows
// downwards). Safe on any thread except where a text width is measured through `fits`.

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <array>
#include <functional>

namespace lcd {

// The corner radius actually used: min(radius, half the smaller side).
double cornerRadius(const QRectF& rect, double radius);
// Four quarter arcs of that radius around the corners of the rectangle inset by it, closed.
QPainterPath roundedRectPath(const QRectF& rect, double radius);
// The bezel (the bounds), the LCD's rim (inset by 1) and its glass (inset by 2).
std::array<QRectF, 3> panelLayers(const QRectF& bounds);
inline constexpr double kPanelCornerRadius = 3;

// Where the position display's text box lies: centred horizontally, its top at
// H / 2 - lineHeight / 2 + 1 (the bottom-origin y of H / 2 - lineHeight / 2 - 1 turned over).
QRectF centredTextBox(const QSizeF& view, double textWidth, double lineHeight);

// The value cut to 4 decimal places toward zero; 0 for a value that is not finite.
double roundFloat(double value);

// The parameters line: "%@%@, %@ fps", "%@, %@ fps", the size, or the size shortened to fit.
// `fits` tells whether a text stays inside the panel; `shorten` gives the size that fits.
QString movieParametersLine(const QString& codec, const QString& movieSize, const QString& frameRate,
                            const std::function<bool(const QString&)>& fits,
                            const std::function<QString(const QString&)>& shorten);

// The disabled position display's text for the format.
QString zeroPositionText(bool showTimeCode);

}  // namespace lcd
