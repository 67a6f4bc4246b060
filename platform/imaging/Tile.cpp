#include "imaging/Tile.h"

#include <cmath>

namespace platform::imaging {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0 || a.isEmpty() || b.isEmpty()) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

PixelRect outset(const PixelRect& r, int dx, int dy) {
    if (r.isEmpty()) return r;
    const auto clampCoordinate = [](long v) {
        return static_cast<int>(std::clamp<long>(v, -kPixelCoordinateLimit, kPixelCoordinateLimit));
    };
    const int x0 = clampCoordinate(long{r.x} - dx), y0 = clampCoordinate(long{r.y} - dy);
    const int x1 = clampCoordinate(long{r.maxX()} + dx), y1 = clampCoordinate(long{r.maxY()} + dy);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect covering(const Rect& r) {
    if (r.isEmpty()) return {};
    const auto limit = static_cast<double>(kPixelCoordinateLimit);
    const double x0 = std::clamp(std::floor(static_cast<double>(r.minX())), -limit, limit);
    const double y0 = std::clamp(std::floor(static_cast<double>(r.minY())), -limit, limit);
    const double x1 =
        std::clamp(std::ceil(static_cast<double>(r.minX()) + static_cast<double>(r.size.width)), -limit, limit);
    const double y1 =
        std::clamp(std::ceil(static_cast<double>(r.minY()) + static_cast<double>(r.size.height)), -limit, limit);
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

Rect toRect(const PixelRect& r) {
    return Rect(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                static_cast<float>(r.height));
}

namespace {

// Spare pixel buffers of this thread, kept up to a total size.
struct SpareBuffers {
    static constexpr std::size_t kMaximumPixels = std::size_t{1} << 22;  // 64 MB of Float4
    std::vector<std::pair<std::size_t, std::unique_ptr<Float4[]>>> buffers;
    std::size_t pixels = 0;
};
thread_local SpareBuffers spareBuffers;

}  // namespace

Tile::Tile(const PixelRect& rect, Contents contents) : rect_(rect.isEmpty() ? PixelRect{} : rect) {
    const std::size_t count = static_cast<std::size_t>(rect_.width) * static_cast<std::size_t>(rect_.height);
    if (count == 0) return;
    auto& spare = spareBuffers;
    for (auto it = spare.buffers.begin(); it != spare.buffers.end(); ++it) {
        if (it->first >= count && it->first <= 2 * count + 4096) {
            capacity_ = it->first;
            pixels_ = std::move(it->second);
            spare.pixels -= capacity_;
            spare.buffers.erase(it);
            break;
        }
    }
    if (!pixels_) {
        pixels_ = std::make_unique_for_overwrite<Float4[]>(count);
        capacity_ = count;
    }
    if (contents == Contents::Transparent) std::fill(pixels_.get(), pixels_.get() + count, Float4{});
}

Tile::~Tile() {
    release();
}

void Tile::release() {
    if (!pixels_) return;
    auto& spare = spareBuffers;
    if (capacity_ <= SpareBuffers::kMaximumPixels) {
        while (!spare.buffers.empty() && spare.pixels + capacity_ > SpareBuffers::kMaximumPixels) {
            spare.pixels -= spare.buffers.front().first;
            spare.buffers.erase(spare.buffers.begin());
        }
        spare.buffers.emplace_back(capacity_, std::move(pixels_));
        spare.pixels += capacity_;
    }
    pixels_.reset();
    capacity_ = 0;
}

Tile::Tile(Tile&& other) noexcept : rect_(other.rect_), pixels_(std::move(other.pixels_)), capacity_(other.capacity_) {
    other.rect_ = {};
    other.capacity_ = 0;
}

Tile& Tile::operator=(Tile&& other) noexcept {
    if (this != &other) {
        release();
        rect_ = other.rect_;
        pixels_ = std::move(other.pixels_);
        capacity_ = other.capacity_;
        other.rect_ = {};
        other.capacity_ = 0;
    }
    return *this;
}

Float4 Tile::clampedAt(int x, int y) const {
    if (rect_.isEmpty()) return {};
    return row(std::clamp(y, rect_.y, rect_.maxY() - 1))[std::clamp(x, rect_.x, rect_.maxX() - 1) - rect_.x];
}

Float4 Tile::sample(float x, float y) const {
    const float fx = x - 0.5f, fy = y - 0.5f;
    constexpr auto limit = static_cast<float>(kPixelCoordinateLimit);
    if (!(fx > -limit && fx < limit && fy > -limit && fy < limit)) return {};  // also NaN
    const float x0f = std::floor(fx), y0f = std::floor(fy);
    const float tx = fx - x0f, ty = fy - y0f;
    const int x0 = static_cast<int>(x0f), y0 = static_cast<int>(y0f);
    const Float4 bottom = at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx;
    const Float4 top = at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx;
    return bottom * (1 - ty) + top * ty;
}

}  // namespace platform::imaging
