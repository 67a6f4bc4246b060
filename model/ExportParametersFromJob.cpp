#include "ExportParametersFromJob.h"

#include "CompressionJob.h"
#include "DravelServer/Job/GrowlCMDLineNotifier.h"
#include "JobPreset.h"
#include "VideoRecording.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"

using platform::Value;
using platform::store::ManagedObject;
namespace choice = preset_choice;

std::shared_ptr<ExportParameters> exportParametersWithCompressionJob(const CompressionJob& job) {
    return exportParametersWithCompressionJob(job, platform::UserDefaults::standardUserDefaults());
}

std::shared_ptr<ExportParameters> exportParametersWithCompressionJob(const CompressionJob& job,
                                                                     const platform::UserDefaults& defaults) {
    const ManagedObject::Ref presetObject = job.usingPreset();
    if (!presetObject)
        platform::Exception::raise(CompressionJob::kNoUsing, "No preset for set for %@", job.description());
    const ManagedObject& stored = *presetObject;
    const auto preset = JobPreset::of(presetObject);
    const auto recording = job.forRecording();

    auto p = std::make_shared<ExportParameters>();
    p->setVideoSettings(nullptr);
    p->setAudioSettings(nullptr);
    p->setAspectRatio(1.0f);
    p->setMustBeFlattened(false);
    p->setOutputIsAFolder(!preset->outputIsAFile());
    // Through the setters, so a copied track makes a single-file output need flattening.
    p->setCopyAudioTracks(choice::copyingAudio(stored));
    p->setCopyVideoTracks(choice::copyingVideo(stored));
    p->setChangeMovieRate(choice::flag(stored, "changeMovieRate"));
    p->setChangeMovieRateValue(stored.primitiveValue("changeMovieRateValue").doubleValue());
    p->setIdentifier(job.uriRepresentation());

    p->removeSelection();
    if (recording) {
        const platform::TimeRange selection = recording->selection();
        if (selection.duration.value > 0) p->setSelection(selection);
    }

    p->setSettingsFolder(platform::Bundle::mainBundle().resourcesPath());
    p->setFrameRate(preset->summaryVideoFrameRate().value_or(30.0f));
    p->setLimitFpsToSourceMovieFps(choice::flag(stored, "followFrameRateOfSourceMovie"));
    if (choice::flag(stored, "isThisASpecialistCodec")) {
        p->setSpecialistCompressorType(stored.primitiveValue("specialistCodecType").stringValue());
        p->setSpecialistCompressorSubType(stored.primitiveValue("specialistCodec").stringValue());
        p->setSpecialistCompressorManufacturer(stored.primitiveValue("specialistCodecManufacturer").stringValue());
        p->setHasAtomSettings(choice::flag(stored, "codecHasExportSettings"));
    } else {
        p->setHasAtomSettings(true);
    }

    p->setPreferenceValues(Value(defaults.dictionaryRepresentation()));
    p->setUseConvertMovieToDataRef(defaults.boolForKey("useConvertMovieToDataRef"));
    p->setDontRemoveTemporaryFiles(defaults.boolForKey("dontRemoveTemporaryFiles"));
    p->setUseGrowl(defaults.boolForKey("useGrowl"));
    p->setTemporaryFileLocation(defaults.stringForKey("temporaryFileLocation"));
    const Value background = defaults.objectForKey("videoBackgroundColor");
    if (!background.isNull()) p->setBackgroundColorData(background);

    p->setChangeAspectRatio(choice::flag(stored, "changeRatio"));
    if (p->changeAspectRatio()) p->setAspectRatio(stored.primitiveValue("aspectRatio").floatValue());
    p->setEffectStack(preset->effectStack(defaults));
    p->setGrowlNotifyExecutable(GrowlCMDLineNotifier::notifierToolPath());

    if (recording) p->setSourceMovieFilename(recording->filename());
    p->setDestinationMovieFilename(job.destinationFilename());
    if (choice::recompressingAudio(stored)) p->setAudioSettings(preset->audioSettings());
    if (choice::recompressingVideo(stored)) p->setVideoSettings(preset->videoSettings());

    auto none = std::make_shared<Cropping>();
    none->reset();
    p->setCropping(none);
    p->setNewScale({});
    p->setNewScalePercentage(0);
    if (choice::flag(stored, "crop")) p->setCropping(preset->currentCropping());
    if (choice::flag(stored, "resize")) {
        const auto mode = stored.primitiveValue("resizeMode").integerValue();
        if (mode == 0) {
            p->setNewScale({static_cast<float>(stored.primitiveValue("newMovieSizeWidth").integerValue()),
                            static_cast<float>(stored.primitiveValue("newMovieSizeHeight").integerValue())});
        } else if (mode == 1) {
            p->setNewScalePercentage(stored.primitiveValue("newMovieSizePercentage").floatValue());
        }
    }
    p->setKeepAspectRatio(choice::flag(stored, "keepAspectRatio"));
    p->setKeepAspectRatioMethod(
        static_cast<std::int32_t>(stored.primitiveValue("keepAspectRatioMethod").integerValue()));
    return p;
}
