/*
 * Works out the scrubber's shapes, hit areas and conversions between a movie fraction and an x
 * position, keeping no state. Fractions run over the width less one knob, starting half a knob in,
 * so the knob fits at both ends; markers, bars and mouse positions share this mapping. The last
 * two functions move one end of a time selection and hold the other end fixed.
 */
#include "ScrubberGeometry.h"

#include <algorithm>
#include <cmath>

#include "media/MediaTime.h"

namespace scrubber {

namespace {

int whole(double value) {
    return static_cast<int>(std::trunc(value));
}

// Rounds the edges and not the size, so shapes that share an edge meet without a gap: x 2.4 with
// width 3.3 runs from 2 to 6, a width of 4.
QRectF pixelAligned(double x, double y, double w, double h) {
    const double left = std::round(x), top = std::round(y);
    return {left, top, std::round(x + w) - left, std::round(y + h) - top};
}

}  // namespace

double markerWidth(const Metrics& m) {
    return m.knob / 2.5;
}

double totalLength(const Metrics& m) {
    return m.width - m.knob;
}

int markerStartPosition(const Metrics& m, double fraction) {
    // With width 220 and knob 20 the length is 200, so a fraction of 0.25 lands at 10 + 50 = 60.
    return whole(m.knob * 0.5 + totalLength(m) * fraction);
}

QRectF insideBarRect(const Metrics& m) {
    // (x, 0.65 H - H / 3) from the bottom is H - 0.65 H from the top.
    const double barHeight = m.height / 3;
    return pixelAligned(m.knob * 0.5, m.height - 0.65 * m.height, std::max(0.0, totalLength(m)), barHeight);
}

QRectF inOutBarRect(const Metrics& m, double in, double out) {
    const QRectF bar = insideBarRect(m);
    const int left = markerStartPosition(m, in);
    return pixelAligned(left, bar.y(), markerStartPosition(m, out) - left, bar.height());
}

QRectF inMarkerHitArea(const Metrics& m, double in) {
    // Ends one pixel short of the marked position, while the out area starts right at its own, so
    // the two stay apart even when both points coincide. For position 60 and knob 20 it covers 49
    // to 59.
    return {markerStartPosition(m, in) - m.knob / 2 - 1, 0, m.knob / 2, m.height / 2};
}

QRectF outMarkerHitArea(const Metrics& m, double out) {
    return {static_cast<double>(markerStartPosition(m, out)), 0, m.knob / 2, m.height / 2};
}

QRectF knobRect(const Metrics& m, double value) {
    return {std::max(0.0, totalLength(m)) * std::clamp(value, 0.0, 1.0), 0, m.knob, m.height};
}

double fractionForX(const Metrics& m, double x, int selectionOffset) {
    const int length = whole(totalLength(m));
    // A widget no wider than its knob has no travel, and this avoids dividing by zero.
    if (length <= 0) return 0;
    // Undoes markerStartPosition: with length 200 and knob 20, x 60 and no offset give 50 / 200 =
    // 0.25. The clamp then holds positions beyond either end.
    const double f = static_cast<double>(whole(x - m.knob * 0.5 - selectionOffset)) / length;
    return std::clamp(f, 0.0, 1.0);
}

bool snapsToInMarker(const Metrics& m, double x, double in, double out) {
    // The middle lies between the left edges of the hit areas: 49 and 160 give 104.5, cut to 104,
    // so x 103 goes to the in marker and 104 to the out marker.
    const double middle = (inMarkerHitArea(m, in).x() + outMarkerHitArea(m, out).x()) / 2;
    return x < whole(middle);
}

double stretchStart(double fraction, double width) {
    // Pulls the start back so that the stretch ends no later than 1: 0.95 with width 0.1 becomes
    // 0.9. A width above 1 would give a negative start.
    return std::min(fraction, 1 - width);
}

int inMarkerDrawX(const Metrics& m, double in) {
    return whole(markerStartPosition(m, in) - markerWidth(m) + 1);
}

int outMarkerDrawX(const Metrics& m, double out) {
    return markerStartPosition(m, out);
}

QPolygonF markerPath(const Metrics& m, Marker marker, Pass pass) {
    const double c = whole(m.height / 7);
    const double t = whole(m.height - whole(m.height * 2 / 21));
    const double mw = whole(markerWidth(m));
    const double top = m.height - t;  // t from the bottom
    QPolygonF path;
    // The leg reaches 3c down against c for the rest, and stands on the side of the marked
    // position: right for in, left for out. Only the in marker's outline differs between passes.
    if (marker == Marker::In) {
        const double a = pass == Pass::Fill ? 1.5 : 0, b = pass == Pass::Fill ? 0.5 : 0;
        path << QPointF(0, top) << QPointF(0, top + c) << QPointF(mw - 2 * c + a, top + c)
             << QPointF(mw + b, top + 3 * c - a) << QPointF(mw + b, top);
        path.translate(0.5, 0);
    } else {
        path << QPointF(0, top) << QPointF(0, top + 3 * c) << QPointF(2 * c, top + c) << QPointF(mw, top + c)
             << QPointF(mw, top);
    }
    return path;
}

QRectF knobStem(double w, double h) {
    // (w / 2, 0.39 h, 0.5, 0.28 h) from the bottom, at least one pixel wide once aligned.
    QRectF stem = pixelAligned(w * 0.5, h - 0.39 * h - 0.28 * h, 0.5, 0.28 * h);
    if (stem.width() < 1) stem.setWidth(1);
    return stem;
}

QPolygonF knobTriangle(double w, double h) {
    const QRectF stem = knobStem(w, h);
    const double sx = stem.x(), sy = stem.bottom();
    // The tip touches the stem's lower end and the base lies d below it, 2d wide; a height of 20
    // gives d = 5.
    const double d = whole(h / 3.7);
    QPolygonF triangle;
    triangle << QPointF(sx + 0.5, sy) << QPointF(sx + 0.5 - d, sy + d) << QPointF(sx + 0.5 + d, sy + d);
    return triangle;
}

namespace {

// A time of scale 0 (the empty range's) is time zero in the other time's scale.
platform::Time inScaleOf(const platform::Time& time, const platform::Time& other) {
    if (time.scale > 0) return time;
    return {0, other.scale > 0 ? other.scale : 600, 0};
}

}  // namespace

platform::TimeRange selectionWithInPoint(const platform::TimeRange& selection, const platform::Time& in) {
    const platform::Time start = inScaleOf(selection.start, in);
    const platform::Time end = platform::media::addTimes(start, inScaleOf(selection.duration, start));
    const platform::Time newIn = inScaleOf(in, end);
    // An in point past the end leaves an empty range at the end: for a selection from 2 s to 10 s,
    // 4 s gives 4 to 10, and 12 s gives nothing at 10.
    if (platform::media::compareTimes(newIn, end) > 0) return {end, {0, end.scale, 0}};
    return {newIn, platform::media::subtractTimes(end, newIn)};
}

platform::TimeRange selectionWithOutPoint(const platform::TimeRange& selection, const platform::Time& out) {
    const platform::Time newOut = inScaleOf(out, selection.start);
    const platform::Time start = inScaleOf(selection.start, newOut);
    // An out point before the start leaves an empty range at the start. From a range of scale 0
    // the start is time zero, so 5 s selects 0 to 5 s.
    if (platform::media::compareTimes(newOut, start) < 0) return {start, {0, start.scale, 0}};
    return {start, platform::media::subtractTimes(newOut, start)};
}

}  // namespace scrubber
