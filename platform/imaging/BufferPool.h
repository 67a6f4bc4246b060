#pragma once
// Hands out pixel buffers of one format and size, reusing the ones given back. A buffer goes
// back to the pool when its last shared_ptr is released (even after the pool is gone, when it
// is simply freed). At most `maximumFree` idle buffers are kept.
//
// Threads: any. The idle list is guarded by State::mutex; format and size are set once.

#include <memory>
#include <mutex>
#include <vector>

#include "imaging/PixelBuffer.h"

namespace platform::imaging {

class BufferPool {
public:
    // Raises NSInvalidArgumentException for a size or format PixelBuffer refuses.
    BufferPool(PixelFormat format, int width, int height, std::size_t maximumFree = 8);
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::shared_ptr<PixelBuffer> getBuffer();
    std::size_t idleCount() const;

private:
    struct State {
        std::mutex mutex;
        std::vector<std::unique_ptr<PixelBuffer>> idle;  // guarded by mutex
        std::size_t maximumFree;
        bool open = true;  // guarded by mutex
    };
    PixelFormat format_;
    int width_, height_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::imaging
