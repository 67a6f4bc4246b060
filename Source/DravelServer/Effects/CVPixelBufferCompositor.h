#pragma once
// Renders the output image of a filter chain into a pixel buffer for the compression session,
// in the working colour space from KVDColorSpaces. One per job, made with the compressor; used
// on the job's thread only. Its CIContext owns the render threads and joins them at destruction.

#include <memory>

#include "foundation/Geometry.h"
#include "imaging/CIContext.h"
#include "imaging/CIFilter.h"
#include "imaging/PixelBuffer.h"

// A drawing target on one locked pixel buffer (the buffer is held until released).
struct BitmapContext {
    std::shared_ptr<platform::imaging::PixelBuffer> buffer;
    std::shared_ptr<const platform::imaging::ColorSpace> colorSpace;
};

class CVPixelBufferCompositor {
public:
    static constexpr const char* kClassName = "CVPixelBufferCompositor";

    // `threadCount` 0: one render thread per core.
    explicit CVPixelBufferCompositor(int threadCount = 0);
    ~CVPixelBufferCompositor();

    // Raises "Compressor" "Unable to lock the pixel buffer" for no buffer, and "Unable to
    // allocate a bitmap context for this pixmap" for one that is not 32-bit ARGB.
    std::unique_ptr<BitmapContext> createBitmapContextCopy(std::shared_ptr<platform::imaging::PixelBuffer> buffer,
                                                           std::shared_ptr<const platform::imaging::ColorSpace> space);
    std::unique_ptr<BitmapContext> createBitmapContextCopy(std::shared_ptr<platform::imaging::PixelBuffer> buffer);
    void releaseBitmapContext(std::unique_ptr<BitmapContext> context);
    // Draws the image's rectangle `rect` at `position` of the context's buffer.
    void drawImageAtPointIn(BitmapContext& context, const platform::imaging::CIImage& image,
                            const platform::Point& position, const platform::Rect& rect);
    // The filter's "outputImage", rectangle `extent`, drawn at (0, 0) of the buffer.
    void drawFilterResultIntoBuffer(const platform::imaging::CIFilter& filter,
                                    std::shared_ptr<platform::imaging::PixelBuffer> buffer,
                                    const platform::Rect& extent);

    const platform::imaging::ColorSpace& colorSpace() const { return *colorSpace_; }

private:
    std::shared_ptr<const platform::imaging::ColorSpace> colorSpace_;
    std::unique_ptr<platform::imaging::CIContext> context_;
};
