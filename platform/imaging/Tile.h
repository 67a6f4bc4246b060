#pragma once
// The engine's working pixels: premultiplied float RGBA in y-up coordinates. A pixel (x, y)
// covers [x, x+1) x [y, y+1); its centre is (x + 0.5, y + 0.5). `PixelRect` is an integer
// rectangle in those coordinates; `Tile` holds the pixels of one such rectangle, rows stored
// from the lowest y upwards. A tile belongs to the thread that renders the band it is part of.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "foundation/Geometry.h"

namespace platform::imaging {

// Float4{} is transparent black; a default-initialised Float4 (`Float4 p;`) is indeterminate,
// so tiles can be allocated without clearing them first.
struct Float4 {
    float r, g, b, a;
    Float4& operator+=(const Float4& o) {
        r += o.r;
        g += o.g;
        b += o.b;
        a += o.a;
        return *this;
    }
    Float4& operator-=(const Float4& o) {
        r -= o.r;
        g -= o.g;
        b -= o.b;
        a -= o.a;
        return *this;
    }
    Float4& operator*=(float s) {
        r *= s;
        g *= s;
        b *= s;
        a *= s;
        return *this;
    }
    bool operator==(const Float4&) const = default;
};
inline Float4 operator+(Float4 x, const Float4& y) {
    return x += y;
}
inline Float4 operator-(Float4 x, const Float4& y) {
    return x -= y;
}
inline Float4 operator*(Float4 x, float s) {
    return x *= s;
}
inline Float4 operator*(float s, Float4 x) {
    return x *= s;
}
// Source over destination, both premultiplied.
inline Float4 sourceOver(const Float4& src, const Float4& dst) {
    return src + dst * (1.0f - src.a);
}

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    int maxX() const { return x + width; }
    int maxY() const { return y + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < maxX() && py < maxY(); }
    bool operator==(const PixelRect&) const = default;
};

// Coordinates beyond this are clamped when a float rectangle (possibly infinite) becomes pixels.
inline constexpr int kPixelCoordinateLimit = 1 << 24;

PixelRect intersect(const PixelRect& a, const PixelRect& b);  // empty {0,0,0,0} when disjoint
PixelRect unite(const PixelRect& a, const PixelRect& b);      // an empty operand is ignored
PixelRect outset(const PixelRect& r, int dx, int dy);         // grows every side; empty stays empty
// The smallest pixel rectangle covering `r`, clamped to +/- kPixelCoordinateLimit.
PixelRect covering(const Rect& r);
Rect toRect(const PixelRect& r);

class Tile {
public:
    enum class Contents { Transparent, Undefined };

    Tile() = default;
    // A tile over `rect` (an empty rect gives an empty tile), cleared to transparent unless the
    // caller will write every pixel itself. Buffers are recycled per thread, so rendering a
    // frame after the first touches no new memory.
    explicit Tile(const PixelRect& rect, Contents contents = Contents::Transparent);
    ~Tile();
    Tile(Tile&& other) noexcept;
    Tile& operator=(Tile&& other) noexcept;
    Tile(const Tile&) = delete;
    Tile& operator=(const Tile&) = delete;

    const PixelRect& rect() const { return rect_; }
    // The row at absolute y (rect().y <= y < rect().maxY()); index 0 is column rect().x.
    Float4* row(int y) {
        return pixels_.get() + static_cast<std::size_t>(y - rect_.y) * static_cast<std::size_t>(rect_.width);
    }
    const Float4* row(int y) const {
        return pixels_.get() + static_cast<std::size_t>(y - rect_.y) * static_cast<std::size_t>(rect_.width);
    }

    // Transparent outside the tile.
    Float4 at(int x, int y) const { return rect_.contains(x, y) ? row(y)[x - rect_.x] : Float4{}; }
    // The nearest pixel inside the tile (transparent for an empty tile).
    Float4 clampedAt(int x, int y) const;
    // Bilinear sample at a point in pixel coordinates (centres at +0.5), transparent outside.
    Float4 sample(float x, float y) const;

private:
    PixelRect rect_;
    void release();
    std::unique_ptr<Float4[]> pixels_;
    std::size_t capacity_ = 0;
};

}  // namespace platform::imaging
