#pragma once
// The crop editor's geometry as pure functions, in the editor's own coordinates: origin at the
// lower left of the view, y growing upwards (the widgets turn Qt's coordinates over at their
// edge). Video pixels are those of `Cropping`: origin at the lower left of the video.
//
// Pure functions, safe on any thread.

#include <array>
#include <optional>

#include "foundation/Geometry.h"

namespace crop {

// What a drag changes (`theCorner`).
enum Corner : int { kNothing = 0, kMove = 1, kUpperLeft = 2, kLowerLeft = 3, kUpperRight = 4, kLowerRight = 5 };

inline constexpr int kAreaCount = 9;
// The nine active areas of rectangle c with handles hw by hh: the four corner handles (lower
// left, lower right, upper right, upper left), the inside, and the lower, upper, left and right
// edge strips.
std::array<platform::Rect, kAreaCount> activeAreas(const platform::Rect& c, float hw, float hh);
// What entering area `index` makes a drag change; kNothing for an unknown index.
Corner cornerForArea(int index);
// Areas 0 to 3 show the crosshair, the others the open hand.
bool isHandleArea(int index);
// The first area that holds p, or -1.
int areaAt(const std::array<platform::Rect, kAreaCount>& areas, const platform::Point& p);

struct DragInput {
    platform::Rect frame;      // F: the view's frame (fx, fy, fw, fh)
    platform::Point location;  // P: the event's location (px, py)
    float dx = 0, dy = 0;      // the event's deltas; dy grows downwards
    platform::Rect rect;       // c: the rectangle before this event (X0, Y0, W0, H0)
    Corner corner = kNothing;
    bool allowDrag = false;  // the press began inside the rectangle
    bool mouseDown = false;
    float handleWidth = 10, handleHeight = 10;
};
// The rectangle after one drag event, or none when the event is ignored (a corner drag that
// would make it narrower than three handles or lower than three handles). A move stays inside
// the frame: x in [fx, fx + fw - W0], y in [fy, fy + fh - H0].
std::optional<platform::Rect> draggedRect(const DragInput& drag);

// Rectangles between the view (its bounds) and the video (its rectangle in video pixels).
platform::Rect viewToVideo(const platform::Rect& viewBounds, const platform::Rect& videoRect,
                           const platform::Rect& inView);
platform::Rect videoToView(const platform::Rect& viewBounds, const platform::Rect& videoRect,
                           const platform::Rect& inVideo);
// Negative x or y become 0.
platform::Rect clampedOrigin(const platform::Rect& r);
// The rectangle where a video of `videoSize` is shown in `bounds`: fitted and centred. The empty
// rectangle for a zero or non-finite size on either side.
platform::Rect maxBoundsGivenVideoSize(const platform::Rect& bounds, const platform::Size& videoSize);
// True when `outer` holds all of `inner`.
bool containsRect(const platform::Rect& outer, const platform::Rect& inner);
// The union of two rectangles (an empty one adds nothing).
platform::Rect unionRect(const platform::Rect& a, const platform::Rect& b);
platform::Rect insetRect(const platform::Rect& r, float dx, float dy);

}  // namespace crop
