/*
 * Turns a filter's output image into pixels in a caller's buffer. drawFilterResultIntoBuffer runs
 * the whole path: it takes the output image, wraps the buffer as a target through
 * createBitmapContextCopy, has the CIContext render at the origin, then drops the target. The
 * colour space taken at construction serves both as the context's output space and as the default
 * for new targets.
 */
#include "DravelServer/Effects/CVPixelBufferCompositor.h"

#include "DravelServer/Effects/KVDColorSpaces.h"
#include "foundation/Exception.h"

using namespace platform::imaging;

// colorSpace_ is declared before context_ in the class, so it is already set when the CIContext
// options read it; swapping the two declarations would hand over an empty pointer.
CVPixelBufferCompositor::CVPixelBufferCompositor(int threadCount)
    : colorSpace_(KVDColorSpaces::currentColorSpace()),
      context_(
          std::make_unique<CIContext>(CIContextOptions{.threadCount = threadCount, .outputColorSpace = colorSpace_})) {}

CVPixelBufferCompositor::~CVPixelBufferCompositor() {
    KVDColorSpaces::releaseColorSpace(colorSpace_);
}

std::unique_ptr<BitmapContext> CVPixelBufferCompositor::createBitmapContextCopy(
    std::shared_ptr<PixelBuffer> buffer, std::shared_ptr<const ColorSpace> space) {
    if (!buffer) platform::Exception::raise("Compressor", "Unable to lock the pixel buffer");
    if (buffer->format() != PixelFormat::ARGB32)
        platform::Exception::raise("Compressor", "Unable to allocate a bitmap context for this pixmap");
    return std::make_unique<BitmapContext>(BitmapContext{std::move(buffer), space ? std::move(space) : colorSpace_});
}

std::unique_ptr<BitmapContext> CVPixelBufferCompositor::createBitmapContextCopy(std::shared_ptr<PixelBuffer> buffer) {
    return createBitmapContextCopy(std::move(buffer), colorSpace_);
}

void CVPixelBufferCompositor::releaseBitmapContext(std::unique_ptr<BitmapContext> context) {
    context.reset();
}

void CVPixelBufferCompositor::drawImageAtPointIn(BitmapContext& context, const CIImage& image,
                                                 const platform::Point& position, const platform::Rect& rect) {
    context_->render(image, *context.buffer, rect, position);
}

void CVPixelBufferCompositor::drawFilterResultIntoBuffer(const CIFilter& filter, std::shared_ptr<PixelBuffer> buffer,
                                                         const platform::Rect& extent) {
    const ImageRef image = filter.outputImage();
    // The target is made even when the filter gave no image, so a null or non-ARGB32 buffer raises
    // either way.
    auto context = createBitmapContextCopy(std::move(buffer));
    if (image) drawImageAtPointIn(*context, *image, platform::Point{0, 0}, extent);
    releaseBitmapContext(std::move(context));
}
