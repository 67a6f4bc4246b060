#include "imaging/CIContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Exception.h"
#include "foundation/Processors.h"
#include "imaging/PixelBuffer.h"
#include "imaging/detail/WorkerPool.h"

namespace platform::imaging {

namespace {

// Rows of the tallest band the context chooses by itself.
constexpr int kMaximumBandRows = 64;

int defaultThreads() {
    return std::clamp(availableProcessors(), 1, 16);
}

std::uint8_t toByte(float v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 1) return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

}  // namespace

Tile evaluateImage(const CIImage& image, const PixelRect& request) {
    const PixelRect rect = intersect(request, covering(image.extent()));
    if (rect.isEmpty()) return Tile();
    if (static_cast<long long>(rect.width) * rect.height > kMaximumTilePixels)
        Exception::raise("CIContext", "Region %d x %d is too large to render", rect.width, rect.height);
    const Kernel& kernel = image.kernel();
    // The input is asked for the same rectangle, so its tile already holds exactly the pixels
    // of this one (transparent beyond both extents).
    if (kernel.passesInputThrough() && image.inputs().size() == 1) return evaluateImage(*image.inputs()[0], rect);
    if (kernel.isPointwise() && image.inputs().size() == 1) {
        // A run of pointwise images over the same extent: one tile, every row through the run
        // while it is in the cache.
        std::vector<const CIImage*> run{&image};
        while (run.back()->inputs().size() == 1 && run.back()->inputs()[0]->kernel().isPointwise() &&
               run.back()->inputs()[0]->inputs().size() == 1 && run.back()->inputs()[0]->extent() == image.extent())
            run.push_back(run.back()->inputs()[0].get());
        Tile tile = evaluateImage(*run.back()->inputs()[0], rect);
        if (tile.rect() != rect) {
            // The source covers less than this extent: widen to transparent first.
            Tile wide(rect);
            const PixelRect common = tile.rect();
            for (int y = common.y; y < common.maxY(); ++y)
                std::copy(tile.row(y), tile.row(y) + common.width, wide.row(y) + (common.x - rect.x));
            tile = std::move(wide);
        }
        for (int y = rect.y; y < rect.maxY(); ++y)
            for (auto it = run.rbegin(); it != run.rend(); ++it)
                (*it)->kernel().applyRow(tile.row(y), tile.row(y), rect.width, rect.x, y);
        return tile;
    }
    std::vector<Tile> inputTiles;
    inputTiles.reserve(image.inputs().size());
    for (std::size_t i = 0; i < image.inputs().size(); ++i)
        inputTiles.push_back(evaluateImage(*image.inputs()[i], kernel.regionOfInterest(i, rect)));
    std::vector<const Tile*> inputs;
    for (const auto& tile : inputTiles) inputs.push_back(&tile);
    if (kernel.writesOverFirstInput() && !inputTiles.empty() && inputTiles[0].rect() == rect) {
        // This band's tile of the first input is ours alone: the result takes its place.
        kernel.apply(inputs, inputTiles[0]);
        return std::move(inputTiles[0]);
    }
    Tile output(rect, kernel.overwritesOutput() ? Tile::Contents::Undefined : Tile::Contents::Transparent);
    kernel.apply(inputs, output);
    return output;
}

CIContext::CIContext(CIContextOptions options)
    : options_(std::move(options)),
      colorSpace_(options_.outputColorSpace ? options_.outputColorSpace : ColorSpace::genericRGB()) {
    const int threads = options_.threadCount > 0 ? options_.threadCount : defaultThreads();
    pool_ = std::make_unique<detail::WorkerPool>(threads - 1);
}

CIContext::~CIContext() = default;

int CIContext::threadCount() const {
    return pool_->threadCount();
}

std::vector<CIContext::Band> CIContext::bandsFor(const PixelRect& rect) const {
    int rows = options_.bandRows;
    if (rows <= 0) {
        // One band per thread: neighbourhood filters read margins above and below each band,
        // so fewer, taller bands repeat less work; the bands of a frame cost about the same.
        const int threads = threadCount();
        rows = std::max(16, (rect.height + threads - 1) / threads);
        if (rows > kMaximumBandRows) {
            // Taller bands are split further, the same number for every thread: the tiles of the
            // bands in flight stay small (a blurred 1080-line frame on 8 threads needs 90 MB of
            // tiles in bands of 135 rows, 40 MB in bands of 45) for a little more margin work.
            const int bandsPerThread = (rows + kMaximumBandRows - 1) / kMaximumBandRows;
            rows = std::max(16, (rect.height + threads * bandsPerThread - 1) / (threads * bandsPerThread));
        }
    }
    std::vector<Band> bands;
    for (int y = rect.y; y < rect.maxY(); y += rows) bands.push_back({y, std::min(rect.maxY(), y + rows)});
    return bands;
}

Tile CIContext::renderToTile(const CIImage& image, const PixelRect& rect) {
    if (static_cast<long long>(rect.width) * rect.height > kMaximumTilePixels)
        Exception::raise("CIContext", "Region %d x %d is too large to render", rect.width, rect.height);
    Tile result(rect);
    const auto bands = bandsFor(rect);
    pool_->run(static_cast<int>(bands.size()), [&](int index) {
        const Band band = bands[static_cast<std::size_t>(index)];
        const Tile tile = evaluateImage(image, {rect.x, band.y0, rect.width, band.y1 - band.y0});
        for (int y = band.y0; y < band.y1; ++y) {
            Float4* dst = result.row(y);
            for (int x = rect.x; x < rect.maxX(); ++x) dst[x - rect.x] = tile.at(x, y);
        }
    });
    return result;
}

void CIContext::render(const CIImage& image, PixelBuffer& buffer, const Rect& bounds) {
    render(image, buffer, bounds, Point{0, 0});
}

void CIContext::render(const CIImage& image, PixelBuffer& buffer, const Rect& bounds, const Point& origin) {
    if (buffer.format() != PixelFormat::ARGB32)
        Exception::raise(kInvalidArgumentException, "Rendering needs a 32-bit ARGB pixel buffer");
    const int ox = static_cast<int>(std::floor(origin.x)), oy = static_cast<int>(std::floor(origin.y));
    PixelRect source = covering(bounds);
    // Only the part that lands inside the buffer is computed.
    const PixelRect target = intersect({ox, oy, source.width, source.height}, {0, 0, buffer.width(), buffer.height()});
    if (target.isEmpty()) return;
    source = {source.x + (target.x - ox), source.y + (target.y - oy), target.width, target.height};
    const int dy = target.y - source.y;
    const auto bands = bandsFor(source);
    const std::size_t rowBytes = buffer.bytesPerRow(0);
    std::uint8_t* base = buffer.planeData(0);
    const int height = buffer.height();
    pool_->run(static_cast<int>(bands.size()), [&](int index) {
        const Band band = bands[static_cast<std::size_t>(index)];
        const Tile tile = evaluateImage(image, {source.x, band.y0, source.width, band.y1 - band.y0});
        for (int y = band.y0; y < band.y1; ++y) {
            std::uint8_t* dst = base + rowBytes * static_cast<std::size_t>(height - 1 - (y + dy)) +
                                4 * static_cast<std::size_t>(target.x);
            const bool full = y >= tile.rect().y && y < tile.rect().maxY() && tile.rect().x == source.x &&
                              tile.rect().width == source.width;
            const Float4* src = full ? tile.row(y) : nullptr;
            for (int i = 0; i < source.width; ++i, dst += 4) {
                const Float4 p = src ? src[i] : tile.at(source.x + i, y);
                dst[0] = 0xFF;
                dst[1] = toByte(p.r);
                dst[2] = toByte(p.g);
                dst[3] = toByte(p.b);
            }
        }
    });
}

}  // namespace platform::imaging
