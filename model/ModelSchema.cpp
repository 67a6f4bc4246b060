#include "ModelSchema.h"

using platform::Value;
using platform::store::AttributeType;
using platform::store::ManagedObjectModel;

void ModelClasses::bind(std::string entity, Factory factory) {
    factories_[std::move(entity)] = std::move(factory);
}

ModelClasses::Factory ModelClasses::factoryFor(std::string_view entity) const {
    const auto found = factories_.find(entity);
    return found == factories_.end() ? Factory{} : found->second;
}

// Model-level defaults are left null on purpose: the classes set their initial values in code,
// and loading keeps "absent" visible so that objects from older stores can be patched.
//
// Every relationship has an inverse end, including the ones the application never reads from the
// other side (a log entry's recording and preset, a recording's last log entry, a set's members):
// deleting an object then clears every reference to it, so no save meets a dangling name.
std::shared_ptr<ManagedObjectModel> makePelluxModel(const ModelClasses& classes) {
    auto model = std::make_shared<ManagedObjectModel>();

    model->addEntity(kCompressionPresetEntity, classes.factoryFor(kCompressionPresetEntity))
        .attribute("name", AttributeType::String)
        .attribute("factoryPreset", AttributeType::Boolean)
        .attribute("compressorID", AttributeType::String)
        .attribute("videoSettingsData", AttributeType::Binary)
        .attribute("audioSettingsData", AttributeType::Binary)
        .attribute("changeVideo", AttributeType::Integer32)
        .attribute("changeAudio", AttributeType::Integer32)
        .attribute("resize", AttributeType::Boolean)
        .attribute("resizeMode", AttributeType::Integer32)
        .attribute("newMovieSizeWidth", AttributeType::Integer32)
        .attribute("newMovieSizeHeight", AttributeType::Integer32)
        .attribute("newMovieSizePercentage", AttributeType::Float)
        .attribute("keepAspectRatio", AttributeType::Boolean)
        .attribute("keepAspectRatioMethod", AttributeType::Integer32)
        .attribute("crop", AttributeType::Boolean)
        .attribute("cropOptions", AttributeType::Binary)
        .attribute("changeRatio", AttributeType::Boolean)
        .attribute("aspectRatio", AttributeType::Float)
        .attribute("followFrameRateOfSourceMovie", AttributeType::Boolean)
        .attribute("changeMovieRate", AttributeType::Boolean)
        .attribute("changeMovieRateValue", AttributeType::Double)
        .attribute("isThisASpecialistCodec", AttributeType::Boolean)
        .attribute("specialistCodecType", AttributeType::String)
        .attribute("specialistCodec", AttributeType::String)
        .attribute("specialistCodecManufacturer", AttributeType::String)
        .attribute("codecHasExportSettings", AttributeType::Boolean)
        // Older fields without readers, kept so that older stores load.
        .attribute("filter", AttributeType::Binary)
        .attribute("filterOptions", AttributeType::Binary)
        .attribute("effectAttributes", AttributeType::Binary)
        .toMany("inFolders", kFolderEntity, "presets")
        .toMany("effects", kSelectedEffectEntity, "preset")
        .toMany("usedInJob", kCompressionJobEntity, "using")
        .toMany("logEntries", kLogEntryEntity, "preset")
        .toMany("inSets", kSetEntity, "members");

    model->addEntity(kFolderEntity, classes.factoryFor(kFolderEntity))
        .attribute("name", AttributeType::String)
        .attribute("factoryFolder", AttributeType::Boolean)
        .toMany("presets", kCompressionPresetEntity, "inFolders");

    model->addEntity(kSelectedEffectEntity, classes.factoryFor(kSelectedEffectEntity))
        .attribute("identifier", AttributeType::String)
        .attribute("enabled", AttributeType::Boolean)
        .attribute("order", AttributeType::Integer32)
        .attribute("alpha", AttributeType::Float)
        .attribute("compositionIdentifier", AttributeType::String)
        .attribute("effectValues", AttributeType::Binary)
        .toOne("preset", kCompressionPresetEntity, "effects");

    model->addEntity(kVideoRecordingEntity, classes.factoryFor(kVideoRecordingEntity))
        .attribute("filename", AttributeType::String)
        .attribute("cache", AttributeType::Binary)
        .attribute("selectionData", AttributeType::Binary)
        .attribute("currentPositionData", AttributeType::Binary)
        .attribute("removeWhenDone", AttributeType::Boolean)
        .toOne("currentJob", kCompressionJobEntity, "forRecording")
        .toOne("lastLogEntry", kLogEntryEntity, "lastEntryOf")
        .toMany("logEntries", kLogEntryEntity, "recording");

    model->addEntity(kCompressionJobEntity, classes.factoryFor(kCompressionJobEntity))
        .attribute("progress", AttributeType::Float)
        .attribute("serverReference", AttributeType::String)
        .attribute("parameterData", AttributeType::Binary)
        // The path of the placeholder file when this job created it, else empty: only what a job
        // created is deleted on its behalf.
        .attribute("createdDestination", AttributeType::String)
        .toOne("using", kCompressionPresetEntity, "usedInJob")
        .toOne("forRecording", kVideoRecordingEntity, "currentJob");

    model->addEntity(kLogEntryEntity, classes.factoryFor(kLogEntryEntity))
        .attribute("summary", AttributeType::String)
        .attribute("detail", AttributeType::String)
        .attribute("success", AttributeType::Boolean)
        .attribute("timestamp", AttributeType::Date)
        .toOne("recording", kVideoRecordingEntity, "logEntries")
        .toOne("preset", kCompressionPresetEntity, "logEntries")
        .toOne("lastEntryOf", kVideoRecordingEntity, "lastLogEntry");

    model->addEntity(kSetEntity, classes.factoryFor(kSetEntity))
        .attribute("name", AttributeType::String)
        .toMany("members", kCompressionPresetEntity, "inSets");

    model->finish();
    return model;
}
