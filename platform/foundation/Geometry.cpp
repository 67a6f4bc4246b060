#include "foundation/Geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/Exception.h"
#include "foundation/Format.h"

namespace platform {

Rect intersection(const Rect& a, const Rect& b) {
    if (a.isEmpty() || b.isEmpty()) return {};
    const float x0 = std::max(a.minX(), b.minX());
    const float y0 = std::max(a.minY(), b.minY());
    const float x1 = std::min(a.maxX(), b.maxX());
    const float y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool containsPoint(const Rect& r, const Point& p) {
    return !r.isEmpty() && p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

std::string toString(const Point& p) {
    return "{" + shortestRealText(p.x) + ", " + shortestRealText(p.y) + "}";
}
std::string toString(const Size& s) {
    return "{" + shortestRealText(s.width) + ", " + shortestRealText(s.height) + "}";
}
std::string toString(const Rect& r) {
    return "{" + toString(r.origin) + ", " + toString(r.size) + "}";
}

namespace {

// Reads the numbers of a brace form in order, ignoring braces, commas and blanks.
template <size_t N>
void readNumbers(std::string_view text, float (&out)[N], const char* what) {
    size_t found = 0;
    size_t i = 0;
    int depth = 0;
    auto bad = [&] { Exception::raise(kInvalidArgumentException, "\"%@\" is not a %s", std::string(text), what); };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{') {
            ++depth;
            ++i;
        } else if (c == '}') {
            if (--depth < 0) bad();
            ++i;
        } else if (c == ',' || c == ' ') {
            ++i;
        } else {
            if (found == N) bad();
            float value = 0;
            const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
            if (result.ec != std::errc() || !std::isfinite(value)) bad();
            out[found++] = value;
            i = static_cast<size_t>(result.ptr - text.data());
        }
    }
    if (found != N || depth != 0) bad();
}

}  // namespace

Point pointFromString(std::string_view text) {
    float v[2];
    readNumbers(text, v, "point");
    return {v[0], v[1]};
}

Size sizeFromString(std::string_view text) {
    float v[2];
    readNumbers(text, v, "size");
    return {v[0], v[1]};
}

Rect rectFromString(std::string_view text) {
    float v[4];
    readNumbers(text, v, "rectangle");
    return {v[0], v[1], v[2], v[3]};
}

}  // namespace platform
