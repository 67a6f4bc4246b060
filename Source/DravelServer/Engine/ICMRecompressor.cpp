/*
 * Recompresses a movie frame by frame: it works out the output size and rate, starts the audio
 * conversion, feeds processed source frames through one or two encoder passes and merges the new
 * video with the sound. Source frames go to the Compressor, which calls back with encoded frames;
 * these are queued on a VideoFrameWriter that fills the destination file. Set-up order matters,
 * because crop, scaling and frame rate each build on values left by earlier steps. Stopping is
 * cooperative: loops and waits test isStopped(), and stop() wakes the job's run loop so they
 * notice quickly.
 */
#include "DravelServer/Engine/ICMRecompressor.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "DravelServer/Effects/CIFilterFactory.h"
#include "DravelServer/Effects/EffectStackScaling.h"
#include "DravelServer/Engine/QTLock.h"
#include "DravelServer/Job/Cropping.h"
#include "KVDCommonTiger/Version.h"
#include "QuickTime/QTMovieAdditions.h"
#include "foundation/Exception.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "imaging/CIImage.h"
#include "imaging/CIVector.h"
#include "imaging/FilterAttributes.h"

namespace imaging = platform::imaging;

// The writer is built from the member clock_, since the parameter has been moved from by then. Its
// delegate is this object, which supplies the media and receives its errors.
ICMRecompressor::ICMRecompressor(std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)),
      videoFrameWriter_(std::make_shared<VideoFrameWriter>(clock_)),
      compositor_(std::make_unique<CVPixelBufferCompositor>()) {
    videoFrameWriter_->setDelegate(this);
}

ICMRecompressor::~ICMRecompressor() {
    // The writer's thread may still use the media and this delegate: it goes first.
    videoFrameWriter_->stop();
    videoFrameWriter_->setDelegate(nullptr);
    // Media and file writer can go now that the writer's thread has stopped. The compressor
    // follows later; its destructor clears its own delegate, so no frame comes back into this
    // half-destroyed object.
    cleanupVideoTracks();
    audioCompressor_.reset();
    compressor_.reset();
    compositor_.reset();
}

void ICMRecompressor::stop() {
    logMessage(kLoggingVideo, "ICM received the stop message");
    CVRecompressor::stop();
    // The base class is told first, so a wait woken here finds the stop when it tests isStopped()
    // again. The mutex covers the hand-over from doRecompress, as stop() may come from another
    // thread, and the weak pointer is empty if the loop no longer exists.
    std::lock_guard lock(jobLoopMutex_);
    if (const auto loop = jobLoop_.lock()) loop->wakeUp();
}

// Derives the width from an unchanged height and cuts off the fraction: height 480 at a ratio of
// 1.7778 gives 853.
int ICMRecompressor::sizeScaledWidthAspectRatio(int height) const {
    return static_cast<int>(static_cast<float>(height) * parameters_->aspectRatio());
}

void ICMRecompressor::fail(const std::string& summary, const std::string& detail) {
    if (feedbackClient_) feedbackClient_->feedbackDetailSuccess(summary, detail, false);
}

// ---- Top-level flow -------------------------------------------------------------------------

std::shared_ptr<MovieVars> ICMRecompressor::doRecompress() {
    // Runs the whole job and returns the merged movie, or null when set-up or processing failed or
    // the job was stopped. Platform exceptions from the steps end here and are turned into
    // feedback, so callers tell success by the result alone.
    phases_ = PhaseTimes{};
    phases_.started = clock_->now();
    {
        std::lock_guard lock(jobLoopMutex_);
        jobLoop_ = platform::RunLoop::currentShared();
    }
    frameNumber_ = 0;
    didBeginMovieEdits_ = false;
    // Made before the set-up steps because setupScaling already stores the scaling mode in it; the
    // encoder itself is opened only in setupICMCompressor.
    compressor_ = std::make_unique<Compressor>();
    compressor_->setDelegate(this);
    try {
        currentMovieFrame_.reset();
        setupSourceDatareferences();
        setupMovie();
        // The size is refined in stages: start size, then aspect ratio and crop, then scaling. A
        // percentage therefore applies to the cropped picture, and the size is final before the
        // destination and the encoder are set up.
        updateNewWidthAndHeight();
        setupCrop();
        setupScaling();
        setupMovieFrameReader();
        // Has to precede setupICMCompressor, which takes its frame rate and time scale from the
        // values configured here.
        setupTargetFrameRate();
        // When only the sound is converted, no destination writer exists and closeMovie later
        // returns without doing anything.
        if (videoRequiresConversion()) {
            setupDestinationMovieStorage();
            setupICMCompressor();
        }
    } catch (const platform::Exception& e) {
        log("Failed to setup for ICM, %@", e.reason());
        fail("Failed to compress video", platform::format("Failed to setup the ICM compression: %@", e.reason()));
        // The caller (recompressMovie) lets the feedback out with its one-second run-loop wait.
        return nullptr;
    }

    std::shared_ptr<MovieVars> result;
    log("Beginning the ICM");
    try {
        runPhase(result);
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        // Audio may still be converting when the video fails, so it is told to stop before the
        // failure is reported.
        stopAudioCompression();
        cleanupVideoTracks();
        fail("Failed to recompress video",
             platform::format("An exception occurred during ICM processing: %@", e.reason()));
        result.reset();
    }
    log("Ending the ICM");
    return result;
}

// Sound conversion is started first and goes on while the video is fed; mergeFinalMovies waits for
// it. A stopped job leaves the result null, and its unfinished destination file is never opened as
// a movie.
void ICMRecompressor::runPhase(std::shared_ptr<MovieVars>& result) {
    convertAudio();
    if (videoRequiresConversion()) feedFramesToICM();
    if (isStopped()) {
        stopAudioCompression();
        cleanupVideoTracks();
        return;
    }
    closeMovie();
    result = mergeFinalMovies();
}

// ---- Set-up ---------------------------------------------------------------------------------

void ICMRecompressor::setupCrop() {
    // The pool has the size before cropping, because processFrame changes the aspect ratio first
    // and crops the result.
    if (parameters_->changeAspectRatio()) {
        newWidth_ = sizeScaledWidthAspectRatio(newHeight_);
        scalersPixelBufferPool_ = PixelBufferPool::initWithWidthAndHeight(newWidth_, newHeight_);
    }
    const std::shared_ptr<Cropping>& cropping = parameters_->cropping();
    if (!cropping || !cropping->isNotEmpty()) return;
    // The frames already have their changed aspect here: the crop is clipped against them as
    // they are (the aspect ratio is applied once), then to whole pixels inside the frame.
    const platform::Rect video(0, 0, static_cast<float>(newWidth_), static_cast<float>(newHeight_));
    const platform::Rect area = cropping->croppingAreaForVideo(video);
    // Edges are rounded inwards so that no partly covered pixel gets in. An area starting at 10.4
    // with a width of 100.2 ends at 110.6: it becomes 11 to 110, which is 99 pixels wide.
    const float x0 = std::max(0.0f, std::ceil(area.origin.x)), y0 = std::max(0.0f, std::ceil(area.origin.y));
    const float x1 = std::min(video.size.width, std::floor(area.origin.x + area.size.width));
    const float y1 = std::min(video.size.height, std::floor(area.origin.y + area.size.height));
    if (x1 - x0 < 1 || y1 - y0 < 1) {
        // Named by the crop's own rectangle: its overlap with the frame is empty.
        const platform::Rect& own = cropping->cropArea();
        platform::Exception::raise(
            "Crop", "The crop area %@ lies outside the video frame %@",
            platform::format("{{%g, %g}, {%g, %g}}", own.origin.x, own.origin.y, own.size.width, own.size.height),
            platform::format("{%d, %d}", newWidth_, newHeight_));
    }
    // A rectangle that is not empty is also the switch for later steps: it turns on cropping in
    // processFrame and keeps argbFrames at the source's size.
    cropGrabRect_ = platform::Rect(x0, y0, x1 - x0, y1 - y0);
    logMessage(kLoggingVideo, "Crop for movie is %@, orig frame size %@",
               platform::format("{{%g, %g}, {%g, %g}}", cropGrabRect_.origin.x, cropGrabRect_.origin.y,
                                cropGrabRect_.size.width, cropGrabRect_.size.height),
               platform::format("{%d, %d}", newWidth_, newHeight_));
    newWidth_ = static_cast<std::int32_t>(cropGrabRect_.size.width);
    newHeight_ = static_cast<std::int32_t>(cropGrabRect_.size.height);
    logMessage(kLoggingVideo, "Setting up a cropping pixel buffer pool %d x %d", newWidth_, newHeight_);
    croppingPixelBufferPool_ = PixelBufferPool::initWithWidthAndHeight(newWidth_, newHeight_);
}

// Sets the target size and the scaling mode only; no frame is scaled here, as the encoder is given
// both. An explicit size wins over the percentage, and 50 percent of 1280 x 720 gives 640 x 360. A
// size with just one side at 0 still counts as explicit, and setupDestinationMovieStorage refuses
// such a size.
void ICMRecompressor::setupScaling() {
    const platform::Size& scale = parameters_->newScale();
    if (scale.width == 0 && scale.height == 0) {
        const float percentage = parameters_->newScalePercentage();
        if (percentage != 0) {
            newWidth_ = static_cast<std::int32_t>(percentage / 100.0f * static_cast<float>(newWidth_));
            newHeight_ = static_cast<std::int32_t>(percentage / 100.0f * static_cast<float>(newHeight_));
        }
    } else {
        newWidth_ = static_cast<std::int32_t>(scale.width);
        newHeight_ = static_cast<std::int32_t>(scale.height);
    }
    std::string text;
    // If the aspect ratio need not be kept, the compressor stays at its initial 'sp2p' mode and
    // the logged mode name is empty.
    if (parameters_->keepAspectRatio()) {
        switch (parameters_->keepAspectRatioMethod()) {
            case 0:
                compressor_->setScalingMode(fourCharCode("lett"));
                text = "Letterbox";
                break;
            case 1:
                compressor_->setScalingMode(fourCharCode("trim"));
                text = "Trim";
                break;
            case 2:
                compressor_->setScalingMode(fourCharCode("sc2c"));
                text = "Clean aperture";
                break;
            default:
                compressor_->setScalingMode(fourCharCode("sp2p"));
                text = "Production aperture";
                break;
        }
    }
    logMessage(kLoggingVideo, "Setup scaling mode to %@. Scaled video size is %d x %d", text, newWidth_, newHeight_);
}

void ICMRecompressor::setupTargetFrameRate() {
    double rate = parameters_->frameRate();
    if (parameters_->limitFpsToSourceMovieFps()) {
        const float source = QTMovie::frameRate(sourceMovieVars_->movie().get());
        if (source > 0) {
            logMessage(kLoggingVideo, "Limiting the conversion to rate %2.2f (source movie rate)",
                       static_cast<double>(source));
            rate = source;
        } else {
            logMessage(kLoggingVideo,
                       "Rate limiting was requested, but we can't get a non-zero value from the source movie");
        }
    }
    // Stored because every pass configures the timer from it again, and the encoder gets it as its
    // expected rate.
    outputFrameRate_ = rate;
    // Refuses a rate of 0 (or any the clock cannot count with) and a speed that is not positive
    // with a clear error, before anything is written.
    timer_.configureForRate(rate);
    // Called for its check alone: the result is dropped, and performICMPass works out the real
    // source times.
    if (parameters_->changeMovieRate())
        timer_.sourceTimeForFrameTime(0, sourceMovieTimescale_, parameters_->changeMovieRateValue());
}

void ICMRecompressor::setupDestinationMovieStorage() {
    logMessage(kLoggingDebug, "Setup destination movie storage");
    destinationPath_ = tempName("DCV");
    // Registered before the file is opened, so the path is already known as temporary if opening
    // it fails.
    registerTemporaryThing(destinationPath_);
    if (newWidth_ <= 0 || newHeight_ <= 0) platform::Exception::raise("NoTrack", "NewMovieTrack() failed (%d)", -50);
    try {
        // Opens the file without a track. The track needs the encoder's image description, so
        // createMediaForWriter adds it once the writer asks for its media.
        destWriter_ = std::make_unique<platform::media::MovieWriter>(destinationPath_,
                                                                     platform::media::MovieContainer::QuickTimeMovie);
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        platform::Exception::raise("CantStartEditing", "BeginMediaEdits() failed: %@", e.reason());
    }
    logMessage(kLoggingDebug, "Setup destination movie storage, OK");
}

// Opens the encoding session at the final size. The zeros for codec and quality matter only if the
// job has no stored settings, which otherwise supply both.
void ICMRecompressor::setupICMCompressor() {
    if (!parameters_->temporaryFileLocation().empty())
        compressor_->setTemporaryFolder(parameters_->temporaryFileLocation());
    // Frame times and durations count in the output clock's scale, so the session does too.
    compressor_->createCompressionSession(platform::Size{static_cast<float>(newWidth_), static_cast<float>(newHeight_)},
                                          kKeyFrameInterval, static_cast<float>(outputFrameRate_), 0, 0,
                                          timer_.timeScale(), parameters_->videoSettings().get(), true);
    if (parameters_->hasEffectsStack()) effectStack_ = parameters_->effectStack();
}

// ---- Passes ---------------------------------------------------------------------------------

void ICMRecompressor::convertAudio() {
    // Without a conversion audioCompressor_ stays null, and the later waiting and merging steps
    // read that as nothing to wait for.
    if (!audioRequiresConversion()) return;
    audioCompressor_ = std::make_unique<AudioRecompressor>(parameters_, this, qtMovie_, clock_);
    log("Compressing audio ... ");
    audioCompressor_->start();
}

// Drives the encoder through its passes. With two passes the first only gathers statistics,
// doInterpassProcessing switches to output, and the second ends with multipassComplete(). The
// frame writer is started ahead of all this, since the first encoded frame can arrive during any
// compressFrame call.
void ICMRecompressor::feedFramesToICM() {
    videoFrameWriter_->start();
    didBeginMovieEdits_ = true;
    passNumber_ = 1;
    useNewTimingMethod_ = Utils::systemVersion().isSnowLeopard();
    phases_.videoStarted = clock_->now();
    log("Compressing video ...");
    try {
        // This call also puts the session into its first-pass mode, so it belongs directly before
        // the loop.
        if (compressor_->supportsMultipass()) {
            // Progress counts the passes this encoder really makes.
            expectedNumberOfPasses_ = compressor_->expectedPassCount();
            // A stop during a pass makes performICMPass return early; endPass still releases that
            // pass's encoder before the loop ends.
            while (!compressor_->multipassComplete() && !isStopped()) {
                log("Video compression pass %d", passNumber_);
                compressor_->beginPass();
                performICMPass();
                compressor_->endPass();
                if (!compressor_->outputFramesInThisPass()) compressor_->doInterpassProcessing();
                ++passNumber_;
            }
        } else {
            expectedNumberOfPasses_ = 1;
            log("Performing single pass video compression");
            performICMPass();
        }
    } catch (const platform::Exception&) {
        log("Elapsed: %.0fs", clock_->now() - startedCompressingAt_);
        // The writer's thread has to be stopped even after a failure. A second error from doing so
        // is only logged, so the exception rethrown below is the one that caused the trouble.
        try {
            waitForCompressorAndVideoWriter();
        } catch (const platform::Exception& e) {
            log("%@", e.reason());
        }
        throw;
    }
    log("Elapsed: %.0fs", clock_->now() - startedCompressingAt_);
    // Outside the try block on purpose: a write failure raised here must not lead to a second wait
    // in the handler.
    waitForCompressorAndVideoWriter();
}

// Runs the movie once through the encoder at the output frame rate. Each turn takes an output
// time, finds the matching source time, makes that frame current, processes it if needed and
// submits it. Clock, frame numbers and movie position are set up again for each pass, because the
// encoder's second pass relies on statistics from the same sequence of frames.
void ICMRecompressor::performICMPass() {
    timer_.configureForRate(outputFrameRate_);
    DecompressedFrame::resetFrameNumbers();
    provideFrames_ = compressor_->provideFramesThisPass();
    log(provideFrames_ ? "Providing video frames data this pass" : "Not Providing video frames data this pass");
    if (compressor_->outputFramesInThisPass()) log("Output frames to disk in this pass - should be last pass");
    rewindToBeginningOfMovie();
    framesProcessed_ = 0;
    const double speed = parameters_->changeMovieRate() ? parameters_->changeMovieRateValue() : 1.0;
    const std::int32_t step = timer_.frameTimeStep();
    while (!isStopped()) {
        const std::int64_t t = timer_.frameTime();
        // Refuses a speed that is not positive with a clear error.
        timeWithinCurrentPass_ = timer_.sourceTimeForFrameTime(t, sourceMovieTimescale_, speed);
        // End of data finishes the pass. Another non-zero status costs just this frame: it is
        // logged, the clock still moves on, and the next frame keeps its proper time.
        const std::int16_t status = moveToNextFrame(timeWithinCurrentPass_, sourceMovieTimescale_, true);
        computeAndSendProgress();
        if (status == kStepEndOfData) {
            phases_.lastFrameFed = clock_->now();
            log("End of source movie reached");
            break;
        }
        if (status != 0) {
            log("Got err %d while moving to next frame", static_cast<int>(status));
        } else {
            // One reference for the session, given back through frameTracking.
            const std::shared_ptr<DecompressedFrame> frame = currentMovieFrame_;
            // A frame that stays current for more than one output time already carries its
            // processed picture. Without this test it would be cropped and given its effects a
            // second time.
            if (frame && provideFrames_ && !frame->bufferHasBeenReplaced()) processFrame(*frame);
            if (frame) {
                ICMFrameTime record;
                // The output time, not the source time, goes to the encoder, so a changed movie
                // speed or frame rate is already worked in.
                record.value = t;
                record.scale = timer_.timeScale();
                record.duration = step;
                record.frameNumber = frame->frameNumber();
                record.flags = 4;
                // Paired with the number that frameTracking stores: lateWorkDone compares the two
                // to see whether the session still holds a frame.
                lastFrameSentToCompressor_ = frame->frameNumber();
                // Negative means not yet set, so only the first frame of the first pass is
                // stamped.
                if (phases_.firstFrameSent < 0) phases_.firstFrameSent = clock_->now();
                // The session has given the frame back by the time this returns, even on failure,
                // so an error is logged and the pass goes on with the next frame.
                const int error = compressor_->compressFrame(*frame->pixelBufferRef(), record, frame);
                if (error != 0)
                    logMessage(kLoggingVideo, "Error sending frame to the compressor, %ld", static_cast<long>(error));
            }
        }
        timer_.incrementNextFrameTimeUsingStep();
    }
}

// Applies aspect ratio, effects and crop in that order, each step reading the buffer the previous
// one left in the frame. The order has to agree with setupCrop, whose rectangle is measured in the
// picture with its changed aspect.
void ICMRecompressor::processFrame(DecompressedFrame& frame) {
    const auto& source = frame.pixelBufferRef();
    platform::Rect working(0, 0, static_cast<float>(source->width()), static_cast<float>(source->height()));
    bool modified = false;
    if (parameters_->changeAspectRatio()) {
        const int newWidth = sizeScaledWidthAspectRatio(source->height());
        // Computed from the whole-pixel width so that the drawn area fits the pool's buffers: a
        // 720 x 480 frame at 1.7778 becomes 853 wide, the ratio is 853/720, and the working width
        // goes from 720 to 853.
        const float ratio = static_cast<float>(newWidth) / static_cast<float>(source->width());
        const auto filter =
            CIFilterFactory::aspectRatioFilter(imaging::CIImage::imageWithPixelBuffer(source), ratio, false);
        std::shared_ptr<imaging::PixelBuffer> buffer =
            scalersPixelBufferPool_ ? scalersPixelBufferPool_->getBuffer() : nullptr;
        working.size.width *= ratio;
        compositor_->drawFilterResultIntoBuffer(*filter, buffer, working);
        frame.replacePixelBuffer(std::move(buffer));
        modified = true;
    }
    if (parameters_->hasEffectsStack()) {
        std::shared_ptr<imaging::CIFilter> filter;
        // Raised again under the name "Server" with the reason kept, so the final report says that
        // the effects were at fault.
        try {
            filter = CIFilterFactory::generateFromEffectStack(
                imaging::CIImage::imageWithPixelBuffer(frame.pixelBufferRef()), effectStack_, effectsDistanceScale_);
        } catch (const platform::Exception& e) {
            platform::Exception::raise("Server", "Error while applying effects, %@", e.reason());
        }
        // No filter means the stack has nothing to draw, and the frame keeps its present buffer.
        if (filter) {
            // The chain reads its input lazily while the bands render in parallel, so the result
            // goes to a buffer of its own rather than over the pixels still being read.
            const int width = frame.pixelBufferRef()->width(), height = frame.pixelBufferRef()->height();
            // The size comes from the actual frame, which argbFrames may have reduced to the
            // output size, so it cannot be settled during set-up. The pool is rebuilt only when
            // that size changes.
            if (!effectsPixelBufferPool_ || effectsPoolWidth_ != width || effectsPoolHeight_ != height) {
                effectsPixelBufferPool_ = PixelBufferPool::initWithWidthAndHeight(width, height);
                effectsPoolWidth_ = width;
                effectsPoolHeight_ = height;
            }
            std::shared_ptr<imaging::PixelBuffer> buffer =
                effectsPixelBufferPool_ ? effectsPixelBufferPool_->getBuffer() : nullptr;
            compositor_->drawFilterResultIntoBuffer(*filter, buffer, working);
            frame.replacePixelBuffer(std::move(buffer));
            modified = true;
        }
    }
    if (!cropGrabRect_.isEmpty()) {
        std::shared_ptr<imaging::PixelBuffer> buffer =
            croppingPixelBufferPool_ ? croppingPixelBufferPool_->getBuffer() : nullptr;
        const auto filter = cropFilter(frame);
        const imaging::ImageRef output = filter->outputImage();
        // The crop filter's output keeps its position within the larger picture, so the output's
        // own extent names the area to draw; an area starting at 0,0 would take the wrong part.
        compositor_->drawFilterResultIntoBuffer(*filter, buffer, output ? output->extent() : cropGrabRect_);
        frame.replacePixelBuffer(std::move(buffer));
        modified = true;
    }
    if (modified) {
        frame.setFrameModified();
        // Counts frames, not steps: one that is both cropped and given effects adds 1.
        ++framesProcessed_;
    }
}

// Chooses the size in which source frames are delivered. Drawing effects at a smaller output size
// saves work, but is allowed only when nothing else depends on the source's size and the stack can
// be scaled along with the picture. In every other case the movie's own size is returned.
CVRecompressor::ArgbFrames ICMRecompressor::argbFrames(const platform::Size& movieSize) {
    // Reset first, so that the early returns below do not leave a factor from an earlier call for
    // processFrame to use.
    effectsDistanceScale_ = 1.0;
    // The aspect and crop steps work at the source's size, after the effects.
    if (!parameters_->hasEffectsStack() || parameters_->changeAspectRatio() || !cropGrabRect_.isEmpty())
        return {movieSize};
    const platform::Size output{static_cast<float>(newWidth_), static_cast<float>(newHeight_)};
    const auto factor = EffectStackScaling::downscaleFactor(movieSize, output);
    // Taken from the job's parameters, since effectStack_ is not filled until setupICMCompressor.
    const platform::Value stack = parameters_->effectStack();
    if (!factor || !EffectStackScaling::scalesWithPicture(stack, *factor)) return {movieSize};
    // Letterbox and trim fit the frame otherwise unless its shape is the output's exactly.
    if (parameters_->keepAspectRatio() && movieSize.width * output.height != movieSize.height * output.width)
        return {movieSize};
    // Reached with kept proportions only if both shapes agree, tested by cross-multiplying to
    // avoid a rounded quotient: 1920 x 1080 to 1280 x 720 gives 1382400 on both sides. The factor
    // is handed on by processFrame so that distances within the effects shrink with the picture.
    effectsDistanceScale_ = *factor;
    logMessage(kLoggingVideo, "The effects are drawn at the output size %d x %d", newWidth_, newHeight_);
    return {output, EffectStackScaling::blurs(stack)};
}

std::shared_ptr<imaging::CIFilter> ICMRecompressor::cropFilter(const DecompressedFrame& frame) const {
    // The lookup by name below depends on the built-in filters having been registered.
    imaging::registerBuiltinFilters();
    auto filter = imaging::CIFilter::filterWithName("CICrop");
    if (!filter) platform::Exception::raise("Compressor", "Unable to make the crop filter");
    filter->setDefaults();
    filter->setValueForKey(platform::Value(imaging::CIImage::imageWithPixelBuffer(frame.pixelBufferRef())),
                           imaging::kCIInputImageKey);
    // The vector holds origin and size, not two corners.
    filter->setValueForKey(
        platform::Value(imaging::CIVector::make(cropGrabRect_.origin.x, cropGrabRect_.origin.y,
                                                cropGrabRect_.size.width, cropGrabRect_.size.height)),
        "inputRectangle");
    return filter;
}

// Share of the video progress that belongs to one pass; the shares of a job add up to 1. Two
// passes get 0.2 and 0.8, three get 0.1, 0.1 and 0.8. Four passes have tables of their own, chosen
// by the timing method.
float ICMRecompressor::percentForPassNumber(int pass, int totalPasses) const {
    if (totalPasses < 2) return 1.0f;
    if (totalPasses == 4) {
        if (useNewTimingMethod_) return pass == 1 ? 0.1f : pass == 2 ? 0.14f : pass == 3 ? 0.71f : 0.05f;
        return pass == 2 ? 0.3f : pass == 3 ? 0.6f : 0.05f;
    }
    return pass == totalPasses ? 0.8f : 0.2f / static_cast<float>(totalPasses - 1);
}

// Video fills up to 99 points and finished audio adds 1. Halfway through the second of two passes,
// the first contributes 0.2 x 99 = 19.8 and the current one 0.5 x 100 x 0.8 x 0.99 = 39.6; with
// the audio at 100 percent the report is 60.4.
void ICMRecompressor::computeAndSendProgress() {
    float done = 0;
    if (expectedNumberOfPasses_ >= 2 && passNumber_ >= 2)
        for (int p = 1; p < passNumber_; ++p) done += percentForPassNumber(p, expectedNumberOfPasses_) * 99.0f;
    float current = 0;
    if (timeWithinCurrentPass_ > 0 && sourceMovieDuration_ > 0) {
        // Capped at 1, as the last source time asked for can lie beyond the movie's duration.
        const float fraction =
            std::min(1.0f, static_cast<float>(timeWithinCurrentPass_) / static_cast<float>(sourceMovieDuration_));
        current = fraction * 100.0f * percentForPassNumber(passNumber_, expectedNumberOfPasses_) * 0.99f;
    }
    if (passNumber_ != lastPassNum_) {
        lastPassNum_ = passNumber_;
        const double now = clock_->now();
        // Set in the first pass only, so the elapsed times logged here and in feedFramesToICM
        // cover all passes together.
        if (passNumber_ == 1) startedCompressingAt_ = now;
        log("Started pass: %d at %@. Elapsed: %.0fs", passNumber_, platform::Date::now(), now - startedCompressingAt_);
    }
    keepAwake_.userActivity();
    if (feedbackClient_)
        feedbackClient_->progressUpdateEta(lastAudioProgressUpdateValue_.load() / 100.0 + current + done, std::nullopt);
}

// True once the session has given back the last frame sent and the writer's queue is empty. The
// completed number is atomic because the tracking callback stores it.
bool ICMRecompressor::lateWorkDone() const {
    return lastFrameCompletedByCompressor_.load() == lastFrameSentToCompressor_ && videoFrameWriter_->queueSize() == 0;
}

// Ends the video side in a fixed order: the flush pushes the last encoded frames into the writer's
// queue, the loop gives them time to be written, and then the writer is stopped. Stopping it
// before the flush would leave the final frames without a writer.
void ICMRecompressor::waitForCompressorAndVideoWriter() {
    compressor_->flush();
    // The run loop turns until the session has given back every frame and the writer has taken
    // what was queued (asked to at once, not at its next slice), at most 0.5 s, so late callbacks
    // arrive without a fixed pause; a stopped job has nothing more to wait for.
    videoFrameWriter_->writeQueuedFramesNow();
    platform::RunLoop& loop = platform::RunLoop::current();
    const double deadline = loop.now() + kPauseBeforeWriterStopSeconds;
    // Turns the loop in short slices, the last one cut to the deadline, so that the conditions are
    // tested again often and the wait does not overrun.
    while (!isStopped() && !lateWorkDone() && loop.now() < deadline)
        loop.runUntil(std::min(deadline, loop.now() + kLateWorkPollSeconds));
    const bool written = videoFrameWriter_->stop();
    phases_.writerStopped = clock_->now();
    // A writer that could not finish is an error only for a job that was meant to finish; a
    // stopped job may leave frames unwritten.
    if (!written && !isStopped())
        platform::Exception::raise(kVideoWriteException, "Unable to write the video frames to disk (error %d%@)",
                                   videoFrameWriter_->lastError(),
                                   std::string(videoFrameWriter_->gaveUp() ? ", gave up waiting" : ""));
}

// ---- Closing and merging --------------------------------------------------------------------

void ICMRecompressor::closeMovie() {
    // Nothing to close if the video was not converted. Clearing the flag also makes a second call
    // harmless.
    if (!didBeginMovieEdits_ || !destWriter_) return;
    didBeginMovieEdits_ = false;
    // Nothing written means no video: the job fails rather than deliver a movie without it.
    if (!destVideoMedia_ || destVideoMedia_->sampleCount() == 0)
        platform::Exception::raise("NoTrack",
                                   "Unable to insert the video track into the movie: no video frame was written");
    logMessage(kLoggingVideo, "Inserting video media, media display duration %@",
               platform::format("%d frames", static_cast<int>(destVideoMedia_->sampleCount())));
    // Finishing completes the file on disk. Only then are the writer objects released and the path
    // opened again as a movie for the merge.
    try {
        destWriter_->finish();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        cleanupVideoTracks();
        platform::Exception::raise("NoTrack", "Unable to insert the video track into the movie: %@", e.reason());
    }
    cleanupVideoTracks();
    destinationMovieVars_ = holderWithReferences(destinationPath_, false);
    destinationMovieVars_->setupMovieFromDataRefs();
}

// The media object was built on the writer and goes first, so that it does not outlive what it
// refers to.
void ICMRecompressor::cleanupVideoTracks() {
    destVideoMedia_.reset();
    destWriter_.reset();
}

// Leaves a finished conversion alone, which makes this usable on any failure or stop path, also
// when no audio is converted.
void ICMRecompressor::stopAudioCompression() {
    if (audioCompressor_ && !audioCompressor_->audioConversionCompleted()) audioCompressor_->stop();
}

// Returns true at once if there is no audio to wait for. It returns false both for a stopped job
// and for a conversion that stalled; the caller tells them apart with isStopped().
bool ICMRecompressor::waitForAudioCompressor() {
    if (!audioCompressor_) return true;
    platform::RunLoop& loop = platform::RunLoop::current();
    double last = audioCompressor_->lastProgressPercent();
    int waits = 0;
    for (;;) {
        if (audioCompressor_->audioConversionCompleted())
            return audioCompressor_->waitForConversion();  // joins the finished conversion
        if (isStopped()) return false;
        // The limit is on consecutive waits without progress, not on total time, so a long
        // conversion may take as long as it likes while its percentage keeps moving.
        if (waits >= AudioRecompressor::kWaitsWithoutProgress) {
            log("We timed out while waiting for the audio conversion process to complete");
            return false;
        }
        logMessage(kLoggingVideo, "Still waiting for audio conversion to complete");
        // Each wait lasts at most a second, so the count of waits is also a count of seconds,
        // which is how mergeFinalMovies words its error.
        const double deadline = loop.now() + 1.0;
        // Woken at once by completion, progress (both through the audio's link) and `stop`.
        loop.runUntil(
            [&] {
                return audioCompressor_->audioConversionCompleted() || isStopped() ||
                       audioCompressor_->lastProgressPercent() != last;
            },
            deadline);
        const double now = audioCompressor_->lastProgressPercent();
        if (now != last) {
            last = now;
            logMessage(kLoggingVideo, "Audio is still being converted (at %d%%) ...", static_cast<int>(now));
            waits = 0;
        } else if (loop.now() >= deadline) {
            // Only a full second without change counts. If the loop returns early with neither
            // progress nor completion, the counter stays as it is.
            logMessage(kLoggingVideo, "Waiting for some progress in the audio conversion");
            ++waits;
        }
    }
}

// Waits for the sound, then joins it with the new video. A stopped job gives null without an
// exception, whereas a stalled or failed conversion raises, so the movie is not delivered with its
// sound silently missing.
std::shared_ptr<MovieVars> ICMRecompressor::mergeFinalMovies() {
    if (!waitForAudioCompressor()) {
        if (isStopped()) {
            stopAudioCompression();
            return nullptr;
        }
        platform::Exception::raise("Audio", "The audio conversion made no progress for %d seconds",
                                   AudioRecompressor::kWaitsWithoutProgress);
    }
    phases_.mergeStarted = clock_->now();
    if (audioCompressor_) phases_.soundCompleted = audioCompressor_->completedAt();
    if (audioCompressor_ && !audioCompressor_->conversionSucceeded())
        platform::Exception::raise("Audio", "The audio conversion failed (error %d)",
                                   audioCompressor_->conversionStatus());
    // Holds one movie at most, and stays empty when no audio track was converted.
    std::vector<std::shared_ptr<MovieVars>> convertedSound;
    if (audioCompressor_ && audioCompressor_->numAudioTracksConverted() > 0 && audioCompressor_->compressedMovieVars())
        convertedSound.push_back(audioCompressor_->compressedMovieVars());
    std::shared_ptr<MovieVars> merged = BaseCompressor::mergeFinalMovies(convertedSound);
    completeMergeFinalMovies(merged);
    return merged;
}

// ---- Callbacks ------------------------------------------------------------------------------

void ICMRecompressor::audioProgressUpdate(double percent) {
    assert(platform::isMainThread() && "audio progress arrives on the main thread");
    lastAudioProgressUpdateValue_.store(percent);
}

// Hands the frame to the writer's queue. Platform exceptions are stopped here because the call
// comes from inside the session, with its mutex held and possibly more packets still to deliver.
int ICMRecompressor::frameCompressed(Compressor&, const EncodedFrameRef& frame) {
    logMessage(kLoggingVideo, "Sending frame to frame writer");
    try {
        videoFrameWriter_->writeFrame(frame);
    } catch (const platform::Exception& e) {
        log("Error writing frame, %@", e.reason());
    }
    return 0;
}

// Notes which source frame the session has finished with. References of another type are only
// logged, since they carry no frame number for lateWorkDone to compare.
void ICMRecompressor::frameTracking(Compressor&, std::uint32_t flags, const FrameReference& reference) {
    if ((flags & Compressor::kSourceFrameReleased) == 0 || !reference) return;
    if (const auto* frame = dynamic_cast<const DecompressedFrame*>(reference.get())) {
        lastFrameCompletedByCompressor_ = frame->frameNumber();
        logMessage(kLoggingVideo, "Compressor done with frame %ld, rc: %d (PB %@)", frame->frameNumber(),
                   static_cast<int>(reference.use_count()), frame->description());
    } else {
        logMessage(kLoggingVideo, "Frame tracker got a reference of %@", reference);
    }
    // The reference itself goes when the session lets go of its copy.
}

// Called back by the writer when it needs somewhere to put frames, by which time the encoder's
// image description is known. The writer gets a plain pointer while ownership stays here, so the
// writer must be stopped before cleanupVideoTracks releases the media.
void ICMRecompressor::createMediaForWriter(VideoFrameWriter& writer,
                                           const platform::media::TrackFormat& imageDescription, std::int32_t) {
    if (!destWriter_) return;
    destVideoMedia_ = std::make_unique<MovieWriterVideoMedia>(*destWriter_, imageDescription);
    writer.setMedia(destVideoMedia_.get());
}

bool ICMRecompressor::writingFrame(const EncodedFrame& frame, std::int64_t decodeTime, std::int64_t duration) {
    logMessage(kLoggingVideo, "Writing frame %ld, time %lld, duration %lld", static_cast<long>(frame.decodeNumber),
               static_cast<long long>(decodeTime), static_cast<long long>(duration));
    return true;
}

// Only logs. The failure takes effect when waitForCompressorAndVideoWriter stops the writer, gets
// false back and raises with the writer's last error.
void ICMRecompressor::handleError(int error, const std::string& exceptionName, const std::string& message) {
    logMessage(kLoggingVideo, "Got error %@ (%@) during video write, %d", exceptionName, message, error);
}
