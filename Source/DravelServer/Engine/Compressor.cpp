/*
 * Wraps a video encoder as a session that turns pixel buffers into timed encoded frames and passes
 * them to a delegate. Creating a session merges the job's settings and opens an encoder;
 * compressFrame and flush then push pictures through it, and both hand the resulting packets to
 * deliver, which numbers them or drops them depending on the pass flags. For two passes the caller
 * runs supportsMultipass, then beginPass, frames, endPass and doInterpassProcessing until
 * multipassComplete. The session mutex is recursive because creation calls cleanup, which in turn
 * calls flush, and each of them locks it.
 */
#include "DravelServer/Engine/Compressor.h"

#include <cmath>
#include <filesystem>

#include "KVDCommonTiger/NameForTempFile.h"
#include "KVDCommonTiger/OwnedTemporaryNames.h"
#include "SettingsDialogs/VideoSettings.h"
#include "foundation/Exception.h"

using platform::media::EncoderPass;
using platform::media::ScalingMode;

int CompressorDelegate::frameCompressed(Compressor&, const EncodedFrameRef&) {
    return 0;
}
void CompressorDelegate::frameTracking(Compressor&, std::uint32_t, const FrameReference&) {}

namespace {

// Turns the job's four-character scaling code into the encoder's mode. An unknown code is not an
// error: it stretches to the production aperture, just as 'sp2p', the initial value of
// scalingMode_, does.
ScalingMode scalingModeFor(OSType mode) {
    switch (mode) {
        case fourCharCode("lett"):
            return ScalingMode::Letterbox;
        case fourCharCode("trim"):
            return ScalingMode::Trim;
        case fourCharCode("sc2c"):
            return ScalingMode::StretchToCleanAperture;
        default:
            return ScalingMode::StretchToProductionAperture;
    }
}

}  // namespace

Compressor::Compressor() = default;

Compressor::~Compressor() {
    // The delegate is not retained and may be gone: frames still pending are discarded.
    delegate_ = nullptr;
    // An exception must not leave a destructor, so a failure while finishing the encoder or
    // removing files is logged here and goes no further.
    try {
        cleanup();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
    }
}

// Replaces whatever session exists. The old one is completed first, so its pending frames still
// reach the delegate, and then counters and pass state start again. A failure further down raises
// with the old session already gone, so after an exception hasSession() is false. The unnamed
// second argument is ignored.
void Compressor::createCompressionSession(platform::Size size, int, float expectedFrameRate, OSType codec,
                                          std::uint32_t quality, std::int32_t timeScale,
                                          const SavedSettings* videoSettings, bool allowMultipassEncoding) {
    std::lock_guard lock(sessionMutex_);
    cleanup();
    timeScale_ = timeScale;
    encoded_ = 0;
    written_ = 0;
    decodeNumber_ = 0;
    expectedFrameRate_ = expectedFrameRate;
    multipassModeFlags_ = 0;
    multipassDone_ = false;
    multipassIsEnabled_ = false;
    twoPassCapable_ = false;
    firstPassBitRate_ = 0;
    const platform::media::ComponentRegistry& registry =
        registry_ ? *registry_ : platform::media::ComponentRegistry::shared();

    platform::media::VideoEncoderSettings settings;
    settings.quality = platform::media::qualityTargetForCodecQuality(quality);
    // Stored settings win over the codec, quality and frame rate given as arguments; those
    // arguments count only when there are no settings or they are empty.
    if (videoSettings && !videoSettings->isEmpty()) {
        VideoCompressionSettings values;
        bool copied = true;
        try {
            VideoSettings component(registry);
            component.loadSettings(videoSettings);
            values = component.settings();
        } catch (const platform::Exception& e) {
            log("%@", e.reason());
            logMessage(kLoggingVideo,
                       "Unable to setup / copy the video settings into the ICM compresssion session, err %d",
                       kNoCodecErr);
            // Noted in a flag and raised after the handler, so that the caller sees the "CCS"
            // exception and not the one from loading the settings.
            copied = false;
        }
        // Without options the scaling mode cannot be set, as with the platform's own session.
        if (!copied) platform::Exception::raise(kCCSException, "Unable to set the scaling mode, %d", -50);
        // A stored rate of 0 means no rate was chosen, and the caller's expected rate stays in
        // force.
        if (values.frameRate != 0) expectedFrameRate_ = static_cast<float>(values.frameRate);
        codec = values.codecType;
        multipassIsEnabled_ = values.multipass;
        settings.quality = platform::media::qualityTargetForCodecQuality(values.spatialQuality);
        settings.keyFrameInterval = values.keyFrameRate > 0 ? values.keyFrameRate : 0;
        // Bytes per second become bits per second: 500000 gives 4000000. The cast comes before the
        // multiplication so that a large rate is multiplied in 64 bits.
        settings.averageBitRate = static_cast<std::int64_t>(values.dataRate) * 8;
    } else {
        logMessage(kLoggingVideo, "Using key frame interval of %ld", 0L);
        logMessage(kLoggingVideo, "Setting up compressor using older method");
    }
    if (timeScale_ <= 0) platform::Exception::raise(kCCSException, "Unable to create the compression session, %d", -50);
    component_ = registry.imageCompressor(codec);
    if (!component_)
        platform::Exception::raise(kCCSException, "Unable to create the compression session, %d", kNoCodecErr);
    // The caller can veto multipass but not force it: the settings have to ask for it, and the
    // chosen component has to support it as well.
    if (!allowMultipassEncoding) multipassIsEnabled_ = false;
    twoPassCapable_ = platform::media::VideoEncoder::supportsTwoPass(*component_);
    // The path is made only when two passes are really possible, so its presence later serves as
    // the sign that beginPass may run.
    if (multipassIsEnabled_ && twoPassCapable_) {
        try {
            statisticsPath_ =
                FileManager::defaultManager().nameForTempFile(temporaryFolder_, ownedTemporaryPrefix("multipass"));
        } catch (const platform::Exception& e) {
            log("%@", e.reason());
            platform::Exception::raise(kCompressorException, "Unable to setup the multipass storage: %@", e.reason());
        }
    }

    // Without a positive rate the encoder is told 30 frames per second. This affects the encoder's
    // settings and the default duration, while the real frame times still come with each frame.
    const platform::media::Rational rate =
        expectedFrameRate_ > 0 ? platform::media::exactFrameRate(static_cast<double>(expectedFrameRate_))
                               : platform::media::Rational{30, 1};
    settings.width = static_cast<int>(size.width);
    settings.height = static_cast<int>(size.height);
    settings.timeScale = timeScale_;
    settings.frameRate = rate;
    // Length of one frame in time-scale units, for frames handed in without a valid duration. A
    // scale of 600 at 30/1 gives 20; a scale of 10 at 30/1 would give 0 and is raised to 1, so no
    // frame gets an empty duration.
    defaultDuration_ =
        std::max<std::int64_t>(1, timeScale_ * rate.denominator / std::max<std::int64_t>(1, rate.numerator));
    // Kept without pass, scaling mode or statistics path, which openEncoder adds to a copy for
    // each pass.
    encoderSettings_ = settings;
    // A single pass outputs what it encodes; a multipass session opens its encoder per pass.
    multipassModeFlags_ = kPassOutputEncodedFrames;
    openEncoder(EncoderPass::Single);
}

// Builds an encoder for one pass from the stored session settings. It works on a copy, so the bit
// rate filled in for a last pass does not stick in encoderSettings_, where endPass still tests for
// a missing data rate.
void Compressor::openEncoder(EncoderPass pass) {
    platform::media::VideoEncoderSettings settings = encoderSettings_;
    settings.pass = pass;
    settings.scaling = scalingModeFor(scalingMode_);
    if (pass != EncoderPass::Single) settings.statisticsPath = statisticsPath_.value_or("");
    // With no data rate in the settings, the last pass takes the rate measured by endPass, or the
    // minimum if none was measured.
    if (pass == EncoderPass::Last && settings.averageBitRate <= 0)
        settings.averageBitRate = firstPassBitRate_ > 0 ? firstPassBitRate_ : kMinimumBitRate;
    try {
        compressor_ = std::make_unique<platform::media::VideoEncoder>(*component_, settings);
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        platform::Exception::raise(kCCSException, "Unable to create the compression session: %@", e.reason());
    }
    // Every encoder gets a description object of its own. Frames already handed out share
    // ownership of the earlier one, so replacing it here does not change them.
    imageDescription_ = std::make_shared<const platform::media::TrackFormat>(compressor_->trackFormat());
}

platform::Size Compressor::encodedSize() const {
    if (!compressor_) return {};
    return {static_cast<float>(compressor_->width()), static_cast<float>(compressor_->height())};
}

void Compressor::giveBack(const FrameReference& reference) {
    if (delegate_) delegate_->frameTracking(*this, kSourceFrameReleased, reference);
}

// Feeds one picture and hands on whatever packets are finished by then. Each way of returning
// gives the reference back exactly once, and before any encoded frame is delivered, so the
// delegate sees frameTracking ahead of frameCompressed within one call. Frames refused for their
// duration or for want of a session return 0, not an error.
int Compressor::compressFrame(const platform::imaging::PixelBuffer& buffer, const ICMFrameTime& frameTime,
                              bool durationsValid, const FrameReference& reference) {
    std::lock_guard lock(sessionMutex_);
    if (durationsValid && frameTime.duration < 1) {
        giveBack(reference);
        log("Can't store frams with a zero duration - you'd better fill one in! - frame ignored");
        return 0;
    }
    logMessage(kLoggingVideo, "Compressing frame time:%lld, duration:%ld", static_cast<long long>(frameTime.value),
               static_cast<long>(frameTime.duration));
    if (!compressor_) {
        giveBack(reference);
        return 0;
    }
    // Counts frames offered to the encoder, including those it fails on, and is not reset between
    // passes: 100 source frames in two passes end at 200.
    ++encoded_;
    std::vector<platform::media::EncodedPacket> packets;
    int status = 0;
    try {
        packets = compressor_->encode(buffer, frameTime.value, durationsValid ? frameTime.duration : defaultDuration_);
    } catch (const platform::Exception& e) {
        logMessage(kLoggingVideo, "Error during encoding: %@", e.reason());
        status = kCodecErr;
    }
    // The encoder holds its own copy of the picture by now, whatever became of the encode.
    giveBack(reference);
    // After a failed encode the vector is empty and this does nothing.
    deliver(std::move(packets));
    return status;
}

// Wraps each packet with the session's time scale and image description. In a statistics pass the
// packets are dropped before they are numbered, so the first frame of the output pass still gets
// decode number 1.
void Compressor::deliver(std::vector<platform::media::EncodedPacket> packets) {
    for (platform::media::EncodedPacket& packet : packets) {
        if (!outputFramesInThisPass()) continue;
        auto frame = std::make_shared<EncodedFrame>();
        frame->data = std::move(packet.data);
        frame->decodeTime = packet.decodeTime;
        frame->displayTime = packet.displayTime;
        frame->decodeDuration = packet.duration;
        frame->isKeyFrame = packet.isKeyFrame;
        frame->decodeNumber = ++decodeNumber_;
        frame->timeScale = timeScale_;
        frame->imageDescription = imageDescription_;
        writeEncodedFrameToMovie(frame);
    }
}

// Frames count as written only when a delegate is there to take them, so those discarded by the
// destructor leave the counter alone.
int Compressor::writeEncodedFrameToMovie(const EncodedFrameRef& frame) {
    if (!delegate_) return 0;
    ++written_;
    return delegate_->frameCompressed(*this, frame);
}

// Drains the encoder at the end of a pass. A codec failure is logged and not raised, so cleanup
// and endPass can carry on and release the encoder.
void Compressor::flush() {
    std::lock_guard lock(sessionMutex_);
    if (!compressor_) return;
    std::vector<platform::media::EncodedPacket> packets;
    try {
        packets = compressor_->finish();
    } catch (const platform::Exception& e) {
        logMessage(kLoggingVideo, "Error during writeEncodedFrame, %d", kCodecErr);
        log("%@", e.reason());
    }
    deliver(std::move(packets));
}

void Compressor::cleanup() {
    std::lock_guard lock(sessionMutex_);
    if (compressor_) {
        flush();
        compressor_.reset();
    }
    // Done after the encoder has been destroyed, because a running pass still uses these files.
    removeStatisticsFiles();
}

void Compressor::removeStatisticsFiles() {
    if (!statisticsPath_) return;
    for (const std::string& path : platform::media::VideoEncoder::statisticsFiles(*statisticsPath_)) {
        std::error_code ignored;
        // The overload with an error code does not throw, so a file that was never written or is
        // already gone does not stop the others from being removed.
        std::filesystem::remove(path, ignored);
    }
    statisticsPath_.reset();
}

// More than a query: answering true also switches the session to its statistics pass. Ask it once,
// before the first beginPass; asking again after doInterpassProcessing would put the session back
// into the first pass.
bool Compressor::supportsMultipass() {
    if (!multipassIsEnabled_ || !twoPassCapable_ || !statisticsPath_) return false;
    // The first pass feeds frames and keeps only the encoder's statistics.
    multipassModeFlags_ = kPassWriteToMultiPassStorage;
    return true;
}

void Compressor::beginPass() {
    std::lock_guard lock(sessionMutex_);
    if (!statisticsPath_ || !component_)
        platform::Exception::raise(kCompressorException, "Unable to begin the pass using flags %d",
                                   static_cast<int>(multipassModeFlags_));
    // Drops the encoder left from createCompressionSession, which has been given no frames when
    // the passes start straight after it.
    compressor_.reset();
    try {
        openEncoder(outputFramesInThisPass() ? EncoderPass::Last : EncoderPass::First);
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        platform::Exception::raise(kCompressorException, "Unable to begin the pass using flags %d",
                                   static_cast<int>(multipassModeFlags_));
    }
}

// Order matters here: the flush has to finish the encoder before its average bit rate is read, and
// the rate has to be read before the encoder is released. A first pass that came out at 5000 bits
// per second is stored as 8000, the minimum. Ending an output pass is what makes
// multipassComplete() true and stops the caller's loop.
void Compressor::endPass() {
    flush();
    std::lock_guard lock(sessionMutex_);
    // A quality target reaches the second pass as the bit rate the first one came out at.
    if (compressor_ && !outputFramesInThisPass() && encoderSettings_.averageBitRate <= 0)
        firstPassBitRate_ = std::max<std::int64_t>(kMinimumBitRate, compressor_->averageBitRate());
    compressor_.reset();
    if (outputFramesInThisPass()) multipassDone_ = true;
}

void Compressor::doInterpassProcessing() {
    log("Performing inter pass processing");
    // The encoder's statistics are complete once its first pass has ended: the next pass reads
    // them and outputs the frames. There is nothing to repeat, so nothing can spin.
    multipassModeFlags_ = kPassOutputEncodedFrames | kPassReadFromMultiPassStorage;
}
