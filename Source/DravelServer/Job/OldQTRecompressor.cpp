/*
 * Converts a movie by exporting it through a registered exporter component, then merges in the
 * tracks that are to be copied unchanged. The setup steps fill in the source and destination
 * movies, after which convert() works out crop and size, exports and merges. The crop rectangle
 * and the new width and height are shared state: each step reads what the one before it left, and
 * exportSettings() finally hands them to the exporter. Failure and cancellation both leave as a
 * "Failed" exception.
 */
#include "DravelServer/Job/OldQTRecompressor.h"

#include <algorithm>

#include "DravelServer/Job/Cropping.h"
#include "SettingsDialogs/ExporterSettings.h"
#include "media/MediaErrors.h"

namespace {

// A null registry selects the shared one.
const platform::media::ComponentRegistry& registryOr(const platform::media::ComponentRegistry* registry) {
    return registry ? *registry : platform::media::ComponentRegistry::shared();
}

// The options set to a value (not the encoder's default) that apply where `applies` says, in
// the order of the allow-list.
template <typename Applies>
std::vector<std::pair<std::string, std::string>> chosenOptions(const ExporterSettings& settings, Applies applies) {
    // Walking the allow-list instead of the settings fixes the order and drops keys that are not
    // on the list.
    std::vector<std::pair<std::string, std::string>> chosen;
    for (const ExporterOption& option : exporterOptions()) {
        const auto set = settings.options.find(option.key);
        if (set != settings.options.end() && !set->second.empty() && applies(option))
            chosen.emplace_back(option.key, set->second);
    }
    return chosen;
}

}  // namespace

std::shared_ptr<MovieVars> OldQTRecompressor::recompressMovie(std::shared_ptr<ExportParameters> parameters,
                                                              std::shared_ptr<ClientOperations> client) {
    // Both arguments are moved from here, so later steps must read the members and not these
    // parameters.
    BaseCompressor::recompress(std::move(parameters), std::move(client));
    setupSourceDatareferences();
    setupDestinationDatareferences();
    setupMovie();
    return convert();
}

std::shared_ptr<MovieVars> OldQTRecompressor::convert() {
    setupProgressUPP(sourceMovieVars_->movie());
    openExporter(true);
    // The order matters: scaleMovie() takes its starting size from the crop rectangle or, without
    // one, from the current width and height, and exportSettings() needs the final result.
    setCropRegion();
    updateNewWidthAndHeight();
    scaleMovie();
    if (videoRequiresConversion()) {
        platform::media::MovieExportResult result;
        try {
            result = platform::media::exportMovie(
                *sourceMovieVars_->movie(), *ci_, destinationMovieVars_->pathToMovie(), exportSettings(),
                [this](double fraction) {
                    // The fraction becomes 16.16 fixed point, so 0.5 is sent as 32768 and 1.0 as
                    // 65536. The callback yields true only while progressProcedure returns 0.
                    return progressProcedure(kMovieProgressUpdatePercent, 0,
                                             static_cast<std::int32_t>(fraction * 65536)) == 0;
                });
        } catch (const platform::Exception& e) {
            // The component is released before raising, because the raise skips the cleanup after
            // the try block.
            cleanupExporterComponent();
            log("ConvertMovieToDataRef failed: %@", e.description());
            platform::Exception::raise("Failed", "Could not convert the movie: %@", e.reason());
        }
        cleanupExporterComponent();
        if (result == platform::media::MovieExportResult::Cancelled) {
            log("ConvertMovieToDataRef returned %ld", static_cast<long>(kUserCanceledErr));
            platform::Exception::raise("Failed", "Could not convert the movie (err %d)", kUserCanceledErr);
        }
    }
    // A folder output is never merged, even when tracks are to be copied.
    const bool copiesTracks = parameters_->copyAudioTracks() || parameters_->copyVideoTracks();
    if (copiesTracks && !parameters_->outputIsAFolder()) {
        std::shared_ptr<MovieVars> merged = mergeFinalMovies();
        log("Requires flattening - attempting this now");
        completeMergeFinalMovies(merged);
        return merged;
    }
    // Without a merge, null tells the caller that no export ran and there is no destination movie
    // to use.
    return videoRequiresConversion() ? destinationMovieVars_ : nullptr;
}

int OldQTRecompressor::movieProgressProc(int message, int operation, std::int32_t percent) {
    return BaseCompressor::movieProgressProc(message, operation, percent);
}

void OldQTRecompressor::setCropRegion() {
    // Cleared first, so that a job without cropping does not inherit an earlier rectangle.
    clipRect_.reset();
    const std::shared_ptr<Cropping>& cropping = parameters_->cropping();
    if (!cropping || !cropping->isNotEmpty()) return;
    const QTRect region = rectFromRegionHandle(regionHandleFromSourceMovie());
    const platform::Rect box(region.left, region.top, region.right - region.left, region.bottom - region.top);
    log("Movie has size: %@", platform::toString(box));
    const platform::Rect c = cropping->croppingAreaForVideo(box);
    log("We will crop to %@", platform::toString(c));
    QTRect clip;
    clip.left = static_cast<std::int16_t>(c.origin.x);
    clip.right = static_cast<std::int16_t>(c.origin.x + c.size.width);
    // The cropping area counts y from the bottom edge and the clip from the top, so the two are
    // flipped. With a height of 480, an area at y 60 that is 400 high gives bottom 420 and top 20.
    clip.bottom = static_cast<std::int16_t>(box.size.height - c.origin.y);
    clip.top = static_cast<std::int16_t>(box.size.height - c.origin.y - c.size.height);
    log("Clipping is: top=%d,left=%d   right=%d,bottom=%d", clip.top, clip.left, clip.right, clip.bottom);
    clipRect_ = clip;
}

void OldQTRecompressor::scaleMovie() {
    // The clip rectangle, when set, is what the movie shows.
    if (clipRect_) {
        newWidth_ = clipRect_->right - clipRect_->left;
        newHeight_ = clipRect_->bottom - clipRect_->top;
    }
    // Taken after the crop, so cropping alone does not count as a change of size and does not
    // trigger fixAspectRatio().
    const std::int32_t oldWidth = newWidth_, oldHeight = newHeight_;
    const platform::Size& scale = parameters_->newScale();
    if (scale.width == 0 && scale.height == 0) {
        // A percentage of 0 leaves the size alone. The casts drop fractions: 50 % of 720 x 405
        // gives 360 x 202.
        if (parameters_->newScalePercentage() != 0) {
            newWidth_ =
                static_cast<std::int32_t>(parameters_->newScalePercentage() / 100.0f * static_cast<float>(newWidth_));
            newHeight_ =
                static_cast<std::int32_t>(parameters_->newScalePercentage() / 100.0f * static_cast<float>(newHeight_));
        }
    } else {
        newWidth_ = static_cast<std::int32_t>(scale.width);
        newHeight_ = static_cast<std::int32_t>(scale.height);
    }
    if (newWidth_ != oldWidth || newHeight_ != oldHeight) fixAspectRatio(oldWidth, oldHeight);
    log("Movie being scaled to %d x %d", newWidth_, newHeight_);
}

// Does nothing, so the requested size stands even if its proportions differ from the source's.
void OldQTRecompressor::fixAspectRatio(std::int32_t, std::int32_t) {}

platform::media::MovieExportSettings OldQTRecompressor::exportSettings() const {
    using namespace platform::media;
    MovieExportSettings out;
    if (!ci_) return out;
    const ComponentRegistry& registry = registryOr(registry_);
    // Defaults come first and serve as the base for reading the saved settings.
    ExporterSettings settings = defaultExporterSettings(*ci_);
    if (exporterSettings_) settings = readExporterSettings(*exporterSettings_, *ci_, settings);
    const bool takesVideo = !ci_->videoCodecs.empty() || ci_->writesFolder;
    if (settings.exportVideo && takesVideo && videoRequiresConversion()) {
        MovieExportVideo video;
        // The chosen codec wins, then the component's first one; 0 remains for a folder writer
        // that lists none.
        const OSType codec = settings.video.codecType ? settings.video.codecType
                                                      : (ci_->videoCodecs.empty() ? 0 : ci_->videoCodecs.front());
        video.compressor = registry.imageCompressor(codec);
        // convert() calls this method inside its try block, so this exception reaches the caller
        // as "Failed" with the reason kept in its text.
        if (!video.compressor)
            platform::Exception::raise("NoExporter", "Could not setup the movie exporter (err %d)", -8961);
        video.width = newWidth_;
        video.height = newHeight_;
        if (clipRect_)
            video.clip = platform::Rect(clipRect_->left, clipRect_->top, clipRect_->right - clipRect_->left,
                                        clipRect_->bottom - clipRect_->top);
        video.quality = qualityTargetForCodecQuality(settings.video.spatialQuality);
        // Widened to 64 bits before the multiplication so that a large rate cannot overflow;
        // 500000 becomes 4000000.
        video.averageBitRate = static_cast<std::int64_t>(settings.video.dataRate) * 8;
        video.keyFrameInterval = settings.video.keyFrameRate;
        // The filter reads video.compressor, which must therefore be set by now.
        video.encoderOptions = chosenOptions(settings, [&](const ExporterOption& o) {
            return std::find(o.encoders.begin(), o.encoders.end(), video.compressor->encoder) != o.encoders.end();
        });
        out.video = video;
    }
    if (settings.exportSound && !ci_->soundCodecs.empty()) {
        const OSType format = settings.sound.format ? settings.sound.format : ci_->soundCodecs.front();
        // Unlike video, a sound format without an encoder raises nothing; the sound settings
        // simply stay unset.
        if (const RegisteredComponent* encoder = registry.findNext({kSoundEncoderType, format, 0, 0, 0}, nullptr)) {
            MovieExportSound sound;
            sound.encoder = encoder;
            sound.format.sampleRate = static_cast<int>(settings.sound.sampleRate);
            sound.format.channelCount = settings.sound.channels;
            out.sound = sound;
        }
    }
    // Muxer options are gathered even when neither video nor sound was set up above.
    out.muxerOptions = chosenOptions(settings, [&](const ExporterOption& o) {
        return std::find(o.muxers.begin(), o.muxers.end(), ci_->muxer) != o.muxers.end();
    });
    return out;
}
