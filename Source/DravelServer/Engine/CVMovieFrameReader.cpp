/*
 * Turns a movie's first enabled video track into a stream of time-stamped frames. Setup builds a
 * decoder for that track and flattens its edit list into segments that map media times to movie
 * times. A picture then passes through two slots: decodeNext fills upcoming_, a step moves it to
 * shown_ and makes its movie time the current time, and nextFrame wraps it in a DecompressedFrame.
 * The movie must be set before the visual context, and begin must follow the context setup,
 * because it seeks the decoder to the first segment and refills both slots.
 */
#include "DravelServer/Engine/CVMovieFrameReader.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "DravelServer/Engine/QTLock.h"
#include "QuickTime/QTMovieAdditions.h"
#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"
#include "media/FourCharCode.h"
#include "media/MediaTime.h"

namespace media = platform::media;
namespace imaging = platform::imaging;

std::atomic<long> DecompressedFrame::lastDecompressedFrame_{0};

DecompressedFrame::DecompressedFrame(std::shared_ptr<imaging::PixelBuffer> buffer, std::int64_t timeStamp,
                                     std::int32_t duration)
    : buffer_(std::move(buffer)), timeStamp_(timeStamp), duration_(duration), frameNumber_(lastDecompressedFrame_++) {}

void DecompressedFrame::resetFrameNumbers() {
    lastDecompressedFrame_ = 0;
}

std::string DecompressedFrame::description() const {
    const long width = buffer_ ? buffer_->width() : 0;
    const long height = buffer_ ? buffer_->height() : 0;
    const std::string bufferText =
        buffer_ ? platform::format("%p", static_cast<const void*>(buffer_.get())) : std::string("null");
    return platform::format("Frm %ld (%@), %ld x %ld (t: %ld, dur: %ld)", frameNumber_, bufferText, width, height,
                            static_cast<long>(timeStamp_), static_cast<long>(duration_));
}

void DecompressedFrame::replacePixelBuffer(std::shared_ptr<imaging::PixelBuffer> buffer) {
    buffer_ = std::move(buffer);
    bufferHasBeenReplaced_ = true;
}

CVMovieFrameReader::CVMovieFrameReader(MovieVars::Movie movie, OSType pixelFormat, platform::Size size,
                                       bool smoothDownscaling)
    : smoothDownscaling_(smoothDownscaling) {
    setMovie(std::move(movie));
    setupVisualContext(pixelFormat, size);
    begin();
}

CVMovieFrameReader::~CVMovieFrameReader() {
    decoder_.reset();
    logMessage(kLoggingVideo, "Cleaning up the frame reader");
}

void CVMovieFrameReader::setMovie(MovieVars::Movie movie) {
    movie_ = std::move(movie);
    // The fallback stays in force when there is no movie or its frame rate is 0. Otherwise the
    // duration is time scale over rate with the fraction dropped: 600 at 29.97 frames a second
    // gives 20.
    defaultDuration_ = kFallbackDefaultDuration;
    if (!movie_) return;
    logMessage(kLoggingVideo, "Calculate default duration");
    const float rate = QTMovie::frameRate(movie_.get());
    if (rate != 0)
        defaultDuration_ = static_cast<int>(static_cast<double>(movie_->timeScale()) / static_cast<double>(rate));
    logMessage(kLoggingVideo, "Default duration is %d", defaultDuration_);
    QTMovie(movie_).setupForHighQualityPlayback();
}

std::int32_t CVMovieFrameReader::movieTimeScale() const {
    return movie_ ? movie_->timeScale() : 600;
}

void CVMovieFrameReader::setupVisualContext(OSType pixelFormat, platform::Size size) {
    logMessage(kLoggingVideo, "Setting up visual context");
    // Cleared before anything below can raise, so a failed setup leaves a reader that decodes
    // nothing more instead of one still tied to the earlier track.
    decoder_.reset();
    segments_.clear();
    if (pixelFormat != 0 && pixelFormat != k32ARGBPixelFormat) {
        log("Unable to setup the visual context, %d", -6680);
        platform::Exception::raise(kDecompressionException, "Unable to create the visual context, %d", -6680);
    }
    if (pixelFormat != 0)
        logMessage(kLoggingVideo, "Creating video frames using %@", media::fourCCToString(pixelFormat));
    else
        logMessage(kLoggingVideo, "Creating video frames using the native format of the movie");

    // A movie without video gets no decoder: it simply never shows a frame.
    std::optional<std::size_t> video;
    for (std::size_t i = 0; movie_ && i < movie_->trackCount() && !video; ++i)
        if (movie_->track(i).mediaType() == media::kVideoMediaType && movie_->track(i).isEnabled()) video = i;
    if (!video) {
        logMessage(kLoggingVideo, "Setting up visual context - done");
        return;
    }
    logMessage(kLoggingVideo, "Set visual on movie ...");
    const media::Track& track = movie_->track(*video);
    try {
        const imaging::PixelFormat format =
            pixelFormat == 0 ? imaging::PixelFormat::YUV420Planar : imaging::PixelFormat::ARGB32;
        const platform::Size outputSize =
            pixelFormat == 0 ? platform::Size{} : platform::Size{std::trunc(size.width), std::trunc(size.height)};
        decoder_ = std::make_unique<media::FrameDecoder>(
            movie_->sourceMovie(*video), movie_->sourceTrackIndex(*video), format, outputSize,
            smoothDownscaling_ ? platform::media::FrameScaling::Smooth : platform::media::FrameScaling::Best);
        // Carries an earlier read-ahead setting over to the new decoder. During construction the
        // setting is still 0, and begin turns it on.
        decoder_->setReadAhead(readAheadSeconds_ > 0 ? kReadAheadFrames : 0);
    } catch (const platform::Exception& e) {
        log("Unable to setup the visual context, %d", -2010);
        platform::Exception::raise(kDecompressionException, "Unable to create the visual context, %d (%@)", -2010,
                                   e.reason());
    }
    // Media times are in the decoder's scale; the track's segments in the movie's.
    const std::int32_t mediaScale = decoder_->timeScale();
    const media::Track& sourceTrack = movie_->sourceMovie(*video)->track(movie_->sourceTrackIndex(*video));
    const std::int32_t editMediaScale = sourceTrack.timeScale();
    std::int64_t movieOffset = 0;
    for (const media::EditSegment& e : track.edits()) {
        // Empty edits, which have a negative media time, and edits without length get no segment,
        // as there is nothing to decode for them.
        if (e.mediaTime >= 0 && e.mediaDuration > 0 && e.trackDuration > 0)
            segments_.push_back(Segment{movieOffset, media::scaleRounded(e.mediaTime, mediaScale, editMediaScale),
                                        media::scaleRounded(e.mediaDuration, mediaScale, editMediaScale),
                                        e.trackDuration});
        // Skipped edits advance the offset too, so later pictures keep their place: after an empty
        // edit of 300 units, the next segment starts at movie time 300.
        movieOffset += e.trackDuration;
    }
    logMessage(kLoggingVideo, "Setting up visual context - done");
}

void CVMovieFrameReader::setReadAheadSeconds(int seconds) {
    readAheadSeconds_ = seconds;
    // The number of seconds acts only as a switch: a positive value asks for the fixed
    // kReadAheadFrames, anything else for none.
    if (decoder_) decoder_->setReadAhead(seconds > 0 ? kReadAheadFrames : 0);
}

void CVMovieFrameReader::seekToSegment(std::size_t index) {
    segmentIndex_ = index;
    // An index one past the last segment is valid and marks the end; decodeNext then yields
    // nothing until a seek back.
    if (decoder_ && index < segments_.size()) {
        std::lock_guard lock(QTLock::generalQTLock());
        decoder_->seek(segments_[index].mediaStart);
    }
}

std::optional<CVMovieFrameReader::Picture> CVMovieFrameReader::decodeNext() {
    while (decoder_ && segmentIndex_ < segments_.size()) {
        const Segment& s = segments_[segmentIndex_];
        std::optional<media::DecodedFrame> frame;
        {
            std::lock_guard lock(QTLock::generalQTLock());
            frame = decoder_->nextFrame();
        }
        // The segment's end is exclusive. A picture at or past it is dropped, and the seek to the
        // next segment gives the decoder a fresh position, since segments need not follow each
        // other in the media.
        if (!frame || frame->displayTime >= s.mediaStart + s.mediaDuration) {
            seekToSegment(segmentIndex_ + 1);
            continue;
        }
        // A picture shown from before the segment starts is what the segment opens with.
        const std::int64_t intoMedia = std::max<std::int64_t>(0, frame->displayTime - s.mediaStart);
        // Stretches the offset by the segment's track-to-media ratio. With movieStart 300,
        // trackDuration 400 and mediaDuration 2000, a picture 500 media units in lands at 300 +
        // 500 * 400 / 2000 = 400.
        const std::int64_t movieTime = s.movieStart + media::scaleRounded(intoMedia, s.trackDuration, s.mediaDuration);
        // Pictures that land on the same movie time as the last one are never shown.
        if (lastDecodedTime_ && movieTime <= *lastDecodedTime_) continue;
        lastDecodedTime_ = movieTime;
        return Picture{std::make_shared<imaging::PixelBuffer>(std::move(frame->buffer)), movieTime};
    }
    return std::nullopt;
}

void CVMovieFrameReader::begin() {
    setReadAheadSeconds(5);
    frameCount_ = 0;
    // Without this reset, decodeNext would discard the pictures of a second pass as not later than
    // the last one of the first.
    lastDecodedTime_.reset();
    shown_.reset();
    upcoming_.reset();
    seekToSegment(0);
    upcoming_ = decodeNext();
    // Set even when nothing was decoded; the first step then finds that the time does not move and
    // clears it.
    hasNextFrame_ = true;
    previousFrameTime_ = currentFrameTime_ = platform::Time{0, movieTimeScale(), 0};
    // The movie at its beginning shows the first picture when that starts at 0.
    if (upcoming_ && upcoming_->movieTime <= 0) {
        shown_ = std::move(upcoming_);
        // Moving out of an optional leaves it engaged, so upcoming_ has to be assigned again, here
        // with the second picture or with none.
        upcoming_ = decodeNext();
    }
}

void CVMovieFrameReader::yield() {
    // The movie needs no tasking here (decoding takes the QTLock itself, once per frame). The
    // run loop serves what it has queued without waiting: a fixed slice would cost every frame.
    platform::RunLoop::current().runOnce(0);
}

std::shared_ptr<DecompressedFrame> CVMovieFrameReader::nextFrame() {
    // Each frame carries this movie-wide default, not the actual gap to the next picture.
    const std::int32_t duration = defaultDuration_;
    yield();
    if (!shown_) {
        logMessage(kLoggingVideo, "No image available");
        // Steps even without an image, so a first picture that starts after 0 is reached by the
        // next call. A null result alone therefore does not mean the end; hasNextFrame tells.
        advanceOneFrame();
        return nullptr;
    }
    std::shared_ptr<DecompressedFrame> frame;
    Picture picture = std::move(*shown_);
    shown_.reset();
    if (picture.buffer && picture.buffer->width() > 0 && picture.buffer->height() > 0) {
        // The time stamp has to be read before advanceOneFrame moves the current time on to the
        // next picture.
        frame = std::make_shared<DecompressedFrame>(std::move(picture.buffer), currentFrameTime_.value, duration);
        ++frameCount_;
    }
    advanceOneFrame();
    return frame;
}

platform::Time CVMovieFrameReader::advanceOneFrame() {
    previousFrameTime_ = currentFrameTime_;
    // A picture not handed out by now is lost, as when this is called directly to skip a frame.
    shown_.reset();
    if (upcoming_) {
        currentFrameTime_ = platform::Time{upcoming_->movieTime, movieTimeScale(), 0};
        shown_ = std::move(upcoming_);
        upcoming_ = decodeNext();
    }
    // With nothing upcoming, both times are equal and this turns false. For pictures at 0, 20 and
    // 40, it does so in the same nextFrame call that returns the one at 40, so callers must use
    // that frame before testing the flag.
    hasNextFrame_ = media::timeIsEarlier(previousFrameTime_, currentFrameTime_);
    logMessage(kLoggingVideo, "Next interesting time at %@",
               platform::format("%lld/%d", static_cast<long long>(currentFrameTime_.value), currentFrameTime_.scale));
    return currentFrameTime_;
}
