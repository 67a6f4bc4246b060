#pragma once
// An image as a lazily evaluated node: an extent (infinite for generators), the images it is
// made from and the kernel that computes its pixels from theirs. Making an image computes
// nothing; a CIContext pulls pixels through the graph when it renders, band by band. Pixels are
// premultiplied float RGBA in y-up coordinates and transparent outside the extent.
//
// Immutable once made, so one image may feed several graphs and be rendered from any thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "foundation/Value.h"
#include "imaging/Tile.h"

namespace platform::imaging {

class CIColor;
class PixelBuffer;
class CIImage;
using ImageRef = std::shared_ptr<CIImage>;

// Computes one image's pixels for one band. Kernels are immutable and called from several
// render threads at once, each with its own tiles.
class Kernel {
public:
    virtual ~Kernel() = default;
    // The pixels of input `index` needed to compute `output`; by default the same rectangle.
    virtual PixelRect regionOfInterest(std::size_t index, const PixelRect& output) const;
    // Fills every pixel of `output` (already sized to the band, transparent) from the inputs, each
    // holding at least the part of its region of interest that lies in its extent; pixels outside
    // an input tile read as transparent. `output` is never one of the inputs, except for a
    // kernel that `writesOverFirstInput`.
    virtual void apply(const std::vector<const Tile*>& inputs, Tile& output) const = 0;
    // YES when `apply` writes every pixel of `output`, so the tile need not be cleared first.
    virtual bool overwritesOutput() const { return false; }
    // YES for a kernel with one input whose output equals that input inside the output's
    // extent (a crop): the input's tile is then used as it is.
    virtual bool passesInputThrough() const { return false; }
    // YES for a kernel with one input whose every output pixel depends only on the input pixel
    // at the same place; such kernels also implement `applyRow`, and a run of them over one
    // extent is worked row by row on one tile (each reads a pixel before writing it).
    virtual bool isPointwise() const { return false; }
    // Pointwise kernels: out[i] from in[i] for the pixels (x + i, y); `in` may equal `out`.
    virtual void applyRow(const Float4* in, Float4* out, int count, int x, int y) const;
    // YES for a pointwise kernel whose output pixel is a function of the input pixel's colour
    // alone (not of its place): such a step gives the same pixels at any picture size.
    virtual bool readsOnlyColour() const { return false; }
    // YES for a kernel of several inputs whose every output pixel depends only on the input
    // pixels at the same place, each read before the pixel is written: when the first input's
    // tile covers the output exactly, `apply` is given that tile as `output` and writes over it.
    virtual bool writesOverFirstInput() const { return false; }
};

// Bounds for images read from files (outside input).
struct ImageFileLimits {
    int maximumDimension = 8192;
    long long maximumPixels = 32LL << 20;
    long long maximumFileBytes = 256LL << 20;
};

class CIImage : public Object, public std::enable_shared_from_this<CIImage> {
public:
    static constexpr const char* kClassName = "CIImage";

    CIImage(const Rect& extent, std::vector<ImageRef> inputs, std::shared_ptr<const Kernel> kernel);
    static ImageRef make(const Rect& extent, std::vector<ImageRef> inputs, std::shared_ptr<const Kernel> kernel) {
        return std::make_shared<CIImage>(extent, std::move(inputs), std::move(kernel));
    }

    // The extent of generators: every point of the plane.
    static Rect infiniteRect();
    // An infinite image of one colour.
    static ImageRef imageWithColor(const CIColor& color);
    // An image with no pixels (empty extent).
    static ImageRef emptyImage();
    // The pixels of a 32-bit ARGB buffer at (0, 0, width, height), opaque (the first byte is
    // ignored); the buffer's top row is the image's highest. The buffer is shared, not copied.
    static ImageRef imageWithPixelBuffer(std::shared_ptr<const PixelBuffer> buffer);
    // Decodes a still image from a local file. Raises "CIImage" for a URL that is not a file
    // URL, a file or decoded picture beyond `limits`, or a file that cannot be decoded.
    static ImageRef imageWithContentsOfURL(const URL& url, const ImageFileLimits& limits = {});

    const Rect& extent() const { return extent_; }
    bool isInfinite() const;
    const std::vector<ImageRef>& inputs() const { return inputs_; }
    const Kernel& kernel() const { return *kernel_; }

    // This image limited to the rectangle (its extent becomes the intersection).
    ImageRef imageByCroppingToRect(const Rect& rect) const;

    std::string className() const override { return kClassName; }
    std::string description() const override;

private:
    Rect extent_;
    std::vector<ImageRef> inputs_;
    std::shared_ptr<const Kernel> kernel_;
};

// The intersection of two extents, where an infinite extent is neutral.
Rect intersectExtents(const Rect& a, const Rect& b);
// The union of two extents (infinite when either is).
Rect uniteExtents(const Rect& a, const Rect& b);

}  // namespace platform::imaging
