/*
 * Scales a content size down until it fits the bounds and, with scaleUp, enlarges a smaller one
 * until it meets one edge. Both directions multiply width and height by one factor, so the shape
 * holds apart from whole-pixel truncation when enlarging.
 */
#include "Movie/AspectFit.h"

#include <cmath>

platform::Rect rectAdjustedToAspectRatio(const platform::Rect& bounds, const platform::Size& content, bool scaleUp) {
    const float x0 = static_cast<float>(bounds.origin.x), y0 = static_cast<float>(bounds.origin.y);
    const float boundsWidth = static_cast<float>(bounds.size.width),
                boundsHeight = static_cast<float>(bounds.size.height);
    float w = static_cast<float>(content.width), h = static_cast<float>(content.height);
    // An empty content or view has no aspect to keep: the bounds as they are.
    if (w <= 0 || h <= 0 || boundsWidth <= 0 || boundsHeight <= 0) return bounds;
    if (w > boundsWidth) {
        const float k = boundsWidth / w;
        w *= k;
        h *= k;
    }
    if (h > boundsHeight) {
        const float k = boundsHeight / h;
        w *= k;
        h *= k;
    }
    // At least a whole pixel must be free both ways. Content 50 by 25 in 100 by 100 first fits the
    // height, giving 200 by 100; that is too wide, so fitting the width gives 100 by 50.
    if (scaleUp && std::trunc(boundsWidth - w) > 0 && std::trunc(boundsHeight - h) > 0) {
        const float g = h / boundsHeight;
        float fittedWidth = std::trunc(w / g), fittedHeight = std::trunc(h / g);
        if (fittedWidth > boundsWidth || fittedHeight > boundsHeight) {
            const float k = w / boundsWidth;
            fittedWidth = std::trunc(w / k);
            fittedHeight = std::trunc(h / k);
        }
        w = fittedWidth;
        h = fittedHeight;
    }
    const float x = boundsWidth > w ? (boundsWidth - w) * 0.5f : x0;
    const float y = boundsHeight > h ? (y0 + boundsHeight - h) * 0.5f : y0;
    return platform::Rect(x, y, w, h);
}
