#pragma once
// Hands out 32-bit ARGB pixel buffers of one size for the frame-by-frame path (one pool for the
// aspect step and one for the crop step of a job). Used on the job's thread only.

#include <memory>

#include "foundation/Value.h"
#include "imaging/BufferPool.h"
#include "imaging/PixelBuffer.h"

// Pixel-buffer attribute keys and the pool's error codes, as the platform has them.
inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
inline constexpr const char* kCVPixelBufferWidthKey = "Width";
inline constexpr const char* kCVPixelBufferHeightKey = "Height";
inline constexpr int kCVReturnInvalidArgument = -6661;
inline constexpr int kCVReturnAllocationFailed = -6662;
inline constexpr int kCVReturnInvalidPixelFormat = -6680;

class PixelBufferPool {
public:
    static constexpr const char* kClassName = "PixelBufferPool";

    // {pixel format type 32, width, height}.
    static platform::Value::Dictionary defaultPoolAttributes(unsigned width, unsigned height);
    // Nullptr (after logging "CVPixelBufferPoolCreate() failed with error %i") when the
    // attributes are refused.
    static std::unique_ptr<PixelBufferPool> initWithWidthAndHeight(int width, int height);
    static std::unique_ptr<PixelBufferPool> initWithAttributes(const platform::Value::Dictionary& attributes);

    // A new buffer, owned by the caller. Raises "NoBuffer" when the pool was released.
    std::shared_ptr<platform::imaging::PixelBuffer> getBuffer();
    void releaseBufferPool();

    explicit PixelBufferPool(std::unique_ptr<platform::imaging::BufferPool> pool) : bufferPool_(std::move(pool)) {}

private:
    std::unique_ptr<platform::imaging::BufferPool> bufferPool_;
};
