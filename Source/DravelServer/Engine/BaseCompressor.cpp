/*
 * Prepares the movies of an export job and puts the finished tracks together at the end.
 * `recompress` has to come first, since the set-up and merge steps read the parameters it stores.
 * Source set-up may replace the source by a temporary movie holding just the in/out range, and
 * destination set-up chooses where new video is written. `mergeFinalMovies` then collects the new
 * video, the copied source tracks and any extra movies into one temporary movie, and
 * `completeMergeFinalMovies` stores it. The frame-rate and progress methods serve the exporter
 * while it runs.
 */
#include "DravelServer/Engine/BaseCompressor.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include "KVDCommonTiger/Version.h"
#include "QuickTime/FourCharCode.h"
#include "QuickTime/QTMovieAdditions.h"
#include "media/EditedMovie.h"
#include "media/LibraryLog.h"

namespace {

// FFmpeg's own lines go through our channels: failures to the system log (seen whatever the
// switches say, as on standard error before), warnings as lines of their own, notices and
// statistics (x264's among them) on the video channel, the library's chatter on the debug one.
void routeLibraryLogLines() {
    static std::once_flag once;
    // The sink is shared by the whole process, so the first compressor installs it and later ones
    // leave it alone. The handler captures nothing and can outlive the compressor that installed
    // it.
    std::call_once(once, [] {
        platform::media::setLibraryLogSink([](platform::media::LibraryLogLevel level, std::string_view line) {
            const std::string text(line);
            switch (level) {
                case platform::media::LibraryLogLevel::Error:
                    systemLog("FFmpeg: %@", text);
                    break;
                case platform::media::LibraryLogLevel::Warning:
                    logLine("FFmpeg", "%@", text);
                    break;
                case platform::media::LibraryLogLevel::Info:
                    logMessage("FFmpeg", kLoggingVideo, "%@", text);
                    break;
                case platform::media::LibraryLogLevel::Detail:
                    logMessage("FFmpeg", kLoggingDebug, "%@", text);
                    break;
            }
        });
    });
}

}  // namespace

BaseCompressor::BaseCompressor() {
    routeLibraryLogLines();
}

BaseCompressor::~BaseCompressor() = default;

void BaseCompressor::recompress(std::shared_ptr<ExportParameters> parameters,
                                std::shared_ptr<ClientOperations> client) {
    // Clearing the flag lets a stopped compressor take a new job; it also means that a stop
    // requested before this call does not affect the job.
    isStopped_.store(false, std::memory_order_release);
    parameters_ = std::move(parameters);
    feedbackClient_ = std::move(client);
}

// `notFoundOK` is true for paths that are still to be written and false for a source, which has to
// exist.
std::shared_ptr<MovieVars> BaseCompressor::holderWithReferences(const std::string& path, bool notFoundOK) const {
    auto holder = std::make_shared<MovieVars>(path);
    holder->setupReferencesTo(path, notFoundOK);
    return holder;
}

void BaseCompressor::setupSourceDatareferences() {
    logMessage(kLoggingVideo, "Starting export of movie using %@", parameters_->description());
    sourceMovieVars_ = holderWithReferences(parameters_->sourceMovieFilename(), false);
    // A duration of zero or less means there is no selection, and the source is used whole.
    if (parameters_->selection().duration.value <= 0) return;
    logMessage(kLoggingVideo, "Using in/out points");
    const MovieVars::Movie& source = sourceMovieVars_->movie();
    // Here the cut movie, which refers to the source's samples, serves directly as the new source.
    // The other branch flattens it into a second file first and uses that one.
    if (!Utils::systemVersion().isSnowLeopard()) {
        inOutMovie_ = createNewMovie(tempName("inout"));
        registerTemporaryThing(inOutMovie_);
        copyTracksFromTo(source, inOutMovie_->movie(), nullptr);
        inOutMovie_->addMovieToStorage();
    } else {
        const std::shared_ptr<MovieVars> cut = createNewMovie(tempName("inout"));
        registerTemporaryThing(cut);
        copyTracksFromTo(source, cut->movie(), nullptr);
        cut->addMovieToStorage();
        cut->closeMovieStorage();
        inOutMovie_ = holderWithReferences(tempName("inout-flat"), true);
        logMessage(kLoggingVideo, "Flattening %@ to %@", cut->pathToMovie(), inOutMovie_->pathToMovie());
        // The failure is logged and raised again under the name "Flatten" with both paths, so the
        // job ends here instead of going on with an incomplete source.
        try {
            cut->movie()->flatten(inOutMovie_->pathToMovie());
        } catch (const platform::Exception& e) {
            log("Failed to flatten %@ to %@", cut->pathToMovie(), inOutMovie_->pathToMovie());
            log("%@", e.reason());
            platform::Exception::raise("Flatten", "Unable to flatten the movie %@ to %@: %@", cut->pathToMovie(),
                                       inOutMovie_->pathToMovie(), e.reason());
        }
    }
    inOutMovie_->closeMovieStorage();
    // From here on the parameters name the temporary movie, and the source holder is opened again
    // to match.
    parameters_->setSourceMovieFilename(inOutMovie_->pathToMovie());
    // The movie that refers to the source is already registered and is not added twice; for the
    // flattened one this is the first registration.
    registerTemporaryThing(inOutMovie_);
    logMessage(kLoggingVideo, "Switching source movie to be %@", inOutMovie_->pathToMovie());
    sourceMovieVars_ = holderWithReferences(parameters_->sourceMovieFilename(), false);
    // The range is already cut out, so a later copy must not apply it again: 5 seconds taken from
    // second 10 make a 5-second movie, in which second 10 no longer exists.
    parameters_->removeSelection();
}

void BaseCompressor::setupDestinationDatareferences() {
    if (parameters_->outputIsAFolder()) {
        // The name comes from the original source, because `sourceMovieFilename` may by now be the
        // in/out temporary.
        const std::string name = std::filesystem::path(parameters_->originalSourceFilename()).filename().string();
        const std::string path = platform::format("%@/%@", parameters_->destinationMovieFilename(), name);
        logMessage(kLoggingVideo, "Writing movie directly to %@", path);
        // This is the job's real output, so it is not registered as a temporary, which would
        // delete it with the compressor.
        destinationMovieVars_ = holderWithReferences(path, true);
        return;
    }
    // Without video to convert no destination holder is made, and the merge takes its time scale
    // from the source instead.
    if (!videoRequiresConversion()) return;
    const std::string reserved = tempName("ctemp");
    std::string path = reserved;
    // `extension` includes the dot: "out.mov" gives ".mov", and the temporary name gets "mov". A
    // name ending in a bare dot gives ".", which counts as no extension, so the reserved name is
    // used as it is.
    const std::string extension = std::filesystem::path(parameters_->destinationMovieFilename()).extension().string();
    if (extension.size() > 1) {
        path = platform::format("%@.%@", reserved, extension.substr(1));
        // The name stays reserved (by the empty file) until the compressor goes.
        registerTemporaryThing(reserved);
    }
    logMessage(kLoggingVideo, "Writing temporary movie to %@", path);
    destinationMovieVars_ = holderWithReferences(path, true);
    registerTemporaryThing(destinationMovieVars_);
}

void BaseCompressor::setupMovie() {
    sourceMovieVars_->setupMovieFromDataRefs();
}

// The region starts at 0, 0 and spans the natural size. A null movie has no region, which ends as
// a width and height of 0 in `updateNewWidthAndHeight`.
std::optional<platform::Rect> BaseCompressor::regionHandleFromMovie(const MovieVars::Movie& movie) {
    if (!movie) return std::nullopt;
    const platform::Size size = movie->naturalSize();
    return platform::Rect(0, 0, size.width, size.height);
}

std::optional<platform::Rect> BaseCompressor::regionHandleFromSourceMovie() {
    return regionHandleFromMovie(sourceMovieVars_ ? sourceMovieVars_->movie() : nullptr);
}

QTRect BaseCompressor::rectFromRegionHandle(const std::optional<platform::Rect>& region) const {
    if (!region) return {};
    logMessage(kLoggingVideo, "Filling region bounds from the source movie display clip region");
    // The clamp comes before the cast because converting a double outside the 16-bit range is
    // undefined. A width of 40000 becomes 32767, and fractions are dropped.
    const auto clamp = [](double v) { return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)); };
    return QTRect{clamp(region->origin.y), clamp(region->origin.x), clamp(region->origin.y + region->size.height),
                  clamp(region->origin.x + region->size.width)};
}

void BaseCompressor::updateNewWidthAndHeight() {
    // The rectangle is ordered top, left, bottom, right, so a 1920 by 1080 source gives 0, 0,
    // 1080, 1920 and from it the width 1920 and height 1080.
    const QTRect box = rectFromRegionHandle(regionHandleFromSourceMovie());
    newWidth_ = box.right - box.left;
    newHeight_ = box.bottom - box.top;
    cropGrabRect_ = {};
}

void BaseCompressor::performRateCheckOnMainThread(VideoSettings& settings) {
    // The temporal settings are read from the component's state; without a component there is none.
    if (!settings.component())
        platform::Exception::raise("Server",
                                   "Unable to get the temporal settings values, in order to follow the source rate of "
                                   "the movie, err 0x%x, ci: %ld",
                                   static_cast<unsigned>(QTComponent::kInvalidComponentID),
                                   static_cast<long>(reinterpret_cast<std::intptr_t>(ci_)));
    // This is a reference into the caller's settings, so the new rate is seen there at once. When
    // the source rate is 0, the loaded rate stays.
    VideoCompressionSettings& temporal = settings.settings();
    const MovieVars::Movie& source = sourceMovieVars_ ? sourceMovieVars_->movie() : MovieVars::Movie();
    const float fps = QTMovie::frameRate(source.get());
    if (fps > 0) {
        // 16.16 fixed point, the fraction dropped, as the 'tprl' atom holds it.
        const auto fixed = static_cast<std::uint32_t>(static_cast<double>(fps) * 65536.0);
        // Dividing back gives the rate that the atom can hold exactly: 29.97 becomes 1964113 and
        // then about 29.969986.
        temporal.frameRate = fixed / 65536.0;
        logMessage(kLoggingVideo, "Setup the temporal settings for %2.2f (rate of source movie)",
                   static_cast<double>(fps));
    } else {
        logMessage(kLoggingVideo,
                   "Didn't set frame rate to that of the source, the source movie frame rate appears to be 0");
    }
}

// The source's rate is written into the job's stored video settings before the base class builds
// the exporter's container. Without the limit, or without stored video settings, they are left
// untouched.
std::shared_ptr<QTCocoaAtomContainer> BaseCompressor::getSettingsAtomContainer(bool includeVideo) {
    const std::shared_ptr<SavedSettings> video = parameters_->videoSettings();
    if (parameters_->limitFpsToSourceMovieFps() && video && video->atomContainer()) {
        VideoSettings settings(registry_ ? *registry_ : platform::media::ComponentRegistry::shared());
        settings.loadSettings(video.get());
        performRateCheckOnMainThread(settings);
        // Only the frame rate inside the job's own settings changes: an exporter's container
        // also holds its sound and encoder options, which must survive.
        try {
            const platform::Value::Data bytes = *video->atomContainer();
            const auto container = QTCocoaAtomContainer::fromData(bytes);
            // `Die::No` makes a missing atom an empty result instead of an exception; it is logged
            // and the export keeps its own rate.
            const std::optional<QTCocoaAtom> temporal =
                container->root().findDescendantOfType(fourCharCode("tprl"), Die::No);
            if (!temporal) {
                log("Unable to get the temporal settings from the component. Error %d", -2101);
            } else {
                platform::Value::Data data = temporal->getData();
                const auto fixed = static_cast<std::uint32_t>(settings.settings().frameRate * 65536.0 + 0.5);
                // The rate fills bytes 4 to 7, highest byte first: 25 frames per second is
                // 0x00190000, stored as 00 19 00 00. Data shorter than 8 bytes is left unchanged.
                if (data.size() >= 8) {
                    for (int i = 0; i < 4; ++i)
                        data[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fixed >> (24 - 8 * i));
                    temporal->setData(data);
                    video->setAtomContainer(container->asData());
                    parameters_->setVideoSettings(video);
                }
            }
        } catch (const ErrorException& e) {
            // An atom error is logged and the export continues. The exception for a missing
            // component is raised outside this block and reaches the caller.
            log("Unable to get the temporal settings from the component. Error %d", static_cast<int>(e.error().code()));
        }
    }
    return AudioOrVideoCompressor::getSettingsAtomContainer(includeVideo);
}

int BaseCompressor::movieProgressProc(int message, int, std::int32_t percent) {
    // Once stopped, the client gets no more reports, and `progressProcedure` gives the cancelling
    // answer itself. The second test at the end catches a stop that arrives during the client's
    // call.
    if (isStopped()) return 0;
    if (message == kMovieProgressUpdatePercent) {
        keepAwake_.userActivity();
        if (feedbackClient_)
            feedbackClient_->progressUpdateEta(static_cast<double>(percent) / 65536.0 * 100.0, std::nullopt);
    } else if (message == kMovieProgressOpen) {
        logMessage(kLoggingDebug, "Movie opened");
    } else if (message == kMovieProgressClose) {
        logMessage(kLoggingDebug, "Movie closed");
    }
    return isStopped() ? -1 : 0;
}

std::shared_ptr<MovieVars> BaseCompressor::mergeFinalMovies(
    const std::vector<std::shared_ptr<MovieVars>>& extraMovies) {
    // The result is a registered temporary, so its file goes with the compressor unless kept for
    // support; whoever needs it must take it over before then.
    std::shared_ptr<MovieVars> merged = createNewMovie(tempName("icm-merged"));
    registerTemporaryThing(merged);
    // The merged movie counts in the new video's time scale (else the source's): a coarser one
    // would round the edit of a 1001-based rate and retime every frame when it is flattened.
    const MovieVars::Movie& timing = destinationMovieVars_ ? destinationMovieVars_->movie() : sourceMovieVars_->movie();
    // The movie is replaced only while it has no tracks, as replacing it later would lose them. In
    // a time scale of 600, a frame of 1001/30000 second would be 20.02 units and be rounded to 20.
    if (timing && merged->hasMovie() && merged->movie()->trackCount() == 0)
        merged->setMovie(platform::media::EditedMovie::makeEmpty(timing->timeScale()));
    // Every copy must succeed: a movie that lacks a track it should hold is a failed job.
    if (destinationMovieVars_) {
        log("Adding tracks from %@", destinationMovieVars_->pathToMovie());
        if (!copyTracksFromTo(destinationMovieVars_->movie(), merged->movie(), nullptr))
            platform::Exception::raise("Merge", "Unable to add the video from %@",
                                       destinationMovieVars_->pathToMovie());
    }
    if (parameters_->copyAudioTracks() || parameters_->copyVideoTracks()) {
        log("Copying audio/video from %@ to %@", parameters_->sourceMovieFilename(), merged->pathToMovie());
        // The parameters are passed as the handler so that only the kinds of track the job wants
        // copied are taken; the other two copies pass null and take every track.
        if (!copyTracksFromTo(sourceMovieVars_->movie(), merged->movie(), parameters_.get()))
            platform::Exception::raise("Merge", "Unable to copy the tracks of %@", parameters_->sourceMovieFilename());
    }
    // An empty list adds nothing, but each holder in it must be non-null, since it is used without
    // a test.
    for (const auto& extra : extraMovies) {
        log("Adding tracks from %@", extra->pathToMovie());
        if (!copyTracksFromTo(extra->movie(), merged->movie(), nullptr))
            platform::Exception::raise("Merge", "Unable to add the tracks of %@", extra->pathToMovie());
    }
    return merged;
}

// A null movie is accepted and ignored. The movie has to be added before its storage is closed,
// and tracks added after this call would not be in the file.
void BaseCompressor::completeMergeFinalMovies(const std::shared_ptr<MovieVars>& merged) {
    if (!merged) return;
    merged->addMovieToStorage();
    merged->closeMovieStorage();
}
