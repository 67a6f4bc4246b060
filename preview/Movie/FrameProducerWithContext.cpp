/*
 * Renders submitted video frames on one worker thread and publishes the results as textures. There
 * is one pending slot: submit() fills it with a new frame, while changes to the effects or colour
 * transform refill it from the last frame rendered. The worker takes the job and a snapshot of the
 * settings under the mutex, renders unlocked, then locks again to publish the texture and call the
 * frame handler. A generation counter lets clear() invalidate a render already in progress. One
 * condition variable serves both the worker and callers waiting for idle.
 */
#include "Movie/FrameProducerWithContext.h"

#include <cstring>

#include "KVDCommonTiger/Logging.h"
#include "Movie/EffectStackRenderer.h"
#include "foundation/Exception.h"
#include "foundation/runloop/Clock.h"
#include "imaging/CIContext.h"
#include "imaging/CIImage.h"
#include "imaging/DisplayColorTransform.h"

using platform::imaging::PixelBuffer;

namespace {
constexpr const char* kClassName = "FrameProducerWithContext";

// The checks run in this order so that arrayValue() is reached only for an array; an empty array
// counts as no effects and spares the render.
bool hasEffects(const platform::Value* stack) {
    return stack && stack->isDictionary() && (*stack)["stack"].isArray() && !(*stack)["stack"].arrayValue().empty();
}

PixelBuffer copyOf(const PixelBuffer& source) {
    PixelBuffer copy = PixelBuffer::forOverwrite(source.format(), source.width(), source.height());
    for (int p = 0; p < source.planeCount(); ++p)
        std::memcpy(copy.planeData(p), source.planeData(p),
                    source.bytesPerRow(p) * static_cast<std::size_t>(source.planeHeight(p)));
    return copy;
}
}  // namespace

FrameProducerWithContext::FrameProducerWithContext(int renderThreads)
    : context_(
          std::make_unique<platform::imaging::CIContext>(platform::imaging::CIContextOptions{renderThreads, 0, {}})),
      renderer_(std::make_unique<EffectStackRenderer>()) {
    // Started in the body, when all members have been initialised, because run() uses them at
    // once.
    thread_ = std::thread([this] { run(); });
}

// The flag is set under the mutex so the worker can't miss it between testing its condition and
// going to sleep. A render in progress is finished before join() returns, but a pending job is
// dropped.
FrameProducerWithContext::~FrameProducerWithContext() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FrameProducerWithContext::setFrameHandler(FrameHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FrameProducerWithContext::setEffectStack(std::shared_ptr<const platform::Value> effectStack) {
    {
        std::lock_guard lock(mutex_);
        effectStack_ = std::move(effectStack);
    }
    rerender();
}

std::shared_ptr<const platform::Value> FrameProducerWithContext::effectStack() const {
    std::lock_guard lock(mutex_);
    return effectStack_;
}

void FrameProducerWithContext::setAppliesEffects(bool applies) {
    {
        std::lock_guard lock(mutex_);
        if (appliesEffects_ == applies) return;
        appliesEffects_ = applies;
    }
    rerender();
}

void FrameProducerWithContext::setColorTransform(
    std::shared_ptr<const platform::imaging::DisplayColorTransform> transform) {
    {
        std::lock_guard lock(mutex_);
        transform_ = std::move(transform);
    }
    rerender();
}

void FrameProducerWithContext::submit(std::shared_ptr<const platform::media::PlayerVideoFrame> frame,
                                      platform::Time movieTime, platform::Size displaySize) {
    if (!frame) return;
    {
        std::lock_guard lock(mutex_);
        // Replaces a job not yet started: if A and then B arrive during a render, A is never
        // drawn, so a slow render doesn't build up a queue.
        pending_ = Job{std::move(frame), movieTime, displaySize, platform::Clock::system()->now()};
    }
    changed_.notify_all();
}

void FrameProducerWithContext::rerender() {
    {
        std::lock_guard lock(mutex_);
        // With no finished frame there is nothing to repeat, and a job already pending will read
        // the new settings when the worker takes it.
        if (!last_ || pending_) return;
        pending_ = *last_;
        // Timed afresh, so lastRenderSeconds_ measures this redraw and not the time since the
        // frame was first submitted.
        pending_->submittedSeconds = platform::Clock::system()->now();
    }
    changed_.notify_all();
}

// Reports each published texture once, ignoring the time passed in: the first call after a render
// answers 0, the next kNoNewImage until another is published. texture() keeps returning the same
// one either way.
int FrameProducerWithContext::retrieveImageForTime(double) {
    std::lock_guard lock(mutex_);
    if (!textureIsNew_ || !texture_) return kNoNewImage;
    textureIsNew_ = false;
    return 0;
}

std::shared_ptr<const PreviewTexture> FrameProducerWithContext::texture() const {
    std::lock_guard lock(mutex_);
    return texture_;
}

void FrameProducerWithContext::clear() {
    std::lock_guard lock(mutex_);
    pending_.reset();
    last_.reset();
    texture_.reset();
    textureIsNew_ = false;
    // A render that started at generation 3 finds 4 when it finishes and is discarded, so an old
    // picture can't reappear after clearing.
    ++generation_;
}

void FrameProducerWithContext::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    // Stopping also ends the wait, since the worker then leaves pending jobs unrendered.
    changed_.wait(lock, [&] { return stopping_ || (!pending_ && !rendering_); });
}

double FrameProducerWithContext::lastRenderSeconds() const {
    std::lock_guard lock(mutex_);
    return lastRenderSeconds_;
}

void FrameProducerWithContext::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
        if (stopping_) return;
        Job job = std::move(*pending_);
        pending_.reset();
        rendering_ = true;
        // Copied while locked, so one frame is drawn with a single set of settings and the setters
        // needn't wait for the render.
        const auto stack = effectStack_;
        const bool applies = appliesEffects_;
        const auto transform = transform_;
        const std::uint64_t generation = generation_;
        lock.unlock();
        std::shared_ptr<const PreviewTexture> texture = render(job, stack, applies, transform);
        lock.lock();
        rendering_ = false;
        if (generation == generation_ && texture) {
            texture_ = texture;
            textureIsNew_ = true;
            last_ = job;
            lastRenderSeconds_ = platform::Clock::system()->now() - job.submittedSeconds;
            // The handler runs on the render thread with the mutex released, so it can call
            // texture() or submit() without deadlock.
            const FrameHandler handler = handler_;
            lock.unlock();
            if (handler) handler(texture);
            lock.lock();
        }
        changed_.notify_all();
    }
}

// The pixel pointer shares ownership with the decoded frame, so a texture showing those pixels
// directly keeps the whole frame alive.
std::shared_ptr<const PreviewTexture> FrameProducerWithContext::render(
    const Job& job, const std::shared_ptr<const platform::Value>& stack, bool applies,
    const std::shared_ptr<const platform::imaging::DisplayColorTransform>& transform) {
    // The decoded frame itself is shown while nothing changes its pixels: no copy.
    std::shared_ptr<const PixelBuffer> pixels(job.frame, &job.frame->buffer);
    const int width = pixels->width(), height = pixels->height();
    std::optional<PixelBuffer> made;
    if (applies && hasEffects(stack.get())) {
        try {
            const auto image = platform::imaging::CIImage::imageWithPixelBuffer(pixels);
            const auto output = renderer_->apply(image, *stack);
            // The renderer returns the very same image when there was nothing to apply; the
            // decoded pixels are then used without drawing into a new buffer.
            if (output != image) {
                made.emplace(PixelBuffer::forOverwrite(platform::imaging::PixelFormat::ARGB32, width, height));
                context_->render(*output, *made,
                                 platform::Rect(0, 0, static_cast<float>(width), static_cast<float>(height)));
            }
        } catch (const platform::Exception& e) {
            logLine(kClassName, "Can't draw movie image: %@", e.reason());
            // A partly drawn buffer is dropped, so the frame appears without effects but still
            // gets the colour transform below.
            made.reset();
        }
    }
    if (transform && !transform->isIdentity()) {
        // The transform works in place, and the decoded frame is shared and read-only, so it needs
        // a private copy unless the effects already made one.
        if (!made) made.emplace(copyOf(*pixels));
        transform->apply(*made);
    }
    auto texture = std::make_shared<PreviewTexture>();
    texture->pixels = made ? std::make_shared<const PixelBuffer>(std::move(*made)) : pixels;
    texture->displaySize = job.displaySize;
    texture->movieTime = job.movieTime;
    texture->mediaTime = job.frame->displayTime;
    return texture;
}
