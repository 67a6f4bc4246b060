#pragma once
// The compressor of a normal job: decodes the source frame by frame, applies the aspect change,
// the effect stack and the crop, encodes through the job's compression session into the
// temporary movie "DCV", converts the sound beside it and merges both into "icm-merged".
//
// Flow (`doRecompress`): set-up (source, size, crop, scaling, reader, output rate, destination,
// session); then the sound conversion starts, the video runs in one pass or the encoder's
// passes (one output frame per tick of the shared output clock, stepped by CVRecompressor), the
// writer is drained and stopped, the video track is closed, the sound waited for and the movies
// merged. The result is null whenever the job failed or was stopped; every failure is reported
// to the client with success NO ("Failed to compress video" for set-up, "Failed to recompress
// video" for the rest), so a runner never takes a failed job for a finished one. A stopped job
// is not reported here: whoever stopped it reports the cancel.
//
// Threads: the job's thread does everything, including the session's callbacks (the session is
// synchronous). The writer's thread calls `createMediaForWriter`, `writingFrame` and
// `handleError`; it alone appends to `destWriter_` between the writer's start and its joined
// stop. `audioProgressUpdate` arrives on the main thread and only stores an atomic. `stop`
// may come from any thread: it sets the atomic flag and wakes the job's run loop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DravelServer/Effects/CVPixelBufferCompositor.h"
#include "DravelServer/Effects/PixelBufferPool.h"
#include "DravelServer/Engine/AudioRecompressor.h"
#include "DravelServer/Engine/CVRecompressor.h"
#include "DravelServer/Engine/Compressor.h"
#include "DravelServer/Engine/MovieTimer.h"
#include "DravelServer/Engine/VideoFrameWriter.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"
#include "imaging/CIFilter.h"
#include "media/MovieWriter.h"

class ICMRecompressor final : public CVRecompressor,
                              public CompressorDelegate,
                              public VideoFrameWriterDelegate,
                              public AudioRecompressorDelegate {
public:
    static constexpr const char* kClassName = "ICMRecompressor";
    static constexpr int kKeyFrameInterval = 100;
    // The longest run-loop turn before the writer stops; it ends as soon as the late work is done.
    static constexpr double kPauseBeforeWriterStopSeconds = 0.5;
    static constexpr double kLateWorkPollSeconds = 0.002;

    // Moments of the last job on this compressor's clock; negative: not reached.
    struct PhaseTimes {
        double started = -1;         // doRecompress entered
        double videoStarted = -1;    // the passes begin (the sound has been started)
        double firstFrameSent = -1;  // the first frame handed to the session
        double lastFrameFed = -1;    // the end of the source reached in the last pass
        double writerStopped = -1;   // the session flushed and the writer stopped
        double mergeStarted = -1;    // the sound waited for, the merge begins
        double soundCompleted = -1;  // the sound conversion completed (audio thread)
    };

    explicit ICMRecompressor(std::shared_ptr<platform::Clock> clock = platform::Clock::system());
    ~ICMRecompressor() override;

    std::string className() const override { return kClassName; }
    void stop() override;

    // Height × the parameters' aspect ratio, single precision, truncated.
    int sizeScaledWidthAspectRatio(int height) const;

    // Set-up steps, in the order `doRecompress` runs them.
    void setupCrop();
    void setupScaling();
    void setupTargetFrameRate();
    void setupDestinationMovieStorage();
    void setupICMCompressor();

    // Run phase.
    void convertAudio();
    void feedFramesToICM();
    void performICMPass();
    void computeAndSendProgress();
    float percentForPassNumber(int pass, int totalPasses) const;
    void closeMovie();
    std::shared_ptr<MovieVars> mergeFinalMovies();
    bool waitForAudioCompressor();
    void stopAudioCompression();
    void waitForCompressorAndVideoWriter();
    std::shared_ptr<platform::imaging::CIFilter> cropFilter(const DecompressedFrame& frame) const;

    // AudioRecompressorDelegate (main thread).
    void audioProgressUpdate(double percent) override;
    // CompressorDelegate.
    int frameCompressed(Compressor& compressor, const EncodedFrameRef& frame) override;
    void frameTracking(Compressor& compressor, std::uint32_t flags, const FrameReference& reference) override;
    // VideoFrameWriterDelegate (writer thread).
    void createMediaForWriter(VideoFrameWriter& writer, const platform::media::TrackFormat& imageDescription,
                              std::int32_t timeScale) override;
    bool writingFrame(const EncodedFrame& frame, std::int64_t decodeTime, std::int64_t duration) override;
    void handleError(int error, const std::string& exceptionName, const std::string& message) override;

    // Inspection.
    Compressor* compressor() const { return compressor_.get(); }
    const platform::Rect& cropGrabRect() const { return cropGrabRect_; }
    int passNumber() const { return passNumber_; }
    int expectedNumberOfPasses() const { return expectedNumberOfPasses_; }
    long lastFrameSentToCompressor() const { return lastFrameSentToCompressor_; }
    long lastFrameCompletedByCompressor() const { return lastFrameCompletedByCompressor_.load(); }
    // Source frames run through the aspect, effects and crop steps in the last pass.
    long framesProcessed() const { return framesProcessed_; }
    AudioRecompressor* audioCompressor() const { return audioCompressor_.get(); }
    // Read after the job; `soundCompleted` is filled in when the merge waits for the sound.
    const PhaseTimes& phaseTimes() const { return phases_; }

protected:
    std::shared_ptr<MovieVars> doRecompress() override;
    // The session's size when the effects may be drawn there (see EffectStackScaling) and the
    // session would only scale the frames down after them: the decoder then scales each frame
    // as it converts it, and the effects work on a fraction of the pixels.
    ArgbFrames argbFrames(const platform::Size& movieSize) override;

private:
    void runPhase(std::shared_ptr<MovieVars>& result);
    void processFrame(DecompressedFrame& frame);
    void fail(const std::string& summary, const std::string& detail);
    void cleanupVideoTracks();
    // The session's frames all given back and the writer's queue empty.
    bool lateWorkDone() const;

    // Set once.
    const std::shared_ptr<platform::Clock> clock_;
    MovieTimer& timer_ = MovieTimer::defaultTimer();

    // Job thread.
    std::unique_ptr<Compressor> compressor_;
    std::shared_ptr<VideoFrameWriter> videoFrameWriter_;
    std::unique_ptr<CVPixelBufferCompositor> compositor_;
    std::unique_ptr<PixelBufferPool> croppingPixelBufferPool_;
    std::unique_ptr<PixelBufferPool> scalersPixelBufferPool_;
    std::unique_ptr<PixelBufferPool> effectsPixelBufferPool_;
    int effectsPoolWidth_ = 0, effectsPoolHeight_ = 0;
    std::unique_ptr<AudioRecompressor> audioCompressor_;
    long frameNumber_ = 0;
    std::int64_t timeWithinCurrentPass_ = 0;
    long lastFrameSentToCompressor_ = 0;
    int passNumber_ = 0;
    int lastPassNum_ = -1;
    int expectedNumberOfPasses_ = 1;
    bool useNewTimingMethod_ = false;
    double startedCompressingAt_ = 0;
    bool didBeginMovieEdits_ = false;
    bool provideFrames_ = true;
    double outputFrameRate_ = 0;
    platform::Value effectStack_;        // the job's stack, its image inputs loaded once
    double effectsDistanceScale_ = 1.0;  // frames read at the output size: the output's scale
    long framesProcessed_ = 0;
    PhaseTimes phases_;
    std::string destinationPath_;
    // Job thread while the writer is stopped; the writer's thread while it runs.
    std::unique_ptr<platform::media::MovieWriter> destWriter_;
    std::unique_ptr<MovieWriterVideoMedia> destVideoMedia_;

    // The job's run loop, woken by `stop` so that a wait notices at once.
    std::mutex jobLoopMutex_;
    std::weak_ptr<platform::RunLoop> jobLoop_;

    // Any thread.
    std::atomic<long> lastFrameCompletedByCompressor_{0};
    std::atomic<double> lastAudioProgressUpdateValue_{0};
};
