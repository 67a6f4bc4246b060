#pragma once
// The screen and controller parts of the geometry helpers: pixel-aligning a rectangle within a
// view, the screen under the mouse and the single selected object of an array controller.
// (The rectangle and number conversions are in KVDCommonTiger/GeometryAdditions.h.)
//
// Threads: the main thread only.

#include <QPoint>
#include <QRectF>

#include "foundation/Value.h"

class QScreen;
class QWidget;

namespace platform::ui {
class ArrayController;
}

namespace Utils {

// `rect` in `view`'s coordinates, floored onto whole device pixels of its window and mapped
// back, so that drawing on it lands on whole window pixels (at a ratio of 1: whole points).
QRectF integralizeAndFloorForView(const QRectF& rect, const QWidget* view);

}  // namespace Utils

// The first screen, in the system's order, whose geometry holds `globalPosition` (the mouse's
// by default); the primary screen when none does.
QScreen* screenUnderMouse();
QScreen* screenUnderPoint(const QPoint& globalPosition);

// The first of the controller's selected objects, or null when nothing is selected.
platform::Value selectedObject(const platform::ui::ArrayController& controller);
