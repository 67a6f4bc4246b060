#include "imaging/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/Exception.h"

namespace platform::imaging {

namespace {
std::size_t alignedRow(std::size_t bytes) {
    return (bytes + PixelBuffer::kRowAlignment - 1) / PixelBuffer::kRowAlignment * PixelBuffer::kRowAlignment;
}
}  // namespace

void PixelBuffer::Free::operator()(std::uint8_t* p) const {
    std::free(p);
}

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height)
    : PixelBuffer(format, width, height, Contents::Black) {}

PixelBuffer PixelBuffer::forOverwrite(PixelFormat format, int width, int height) {
    return PixelBuffer(format, width, height, Contents::Undefined);
}

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height, Contents contents)
    : format_(format), width_(width), height_(height) {
    if (width < 1 || height < 1 || width > kMaximumDimension || height > kMaximumDimension)
        Exception::raise(kInvalidArgumentException, "Pixel buffer size %d x %d is out of range", width, height);
    if (format != PixelFormat::ARGB32 && format != PixelFormat::YUV420Planar)
        Exception::raise(kInvalidArgumentException, "Unknown pixel format %u", static_cast<std::uint32_t>(format));
    std::size_t total = 0;
    for (int plane = 0; plane < planeCount(); ++plane) {
        const auto bytesPerPixel = format == PixelFormat::ARGB32 ? 4u : 1u;
        rowBytes_[plane] = alignedRow(static_cast<std::size_t>(planeWidth(plane)) * bytesPerPixel);
        planeOffset_[plane] = total;
        total += rowBytes_[plane] * static_cast<std::size_t>(planeHeight(plane));
    }
    bytes_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, total)));
    if (!bytes_) throw std::bad_alloc();
    if (contents == Contents::Undefined) return;
    std::memset(bytes_.get(), 0, total);
    if (format == PixelFormat::ARGB32) {
        for (int y = 0; y < height; ++y) {
            auto* row = planeData(0) + rowBytes_[0] * static_cast<std::size_t>(y);
            for (int x = 0; x < width; ++x) row[4 * x] = 0xFF;
        }
    } else {
        // Black in video range: luma 16, chroma centred.
        std::memset(planeData(0), 16, rowBytes_[0] * static_cast<std::size_t>(planeHeight(0)));
        std::memset(planeData(1), 128, total - planeOffset_[1]);
    }
}

int PixelBuffer::planeWidth(int plane) const {
    return plane == 0 ? width_ : (width_ + 1) / 2;
}
int PixelBuffer::planeHeight(int plane) const {
    return plane == 0 ? height_ : (height_ + 1) / 2;
}

std::size_t PixelBuffer::bytesPerRow(int plane) const {
    if (plane < 0 || plane >= planeCount())
        Exception::raise(kRangeException, "Plane %d of a buffer with %d planes", plane, planeCount());
    return rowBytes_[plane];
}

std::uint8_t* PixelBuffer::planeData(int plane) {
    return bytes_.get() + planeOffset_[bytesPerRow(plane) ? plane : 0];
}
const std::uint8_t* PixelBuffer::planeData(int plane) const {
    return bytes_.get() + planeOffset_[bytesPerRow(plane) ? plane : 0];
}

std::uint32_t PixelBuffer::argbAt(int x, int y) const {
    if (format_ != PixelFormat::ARGB32 || x < 0 || y < 0 || x >= width_ || y >= height_)
        Exception::raise(kRangeException, "Pixel (%d, %d) outside an ARGB buffer of %d x %d", x, y, width_, height_);
    const auto* p = planeData(0) + rowBytes_[0] * static_cast<std::size_t>(y) + 4 * static_cast<std::size_t>(x);
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace platform::imaging
