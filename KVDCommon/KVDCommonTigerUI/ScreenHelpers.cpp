#include "KVDCommonTigerUI/ScreenHelpers.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "ui/ArrayController.h"

namespace Utils {

QRectF integralizeAndFloorForView(const QRectF& rect, const QWidget* view) {
    if (!view)
        return QRectF(std::floor(rect.x()), std::floor(rect.y()), std::floor(rect.width()), std::floor(rect.height()));
    const QPointF offset = view->mapTo(view->window(), QPointF(0, 0));
    const double ratio = view->devicePixelRatioF();
    const auto down = [ratio](double v) { return std::floor(v * ratio) / ratio; };
    const QRectF inWindow = rect.translated(offset);
    const QRectF floored(down(inWindow.x()), down(inWindow.y()), down(inWindow.width()), down(inWindow.height()));
    return floored.translated(-offset);
}

}  // namespace Utils

QScreen* screenUnderPoint(const QPoint& globalPosition) {
    for (auto* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(globalPosition)) return screen;
    }
    return QGuiApplication::primaryScreen();
}

QScreen* screenUnderMouse() {
    return screenUnderPoint(QCursor::pos());
}

platform::Value selectedObject(const platform::ui::ArrayController& controller) {
    return controller.selectedObject();
}
