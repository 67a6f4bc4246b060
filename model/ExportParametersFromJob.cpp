/*
 * Builds the ExportParameters of one job by asking its preset, its recording and the user
 * defaults. Neutral values are set first and replaced where the preset turns a feature on, so a
 * feature that is off still leaves a defined value. A job without a preset is refused, while one
 * without a recording gets parameters that lack a selection and a source filename.
 */
#include "ExportParametersFromJob.h"

#include "CompressionJob.h"
#include "CompressionPreset.h"
#include "DravelServer/Job/GrowlCMDLineNotifier.h"
#include "VideoRecording.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"

using platform::Value;

namespace {
bool flag(const CompressionPreset& preset, std::string_view key) {
    return preset.primitiveValue(key).boolValue();
}
}  // namespace

std::shared_ptr<ExportParameters> exportParametersWithCompressionJob(const CompressionJob& job) {
    return exportParametersWithCompressionJob(job, platform::UserDefaults::standardUserDefaults());
}

std::shared_ptr<ExportParameters> exportParametersWithCompressionJob(const CompressionJob& job,
                                                                     const platform::UserDefaults& defaults) {
    const auto preset = job.usingPreset();
    if (!preset) platform::Exception::raise(CompressionJob::kNoUsing, "No preset for set for %@", job.description());
    const auto recording = job.forRecording();

    auto p = std::make_shared<ExportParameters>();
    p->setVideoSettings(nullptr);
    p->setAudioSettings(nullptr);
    p->setAspectRatio(1.0f);
    // The flattening flag and the output kind come before the two copy setters, which work from
    // them. Clearing the flag afterwards would lose what those setters decided.
    p->setMustBeFlattened(false);
    p->setOutputIsAFolder(!preset->outputIsAFile());
    // Through the setters, so a copied track makes a single-file output need flattening.
    p->setCopyAudioTracks(preset->copyingAudio());
    p->setCopyVideoTracks(preset->copyingVideo());
    p->setChangeMovieRate(flag(*preset, "changeMovieRate"));
    p->setChangeMovieRateValue(preset->primitiveValue("changeMovieRateValue").doubleValue());
    p->setIdentifier(job.uriRepresentation());

    // A recording whose selection has no duration leaves the parameters without a selection, not
    // with an empty range.
    p->removeSelection();
    if (recording) {
        const platform::TimeRange selection = recording->selection();
        if (selection.duration.value > 0) p->setSelection(selection);
    }

    p->setSettingsFolder(platform::Bundle::mainBundle().resourcesPath());
    // A preset whose summary gives no frame rate gets 30 frames per second.
    p->setFrameRate(preset->summaryVideoFrameRate().value_or(30.0f));
    p->setLimitFpsToSourceMovieFps(flag(*preset, "followFrameRateOfSourceMovie"));
    if (flag(*preset, "isThisASpecialistCodec")) {
        p->setSpecialistCompressorType(preset->primitiveValue("specialistCodecType").stringValue());
        p->setSpecialistCompressorSubType(preset->primitiveValue("specialistCodec").stringValue());
        p->setSpecialistCompressorManufacturer(preset->primitiveValue("specialistCodecManufacturer").stringValue());
        // A specialist codec may come without export settings, so the preset's own flag decides;
        // for other presets they are marked as present.
        p->setHasAtomSettings(flag(*preset, "codecHasExportSettings"));
    } else {
        p->setHasAtomSettings(true);
    }

    p->setPreferenceValues(Value(defaults.dictionaryRepresentation()));
    p->setUseConvertMovieToDataRef(defaults.boolForKey("useConvertMovieToDataRef"));
    p->setDontRemoveTemporaryFiles(defaults.boolForKey("dontRemoveTemporaryFiles"));
    p->setUseGrowl(defaults.boolForKey("useGrowl"));
    p->setTemporaryFileLocation(defaults.stringForKey("temporaryFileLocation"));
    const Value background = defaults.objectForKey("videoBackgroundColor");
    // Without a stored colour the setter is not called, so the parameters keep the background they
    // were made with.
    if (!background.isNull()) p->setBackgroundColorData(background);

    p->setChangeAspectRatio(flag(*preset, "changeRatio"));
    // A ratio still stored in the preset is ignored while `changeRatio` is off, and the 1.0 set
    // above stays.
    if (p->changeAspectRatio()) p->setAspectRatio(preset->primitiveValue("aspectRatio").floatValue());
    p->setEffectStack(preset->effectStack(defaults));
    p->setGrowlNotifyExecutable(GrowlCMDLineNotifier::notifierToolPath());

    if (recording) p->setSourceMovieFilename(recording->filename());
    p->setDestinationMovieFilename(job.destinationFilename());
    // Settings are asked for only when the track is recompressed. Otherwise they stay null, and a
    // preset that has none for that track does not fail.
    if (preset->recompressingAudio()) p->setAudioSettings(preset->audioSettings());
    if (preset->recompressingVideo()) p->setVideoSettings(preset->videoSettings());

    // Stored crop options do not reach the parameters while `crop` is off: the reset area stays in
    // place.
    auto none = std::make_shared<Cropping>();
    none->reset();
    p->setCropping(none);
    p->setNewScale({});
    p->setNewScalePercentage(0);
    if (flag(*preset, "crop")) p->setCropping(preset->currentCropping());
    if (flag(*preset, "resize")) {
        // Mode 0 takes the stored width and height, so 640 and 480 give the scale {640, 480} and
        // percentage 0. Mode 1 with 50 leaves the scale empty and sets the percentage to 50.
        // Another mode leaves both neutral, as if `resize` were off.
        const auto mode = preset->primitiveValue("resizeMode").integerValue();
        if (mode == 0) {
            p->setNewScale({static_cast<float>(preset->primitiveValue("newMovieSizeWidth").integerValue()),
                            static_cast<float>(preset->primitiveValue("newMovieSizeHeight").integerValue())});
        } else if (mode == 1) {
            p->setNewScalePercentage(preset->primitiveValue("newMovieSizePercentage").floatValue());
        }
    }
    p->setKeepAspectRatio(flag(*preset, "keepAspectRatio"));
    p->setKeepAspectRatioMethod(
        static_cast<std::int32_t>(preset->primitiveValue("keepAspectRatioMethod").integerValue()));
    return p;
}
