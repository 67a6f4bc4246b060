#pragma once
// Makes the preview's textures: the newest frame the player handed over is rendered with the
// effect stack by the filter engine, converted to the display's colour profile, and kept as the
// current texture (pixels ready for upload). Rendering runs on a thread of the producer's own,
// so a slow effect chain delays frames, never the display link; a frame that arrives while
// another is rendered replaces any frame still waiting.
//
// Threads: `submit`, the setters, `texture` and `retrieveImageForTime` may be called from any
// thread; the frame handler is called on the render thread, after the texture was replaced.
// The texture is handed over by shared ownership: a reader keeps the pixels it holds alive.
// Everything shared is guarded by `mutex_`; the renderer and the filter context belong to the
// render thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "foundation/Value.h"
#include "imaging/PixelBuffer.h"
#include "media/PlayerVideoSource.h"

namespace platform::imaging {
class CIContext;
class DisplayColorTransform;
}  // namespace platform::imaging
class EffectStackRenderer;

// One texture: the frame's pixels as shown (effects applied), ARGB with the top row first.
struct PreviewTexture {
    std::shared_ptr<const platform::imaging::PixelBuffer> pixels;
    platform::Size displaySize;  // the movie's display size, for its aspect
    platform::Time movieTime;
    std::int64_t mediaTime = 0;
};

class FrameProducerWithContext {
public:
    static constexpr int kNoNewImage = -6660;
    using FrameHandler = std::function<void(const std::shared_ptr<const PreviewTexture>& texture)>;

    // `renderThreads`: threads of the filter engine (0: one per core).
    explicit FrameProducerWithContext(int renderThreads = 0);
    ~FrameProducerWithContext();
    FrameProducerWithContext(const FrameProducerWithContext&) = delete;
    FrameProducerWithContext& operator=(const FrameProducerWithContext&) = delete;

    void setFrameHandler(FrameHandler handler);
    // The stack is shared read-only; null: no effects.
    void setEffectStack(std::shared_ptr<const platform::Value> effectStack);
    std::shared_ptr<const platform::Value> effectStack() const;
    void setAppliesEffects(bool applies);
    // Null: the generic RGB space, pixels as rendered.
    void setColorTransform(std::shared_ptr<const platform::imaging::DisplayColorTransform> transform);

    // A frame to show; renders it again with the current stack when it is the one shown.
    void submit(std::shared_ptr<const platform::media::PlayerVideoFrame> frame, platform::Time movieTime,
                platform::Size displaySize);
    // Renders the last frame again (the stack or the profile changed).
    void rerender();
    // 0 when a texture newer than the last retrieved one is ready, else kNoNewImage.
    int retrieveImageForTime(double outputSeconds);
    std::shared_ptr<const PreviewTexture> texture() const;
    // Forgets the texture and any frame waiting (a change of movie).
    void clear();
    // Blocks until no frame waits and none is being rendered (tests, benchmark).
    void waitUntilIdle();
    // The time the last frame took from submit to texture, in seconds.
    double lastRenderSeconds() const;

private:
    struct Job {
        std::shared_ptr<const platform::media::PlayerVideoFrame> frame;
        platform::Time movieTime;
        platform::Size displaySize;
        double submittedSeconds = 0;
    };
    void run();
    std::shared_ptr<const PreviewTexture> render(
        const Job& job, const std::shared_ptr<const platform::Value>& stack, bool applies,
        const std::shared_ptr<const platform::imaging::DisplayColorTransform>& transform);

    // Render thread only.
    std::unique_ptr<platform::imaging::CIContext> context_;
    std::unique_ptr<EffectStackRenderer> renderer_;
    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    FrameHandler handler_;
    std::shared_ptr<const platform::Value> effectStack_;
    bool appliesEffects_ = true;
    std::shared_ptr<const platform::imaging::DisplayColorTransform> transform_;
    std::optional<Job> pending_;
    std::optional<Job> last_;
    bool rendering_ = false;
    bool stopping_ = false;
    std::uint64_t generation_ = 0;  // bumped by clear(): a render started before it is dropped
    std::shared_ptr<const PreviewTexture> texture_;
    bool textureIsNew_ = false;
    double lastRenderSeconds_ = 0;
    std::thread thread_;
};
