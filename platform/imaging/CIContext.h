#pragma once
// Renders image graphs into pixel buffers. The requested rectangle is cut into bands of rows;
// each band pulls its pixels through the graph on its own (every node computes only the part
// its consumers need, into a tile of its own; only steps that read each pixel before writing
// it, pointwise ones, write over the band's tile they alone read) and the bands run in
// parallel on the context's worker threads.
//
// Threads: a context is used by one thread at a time (each render call blocks until its bands
// are done). It owns its worker threads, which it stops and joins when destroyed.

#include <memory>

#include "foundation/Geometry.h"
#include "imaging/CIImage.h"
#include "imaging/ColorSpace.h"
#include "imaging/Tile.h"

namespace platform::imaging {

class PixelBuffer;
namespace detail {
class WorkerPool;
}

struct CIContextOptions {
    int threadCount = 0;  // threads rendering bands, the caller included; 0: one per core (at most 16)
    int bandRows = 0;     // rows per band; 0: chosen from the height and the thread count
    std::shared_ptr<const ColorSpace> outputColorSpace;  // none: the generic RGB space
};

// The largest tile one node may compute in one band; beyond it rendering raises "CIContext".
inline constexpr long long kMaximumTilePixels = 1LL << 27;

class CIContext {
public:
    explicit CIContext(CIContextOptions options = {});
    ~CIContext();
    CIContext(const CIContext&) = delete;
    CIContext& operator=(const CIContext&) = delete;

    int threadCount() const;
    const ColorSpace& outputColorSpace() const { return *colorSpace_; }

    // Draws the image's rectangle `bounds` into the ARGB buffer with its lower-left corner at the
    // buffer's lower-left pixel; pixels of the buffer beyond the rectangle are left as they were.
    // Colours are written premultiplied and clamped, the first byte 0xFF (frames are opaque).
    void render(const CIImage& image, PixelBuffer& buffer, const Rect& bounds);
    // The same, at the point `origin` of the buffer (y-up, whole pixels).
    void render(const CIImage& image, PixelBuffer& buffer, const Rect& bounds, const Point& origin);
    // The float pixels of `rect`, for tests and for callers that keep working in float.
    Tile renderToTile(const CIImage& image, const PixelRect& rect);

private:
    struct Band {
        int y0, y1;
    };
    std::vector<Band> bandsFor(const PixelRect& rect) const;

    CIContextOptions options_;
    std::shared_ptr<const ColorSpace> colorSpace_;
    std::unique_ptr<detail::WorkerPool> pool_;
};

// Computes one rectangle of an image on the calling thread (what one band does).
Tile evaluateImage(const CIImage& image, const PixelRect& rect);

}  // namespace platform::imaging
