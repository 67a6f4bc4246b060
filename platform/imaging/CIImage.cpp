#include "imaging/CIImage.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "imaging/CIColor.h"
#include "imaging/Kernels.h"
#include "imaging/PixelBuffer.h"

namespace platform::imaging {

namespace {

constexpr float kInfiniteThreshold = 1e30f;

// Reads an ARGB buffer: rows are stored top first, y-up rows count from the bottom.
class PixelBufferKernel final : public Kernel {
public:
    explicit PixelBufferKernel(std::shared_ptr<const PixelBuffer> buffer) : buffer_(std::move(buffer)) {
        for (int i = 0; i < 256; ++i) table_[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
    }
    bool overwritesOutput() const override { return true; }
    void apply(const std::vector<const Tile*>&, Tile& out) const override {
        const PixelRect& r = out.rect();
        const int height = buffer_->height();
        for (int y = r.y; y < r.maxY(); ++y) {
            const std::uint8_t* src = buffer_->planeData(0) +
                                      buffer_->bytesPerRow(0) * static_cast<std::size_t>(height - 1 - y) +
                                      4 * static_cast<std::size_t>(r.x);
            Float4* dst = out.row(y);
            for (int i = 0; i < r.width; ++i, src += 4) dst[i] = {table_[src[1]], table_[src[2]], table_[src[3]], 1.0f};
        }
    }

private:
    std::shared_ptr<const PixelBuffer> buffer_;
    float table_[256];
};

class CopyKernel final : public Kernel {
public:
    bool passesInputThrough() const override { return true; }
    void apply(const std::vector<const Tile*>& inputs, Tile& out) const override {
        const Tile& in = *inputs[0];
        const PixelRect common = intersect(in.rect(), out.rect());
        for (int y = common.y; y < common.maxY(); ++y)
            std::memcpy(static_cast<void*>(out.row(y) + (common.x - out.rect().x)),
                        in.row(y) + (common.x - in.rect().x), sizeof(Float4) * static_cast<std::size_t>(common.width));
    }
};

}  // namespace

PixelRect Kernel::regionOfInterest(std::size_t, const PixelRect& output) const {
    return output;
}

void Kernel::applyRow(const Float4* in, Float4* out, int count, int, int) const {
    if (in != out) std::copy(in, in + count, out);
}

CIImage::CIImage(const Rect& extent, std::vector<ImageRef> inputs, std::shared_ptr<const Kernel> kernel)
    : extent_(extent.isEmpty() ? Rect() : extent), inputs_(std::move(inputs)), kernel_(std::move(kernel)) {
    if (!kernel_) Exception::raise(kInvalidArgumentException, "An image needs a kernel");
    for (const auto& input : inputs_)
        if (!input) Exception::raise(kInvalidArgumentException, "An image input is missing");
}

Rect CIImage::infiniteRect() {
    return Rect(-FLT_MAX / 2, -FLT_MAX / 2, FLT_MAX, FLT_MAX);
}

bool CIImage::isInfinite() const {
    return extent_.size.width >= kInfiniteThreshold || extent_.size.height >= kInfiniteThreshold;
}

ImageRef CIImage::imageWithColor(const CIColor& color) {
    return make(infiniteRect(), {}, std::make_shared<kernels_detail::ConstantKernel>(color.premultiplied()));
}

ImageRef CIImage::emptyImage() {
    return generate(Rect(), [](float, float) { return Float4{}; });
}

ImageRef CIImage::imageWithPixelBuffer(std::shared_ptr<const PixelBuffer> buffer) {
    if (!buffer || buffer->format() != PixelFormat::ARGB32)
        Exception::raise(kInvalidArgumentException, "An image needs a 32-bit ARGB pixel buffer");
    const Rect extent(0, 0, static_cast<float>(buffer->width()), static_cast<float>(buffer->height()));
    return make(extent, {}, std::make_shared<PixelBufferKernel>(std::move(buffer)));
}

ImageRef CIImage::imageByCroppingToRect(const Rect& rect) const {
    return make(intersectExtents(extent_, rect), {std::const_pointer_cast<CIImage>(shared_from_this())},
                std::make_shared<CopyKernel>());
}

std::string CIImage::description() const {
    if (isInfinite()) return "<CIImage: infinite extent>";
    return format("<CIImage: extent %@>", toString(extent_));
}

Rect intersectExtents(const Rect& a, const Rect& b) {
    return intersection(a, b);
}

Rect uniteExtents(const Rect& a, const Rect& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    if (a.size.width >= kInfiniteThreshold || a.size.height >= kInfiniteThreshold ||
        b.size.width >= kInfiniteThreshold || b.size.height >= kInfiniteThreshold)
        return CIImage::infiniteRect();
    const float x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    return Rect(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
}

}  // namespace platform::imaging
