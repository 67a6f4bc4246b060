/*
 * Computes the rectangles behind a crop box: its grab areas, the result of a drag, and the
 * conversion between view and video coordinates. An index into the array from activeAreas ties the
 * first part together: areaAt finds it for a point and cornerForArea turns it into the corner that
 * draggedRect acts on. Here y grows upwards, so the lower corners lie at the origin's y. The
 * functions keep no state between calls.
 */
#include "Crop/CropGeometry.h"

#include <algorithm>
#include <cmath>

#include "DravelServer/Job/Cropping.h"

namespace crop {

using platform::Rect;

// The order is a contract with cornerForArea and isHandleArea: corners counterclockwise from the
// lower left (0 to 3), the middle (4), then the bottom, top, left and right edges. A 100 by 80 box
// with handles of 10 has a middle of 80 by 60.
std::array<Rect, kAreaCount> activeAreas(const Rect& c, float hw, float hh) {
    const float x = c.origin.x, y = c.origin.y, w = c.size.width, h = c.size.height;
    return {Rect{x, y, hw, hh},
            Rect{x + w - hw, y, hw, hh},
            Rect{x + w - hw, y + h - hh, hw, hh},
            Rect{x, y + h - hh, hw, hh},
            Rect{x + hw, y + hh, w - 2 * hw, h - 2 * hh},
            Rect{x + hw, y, w - 2 * hw, hh},
            Rect{x + hw, y + h - hh, w - 2 * hw, hh},
            Rect{x, y + hh, hw, h - 2 * hh},
            Rect{x + w - hw, y + hh, hw, h - 2 * hh}};
}

// The edges map to kMove like the middle, so only the four corners resize. The -1 from areaAt
// becomes kNothing.
Corner cornerForArea(int index) {
    static constexpr Corner kCorners[kAreaCount] = {kLowerLeft, kLowerRight, kUpperRight, kUpperLeft, kMove,
                                                    kMove,      kMove,       kMove,       kMove};
    if (index < 0 || index >= kAreaCount) return kNothing;
    return kCorners[index];
}

bool isHandleArea(int index) {
    return index >= 0 && index < 4;
}

int areaAt(const std::array<Rect, kAreaCount>& areas, const platform::Point& p) {
    for (int i = 0; i < kAreaCount; ++i) {
        const Rect& a = areas[static_cast<std::size_t>(i)];
        // The upper bounds are exclusive, so a point on a border shared by two areas belongs to
        // just one. If areas overlap, the lowest index wins, which favours the corners.
        if (!a.isEmpty() && p.x >= a.minX() && p.x < a.maxX() && p.y >= a.minY() && p.y < a.maxY()) return i;
    }
    return -1;
}

std::optional<Rect> draggedRect(const DragInput& d) {
    const float fx = d.frame.origin.x, fy = d.frame.origin.y, fw = d.frame.size.width, fh = d.frame.size.height;
    const float px = d.location.x, py = d.location.y;
    const float X0 = d.rect.origin.x, Y0 = d.rect.origin.y, W0 = d.rect.size.width, H0 = d.rect.size.height;
    float X = X0, Y = Y0, W = W0, H = H0;
    // Relies on the order of the Corner values: those below kUpperLeft can move the box, those
    // from it on resize it and must pass the size check below.
    if (d.corner < kUpperLeft && d.allowDrag) {
        // The upper bounds are at least the lower ones, so a rectangle as large as the frame
        // stays where the frame starts.
        X = std::max(fx, std::min(X0 + d.dx, std::max(fx, fx + fw - W0)));
        // dy is subtracted because it counts downwards while y grows upwards. Along x, a box 50
        // wide at 140 in a frame from 0 to 200, dragged by 30, stops at 150.
        Y = std::max(fy, std::min(Y0 - d.dy, std::max(fy, fy + fh - H0)));
    }
    if (d.mouseDown) {
        // Each case holds the opposite corner still. With the box at x = 20 and 100 wide, pulling
        // a left corner to 50 gives a width of 70, so the right edge stays at 120.
        switch (d.corner) {
            case kUpperLeft:
                X = std::max(0.0f, px);
                W = X0 + W0 - X;
                H = std::min(fh - Y0, py - Y0);
                break;
            case kLowerLeft:
                X = std::max(0.0f, px);
                Y = std::max(0.0f, py);
                W = W0 - (X - X0);
                H = H0 - (Y - Y0);
                break;
            case kUpperRight:
                W = std::min(fw - X0, px - X0);
                H = std::min(fh - Y0, py - Y0);
                break;
            case kLowerRight:
                Y = std::max(0.0f, py);
                W = std::min(fw - X0, px - X0);
                H = Y0 + H0 - Y;
                break;
            default:
                break;
        }
        // Refuses a box narrower or lower than three handles: with handles of 10, 29 is refused
        // and 30 accepted. This also catches negative sizes from a corner pulled past its
        // opposite.
        if (d.corner >= kUpperLeft && (W < 3 * d.handleWidth || H < 3 * d.handleHeight)) return std::nullopt;
    }
    return Rect{std::max(0.0f, X), std::max(0.0f, Y), W, H};
}

Rect viewToVideo(const Rect& viewBounds, const Rect& videoRect, const Rect& inView) {
    return Cropping::croppedAreaFromView(viewBounds, videoRect, inView);
}

Rect videoToView(const Rect& viewBounds, const Rect& videoRect, const Rect& inVideo) {
    // The conversion works on a stored crop area, so a temporary object carries inVideo for this
    // one call.
    Cropping cropping;
    cropping.setCropArea(inVideo);
    return cropping.rectForVideoInView(viewBounds, videoRect);
}

// The size is kept, so the box is shifted and not cut: x = -5 with width 50 becomes 0 to 50.
Rect clampedOrigin(const Rect& r) {
    return {std::max(0.0f, r.origin.x), std::max(0.0f, r.origin.y), r.size.width, r.size.height};
}

// Fits the video's shape into b and centres it. A 1920 by 1080 video in a 400 by 400 area becomes
// 400 by 225, moved up by 87.5. Sizes that are zero, negative or not finite give an empty
// rectangle, since they would spoil the divisions.
Rect maxBoundsGivenVideoSize(const Rect& b, const platform::Size& video) {
    const auto usable = [](float a, float c) { return a > 0 && c > 0 && std::isfinite(a) && std::isfinite(c); };
    if (!usable(video.width, video.height) || !usable(b.size.width, b.size.height)) return {};
    const float aspect = video.width / video.height;
    if (aspect > b.size.width / b.size.height) {
        const float h = b.size.width / aspect;
        return {b.origin.x, b.origin.y + b.size.height * 0.5f - h * 0.5f, b.size.width, h};
    }
    const float w = b.size.height / (video.height / video.width);
    return {b.origin.x + b.size.width * 0.5f - w * 0.5f, b.origin.y, w, b.size.height};
}

// Shared edges count as inside, so a rectangle contains itself.
bool containsRect(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

// An empty rectangle is skipped, otherwise its origin would stretch the result.
Rect unionRect(const Rect& a, const Rect& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const float x = std::min(a.minX(), b.minX()), y = std::min(a.minY(), b.minY());
    return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

// Negative amounts enlarge the rectangle. Nothing stops at zero: a width of 10 inset by 6 becomes
// -2.
Rect insetRect(const Rect& r, float dx, float dy) {
    return {r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy};
}

}  // namespace crop
