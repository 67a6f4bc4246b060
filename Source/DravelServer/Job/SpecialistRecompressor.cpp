/*
 * Runs an export in one or two passes over the same parameters object. recompressMovie runs the
 * frame-by-frame compressor first when the parameters call for it, rewrites the parameters so that
 * the intermediate file becomes the source, and then hands over to the inherited convert, for
 * which openExporter supplies the component. A stop has to reach whichever pass is running, so the
 * stopped flag is checked between the passes and the pre-pass compressor is shared under a lock.
 */
#include "DravelServer/Job/SpecialistRecompressor.h"

#include "DravelServer/Job/FeedbackProxy.h"
#include "QuickTime/FourCharCode.h"

namespace {

// An empty code matches any component; a code that is not four bytes matches none.
OSType codeOf(const std::string& text) {
    if (text.empty()) return 0;
    // Padding counts: "M4V " is four bytes and passes, while "M4V" without its blank raises.
    if (text.size() != 4) platform::Exception::raise("Server", "No export component of code %@ is installed", text);
    return platform::media::fourCCFromString(text);
}

}  // namespace

SpecialistRecompressor::SpecialistRecompressor(std::function<ChosenCompressor()> frameByFrame)
    : frameByFrame_(std::move(frameByFrame)) {}

SpecialistRecompressor::~SpecialistRecompressor() = default;

// The flag is set before the lock is taken. A stop that comes before icm_ is filled is then seen
// by the isStopped check that recompressMovie makes under the same lock, and a later one finds the
// compressor. In the reverse order a stop could fall between the two and miss the pre-pass.
void SpecialistRecompressor::stop() {
    OldQTRecompressor::stop();
    std::lock_guard lock(icmMutex_);
    if (icm_.compressor) icm_.compressor->stop();
}

std::shared_ptr<MovieVars> SpecialistRecompressor::recompressMovie(std::shared_ptr<ExportParameters> parameters,
                                                                   std::shared_ptr<ClientOperations> client) {
    // Read before the base class starts the job, and put back after both of its recompress calls.
    const bool wasStopped = isStopped();
    BaseCompressor::recompress(parameters, client);
    if (wasStopped) OldQTRecompressor::stop();  // a stop before the job began still counts
    setupSourceDatareferences();
    auto proxy = std::make_shared<FeedbackProxy>(client, parameters->hasEffectsStack());
    if (parameters->icmPassRequired()) {
        log("Setting up new export parameters");
        std::shared_ptr<ExportParameters> intermediate = parameters->makeIntermediate();
        log("Beginning ICM compression stage");
        proxy->setFirstPass(true);
        if (!frameByFrame_)
            platform::Exception::raise("Server", "No frame-by-frame compressor is available in this process");
        {
            std::lock_guard lock(icmMutex_);
            icm_ = frameByFrame_();
            if (isStopped()) icm_.compressor->stop();
        }
        // Runs without the lock, so that stop can take it while the pre-pass is working. No result
        // from the pre-pass ends the job with none.
        std::shared_ptr<MovieVars> pre = icm_.run(intermediate, proxy);
        if (!pre) return nullptr;
        // From here on the caller's parameters describe the intermediate file. What the pre-pass
        // has already applied is cleared, or the export would crop and reshape the picture a
        // second time.
        parameters->setSourceMovieFilename(pre->pathToMovie());
        parameters->setCropping(nullptr);
        // The pre-pass made the frames their final size: the export scales them no further.
        parameters->setNewScale(platform::Size{});
        parameters->setNewScalePercentage(0);
        if (parameters->changeAspectRatio()) {
            parameters->setChangeAspectRatio(false);
            parameters->setAspectRatio(1.0f);
        }
    }
    if (isStopped()) return nullptr;
    parameters->removeSelection();
    log("Performing specialist export using %@", parameters->specialistCompressorType());
    proxy->setFirstPass(false);
    // With both copy flags off the exporter writes the tracks itself, so nothing is merged in
    // afterwards and no flattening is asked for.
    parameters->setCopyAudioTracks(false);
    parameters->setCopyVideoTracks(false);
    parameters->setMustBeFlattened(false);
    BaseCompressor::recompress(parameters, proxy);
    if (wasStopped) OldQTRecompressor::stop();
    // Repeated after the pre-pass because the source file name may have changed since the first
    // call.
    setupSourceDatareferences();
    setupDestinationDatareferences();
    setupMovie();
    return convert();
}

void SpecialistRecompressor::openExporter(bool includeVideo) {
    const platform::media::ComponentRegistry& registry =
        registry_ ? *registry_ : platform::media::ComponentRegistry::shared();
    const OSType type = codeOf(parameters_->specialistCompressorType());
    const OSType subType = codeOf(parameters_->specialistCompressorSubType());
    const OSType manufacturer = codeOf(parameters_->specialistCompressorManufacturer());
    // Zero codes act as wildcards and the null start begins at the head of the registry, so the
    // first match is taken.
    ci_ = registry.findNext({type, subType, manufacturer, 0, 0}, nullptr);
    if (!ci_)
        platform::Exception::raise("Server", "No export component of type %@/%@, by %@ is installed",
                                   parameters_->specialistCompressorType(), parameters_->specialistCompressorSubType(),
                                   parameters_->specialistCompressorManufacturer());
    if (includeVideo && parameters_->videoSettings() && parameters_->hasAtomSettings())
        setupComponentSettings(includeVideo);
}

// Shrinks one side of the new box and never enlarges it. A 640x360 source in a 320x240 box has
// ratios 1.78 and 1.33, so the height becomes 320 * 360 / 640 = 180. A 320x240 source in a 480x270
// box gets the width 320 * 270 / 240 = 360. Integer division drops fractions.
void SpecialistRecompressor::fixAspectRatio(std::int32_t w0, std::int32_t h0) {
    if (parameters_->specialistCompressorType() != "M4V ") return;
    const std::int32_t w1 = newWidth_, h1 = newHeight_;
    // Large pictures are left alone: old and new width both at least 640, or both heights at least
    // 480. 1920x1080 to 1280x720 stops here.
    if ((w0 > 639 && w1 > 639) || (h0 > 479 && h1 > 479)) return;
    if (w0 == 0 || h0 == 0) {
        log("*** Error - not performing aspect ration fix - the oldWidth or oldHeight is zero.  oldWidth: %ld, "
            "oldHeight: %ld",
            static_cast<long>(w0), static_cast<long>(h0));
        return;
    }
    if (w1 == 0 || h1 == 0) {
        log("*** Error - not performing aspect ration fix - the newWidth or newHeight is zero.  newWidth: %ld, "
            "newHeight: %ld",
            static_cast<long>(w1), static_cast<long>(h1));
        return;
    }
    const double oldRatio = static_cast<double>(w0) / h0;
    const double newRatio = static_cast<double>(w1) / h1;
    if (oldRatio > newRatio)
        newHeight_ = w1 * h0 / w0;
    else
        newWidth_ = w0 * h1 / h0;
    logMessage(kLoggingVideo, "Corrected the aspect ratio from %2.2f to %2.2f (doing baseline)", oldRatio, newRatio);
}
