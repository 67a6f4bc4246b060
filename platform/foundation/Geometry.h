#pragma once
// The platform's geometry structs (single-precision, origin at the lower left) and their text
// forms: a point "{x, y}", a size "{w, h}", a rectangle "{{x, y}, {w, h}}", numbers in their
// shortest round-trip form. The parsers accept what the writers produce and raise
// NSInvalidArgumentException on anything else.

#include <string>
#include <string_view>

namespace platform {

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    Rect() = default;
    Rect(float x, float y, float w, float h) : origin{x, y}, size{w, h} {}
    float minX() const { return origin.x; }
    float minY() const { return origin.y; }
    float maxX() const { return origin.x + size.width; }
    float maxY() const { return origin.y + size.height; }
    // Empty means no area: a width or a height of zero or below.
    bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }
    bool operator==(const Rect&) const = default;
};

// The overlap of two rectangles; the zero rectangle when they do not overlap or either is empty.
Rect intersection(const Rect& a, const Rect& b);
bool containsPoint(const Rect& r, const Point& p);

std::string toString(const Point& p);
std::string toString(const Size& s);
std::string toString(const Rect& r);
Point pointFromString(std::string_view text);
Size sizeFromString(std::string_view text);
Rect rectFromString(std::string_view text);

}  // namespace platform
