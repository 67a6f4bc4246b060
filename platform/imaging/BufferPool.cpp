#include "imaging/BufferPool.h"

namespace platform::imaging {

BufferPool::BufferPool(PixelFormat format, int width, int height, std::size_t maximumFree)
    : format_(format), width_(width), height_(height), state_(std::make_shared<State>()) {
    state_->maximumFree = maximumFree;
    state_->idle.push_back(std::make_unique<PixelBuffer>(format, width, height));  // checks the shape
}

BufferPool::~BufferPool() {
    std::lock_guard lock(state_->mutex);
    state_->open = false;
    state_->idle.clear();
}

std::shared_ptr<PixelBuffer> BufferPool::getBuffer() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->idle.empty()) {
            buffer = std::move(state_->idle.back());
            state_->idle.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<PixelBuffer>(format_, width_, height_);
    std::weak_ptr<State> weak = state_;
    return std::shared_ptr<PixelBuffer>(buffer.release(), [weak](PixelBuffer* returned) {
        std::unique_ptr<PixelBuffer> owned(returned);
        if (const auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            if (state->open && state->idle.size() < state->maximumFree) state->idle.push_back(std::move(owned));
        }
    });
}

std::size_t BufferPool::idleCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

}  // namespace platform::imaging
