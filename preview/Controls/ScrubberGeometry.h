#pragma once
// The scrubber's geometry as pure functions of the control's width W, height H and knob
// thickness k. Qt coordinates: y grows downwards, so the markers' hit areas (the upper half of
// the control) start at y = 0.
//
// Pure functions, safe on any thread.

#include <QPointF>
#include <QPolygonF>
#include <QRectF>

#include "foundation/Time.h"

namespace scrubber {

struct Metrics {
    double width = 0;   // W
    double height = 0;  // H
    double knob = 0;    // k
};

double markerWidth(const Metrics& m);
double totalLength(const Metrics& m);
// Whole part of (k / 2 + (W - k) f): the x of a fraction.
int markerStartPosition(const Metrics& m, double fraction);
// The bar: (k / 2, 0.65 H - H / 3 from the bottom, W - k, H / 3), edges rounded to pixels.
QRectF insideBarRect(const Metrics& m);
// The stretch between the markers over the bar.
QRectF inOutBarRect(const Metrics& m, double in, double out);
QRectF inMarkerHitArea(const Metrics& m, double in);
QRectF outMarkerHitArea(const Metrics& m, double out);
// The knob's rectangle for a slider value (the knob is k wide and as tall as the control).
QRectF knobRect(const Metrics& m, double value);
// The fraction under x: whole part of (x - k / 2 - offset) over whole part of (W - k), clamped
// to [0, 1]; 0 when the control leaves no length to slide in.
double fractionForX(const Metrics& m, double x, int selectionOffset);
// True when a drag at x keeps the knob with the in marker during a stretch drag.
bool snapsToInMarker(const Metrics& m, double x, double in, double out);
// The new start of a stretch of `width` dragged to f: it never ends beyond 1.
double stretchStart(double fraction, double width);
// Where the markers' layers are drawn.
int inMarkerDrawX(const Metrics& m, double in);
int outMarkerDrawX(const Metrics& m, double out);

enum class Marker { In, Out };
enum class Pass { Fill, Outline };
// The bracket of a marker in its own k by k layer (y grows downwards, mirrored from the
// lower-left-origin form): c = whole part of H / 7, t = whole part of (H - whole part of 2H / 21),
// m = whole part of the marker width.
QPolygonF markerPath(const Metrics& m, Marker marker, Pass pass);
// The stem and triangle of the knob inside a knob rectangle of w by h (at the origin).
QRectF knobStem(double w, double h);
QPolygonF knobTriangle(double w, double h);

// Frame steps of a selected marker. The new in point never passes the out point and the new out
// point never passes the in point: an in step past the out point gives the empty range at the
// out point, an out step before the in point the empty range at the in point.
platform::TimeRange selectionWithInPoint(const platform::TimeRange& selection, const platform::Time& in);
platform::TimeRange selectionWithOutPoint(const platform::TimeRange& selection, const platform::Time& out);

}  // namespace scrubber
