/*
 * Creates pools of ARGB32 buffers of a fixed size and hands buffers out from them. Both factories
 * end in the attribute check of initWithAttributes, so a refused size or format gives nullptr and
 * a log line, not an exception. getBuffer, in contrast, raises once releaseBufferPool has dropped
 * the pool.
 */
#include "DravelServer/Effects/PixelBufferPool.h"

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"

using platform::Value;
using namespace platform::imaging;

Value::Dictionary PixelBufferPool::defaultPoolAttributes(unsigned width, unsigned height) {
    return {{kCVPixelBufferPixelFormatTypeKey, static_cast<unsigned>(PixelFormat::ARGB32)},
            {kCVPixelBufferWidthKey, width},
            {kCVPixelBufferHeightKey, height}};
}

std::unique_ptr<PixelBufferPool> PixelBufferPool::initWithWidthAndHeight(int width, int height) {
    // Negatives are refused before the casts to unsigned, where -1 would turn into 4294967295.
    // Zero passes here and is refused by the range check in initWithAttributes.
    if (width < 0 || height < 0) {
        systemLog("CVPixelBufferPoolCreate() failed with error %i", kCVReturnInvalidArgument);
        return nullptr;
    }
    return initWithAttributes(defaultPoolAttributes(static_cast<unsigned>(width), static_cast<unsigned>(height)));
}

std::unique_ptr<PixelBufferPool> PixelBufferPool::initWithAttributes(const Value::Dictionary& attributes) {
    const Value a(attributes);
    if (a[kCVPixelBufferPixelFormatTypeKey].integerValue() != static_cast<std::int64_t>(PixelFormat::ARGB32)) {
        systemLog("CVPixelBufferPoolCreate() failed with error %i", kCVReturnInvalidPixelFormat);
        return nullptr;
    }
    const auto width = a[kCVPixelBufferWidthKey].integerValue(), height = a[kCVPixelBufferHeightKey].integerValue();
    // The range is checked on the integers as read from the dictionary, before they are narrowed
    // to int for the pool.
    if (width < 1 || height < 1 || width > PixelBuffer::kMaximumDimension || height > PixelBuffer::kMaximumDimension) {
        systemLog("CVPixelBufferPoolCreate() failed with error %i", kCVReturnInvalidArgument);
        return nullptr;
    }
    return std::make_unique<PixelBufferPool>(
        std::make_unique<BufferPool>(PixelFormat::ARGB32, static_cast<int>(width), static_cast<int>(height)));
}

std::shared_ptr<PixelBuffer> PixelBufferPool::getBuffer() {
    if (!bufferPool_)
        platform::Exception::raise("NoBuffer", "CVPixelBufferPoolCreatePixelBuffer() failed with error %i",
                                   kCVReturnInvalidArgument);
    return bufferPool_->getBuffer();
}

void PixelBufferPool::releaseBufferPool() {
    bufferPool_.reset();
}
