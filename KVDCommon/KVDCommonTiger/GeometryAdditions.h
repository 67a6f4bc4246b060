#pragma once
// Conversions between the rectangles of the window system (platform::Rect), of Quartz (CGRect,
// the same four single-precision numbers) and of QuickDraw (four signed 16-bit edges).

#include <cstdint>
#include <string>

#include "foundation/Geometry.h"

using NSRect = platform::Rect;

struct CGRect {
    platform::Point origin;
    platform::Size size;
    bool operator==(const CGRect&) const = default;
};

// A QuickDraw rectangle, edges in the order top, left, bottom, right.
struct QDRect {
    std::int16_t top = 0;
    std::int16_t left = 0;
    std::int16_t bottom = 0;
    std::int16_t right = 0;
};

// Each of x, y, width and height rounded down to a whole number.
NSRect NSFloorIntegralRect(const NSRect& rect);
// "{{x,y}, {w,h}}" with the numbers rounded to whole ones, for logs.
std::string NSStringFromCGRect(const CGRect& rect);
// x = left, y = top, width = right - left, height = bottom - top.
NSRect RectToNSRect(const QDRect& rect);

namespace Utils {

CGRect nsRectToCGRect(const NSRect& rect);
NSRect cgRectToNSRect(const CGRect& rect);

}  // namespace Utils
