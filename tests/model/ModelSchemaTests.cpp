/*
 * Checks the object model that makePelluxModel builds, first as a description and then in use. A
 * table of expected entities is compared with the model by name, type and destination, and pairs
 * of relationships are followed from both ends. The later tests put the model behind a context:
 * one binds a class to an entity, one saves a graph and loads it into a second context, and one
 * deletes objects that others refer to. Apart from the binding test they pass an empty
 * ModelClasses, so the objects are plain and no class behaviour mixes with what the schema does.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ModelSchema.h"
#include "ModelTestSupport.h"
#include "store/ManagedObjectContext.h"

using platform::Value;
using platform::store::AttributeType;
using platform::store::ManagedObject;
using platform::store::ManagedObjectContext;

namespace {

// What one entity should look like. Whether a relationship is to-one or to-many is not part of the
// table; the graph test below uses each through the matching accessor.
struct EntityShape {
    const char* entity;
    std::vector<std::pair<const char*, AttributeType>> attributes;
    std::vector<std::pair<const char*, const char*>> relationships;  // name, destination
};

const std::vector<EntityShape>& expectedShapes() {
    using T = AttributeType;
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. An attribute or entity added to the model needs a row here as well, because the test
    // compares the counts.
    static const std::vector<EntityShape> shapes = {
        {"CompressionPreset",
         {{"name", T::String},
          {"factoryPreset", T::Boolean},
          {"compressorID", T::String},
          {"videoSettingsData", T::Binary},
          {"audioSettingsData", T::Binary},
          {"changeVideo", T::Integer32},
          {"changeAudio", T::Integer32},
          {"resize", T::Boolean},
          {"resizeMode", T::Integer32},
          {"newMovieSizeWidth", T::Integer32},
          {"newMovieSizeHeight", T::Integer32},
          {"newMovieSizePercentage", T::Float},
          {"keepAspectRatio", T::Boolean},
          {"keepAspectRatioMethod", T::Integer32},
          {"crop", T::Boolean},
          {"cropOptions", T::Binary},
          {"changeRatio", T::Boolean},
          {"aspectRatio", T::Float},
          {"followFrameRateOfSourceMovie", T::Boolean},
          {"changeMovieRate", T::Boolean},
          {"changeMovieRateValue", T::Double},
          {"isThisASpecialistCodec", T::Boolean},
          {"specialistCodecType", T::String},
          {"specialistCodec", T::String},
          {"specialistCodecManufacturer", T::String},
          {"codecHasExportSettings", T::Boolean},
          {"filter", T::Binary},
          {"filterOptions", T::Binary},
          {"effectAttributes", T::Binary}},
         {{"inFolders", "Folder"}, {"effects", "SelectedEffect"}, {"usedInJob", "CompressionJob"}}},
        {"Folder", {{"name", T::String}, {"factoryFolder", T::Boolean}}, {{"presets", "CompressionPreset"}}},
        {"SelectedEffect",
         {{"identifier", T::String},
          {"enabled", T::Boolean},
          {"order", T::Integer32},
          {"alpha", T::Float},
          {"compositionIdentifier", T::String},
          {"effectValues", T::Binary}},
         {{"preset", "CompressionPreset"}}},
        {"VideoRecording",
         {{"filename", T::String},
          {"cache", T::Binary},
          {"selectionData", T::Binary},
          {"currentPositionData", T::Binary},
          {"removeWhenDone", T::Boolean}},
         {{"currentJob", "CompressionJob"}, {"lastLogEntry", "LogEntry"}}},
        {"CompressionJob",
         {{"progress", T::Float},
          {"serverReference", T::String},
          {"parameterData", T::Binary},
          {"createdDestination", T::String}},
         {{"using", "CompressionPreset"}, {"forRecording", "VideoRecording"}}},
        {"LogEntry",
         {{"summary", T::String}, {"detail", T::String}, {"success", T::Boolean}, {"timestamp", T::Date}},
         {{"recording", "VideoRecording"}, {"preset", "CompressionPreset"}}},
        {"Set", {{"name", T::String}}, {{"members", "CompressionPreset"}}},
    };
    return shapes;
}

TEST(ModelSchema, EveryEntityHasItsAttributesWithTheirTypesAndItsRelationships) {
    const auto model = makePelluxModel(ModelClasses{});
    // The loop visits only the expected entities, so an extra one in the model shows up here and
    // nowhere else.
    ASSERT_EQ(model->entities().size(), expectedShapes().size());
    for (const auto& shape : expectedShapes()) {
        SCOPED_TRACE(shape.entity);
        const auto* entity = model->entityNamed(shape.entity);
        // A fatal check, because the lines below dereference the entity. The scoped trace names
        // the entity in each failure message.
        ASSERT_NE(entity, nullptr);
        for (const auto& [name, type] : shape.attributes) {
            const auto* attribute = entity->attributeNamed(name);
            ASSERT_NE(attribute, nullptr) << name;
            EXPECT_EQ(attribute->type, type) << name;
            // Initial values are set in code, so loaded objects keep "absent" visible.
            EXPECT_TRUE(attribute->defaultValue.isNull()) << name;
        }
        // Every expected name was found above, so an equal count means that the model has no
        // further attributes.
        EXPECT_EQ(entity->attributes().size(), shape.attributes.size());
        for (const auto& [name, destination] : shape.relationships) {
            const auto* relationship = entity->relationshipNamed(name);
            ASSERT_NE(relationship, nullptr) << name;
            EXPECT_EQ(relationship->destinationName, destination) << name;
            // Every end has an inverse, so deleting an object leaves no reference to it.
            EXPECT_NE(relationship->inverse, nullptr) << name;
        }
    }
}

TEST(ModelSchema, TheNamedPairsAreEachOthersInverse) {
    const auto model = makePelluxModel(ModelClasses{});
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"CompressionPreset.inFolders", "Folder.presets"},
        {"CompressionPreset.effects", "SelectedEffect.preset"},
        {"CompressionPreset.usedInJob", "CompressionJob.using"},
        {"CompressionJob.forRecording", "VideoRecording.currentJob"},
    };
    for (const auto& [from, to] : pairs) {
        // Turns "Entity.relationship" into the relationship's description. For
        // "CompressionJob.using" the dot is at 14, so the entity is "CompressionJob" and the
        // relationship is "using". The entity has to exist, since it is dereferenced before the
        // null checks below.
        const auto split = [&](const std::string& text) {
            const auto dot = text.find('.');
            return model->entityNamed(text.substr(0, dot))->relationshipNamed(text.substr(dot + 1));
        };
        const auto* a = split(from);
        const auto* b = split(to);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Checked in both directions, because one end could name the other while that one names a
        // third relationship. Comparing pointers requires the very same description object, not
        // just an equal name.
        EXPECT_EQ(a->inverse, b) << from;
        EXPECT_EQ(b->inverse, a) << to;
    }
}

// Adds nothing to its base; only its type matters, so that a cast can tell which class the context
// made.
class BoundClass : public ManagedObject {};

TEST(ModelSchema, ABoundClassIsMadeForItsEntityAndOthersStayPlain) {
    ModelClasses classes;
    // The binding has to be in place before makePelluxModel receives the classes below.
    classes.bind<BoundClass>(kCompressionJobEntity);
    EXPECT_TRUE(classes.isBound(kCompressionJobEntity));
    EXPECT_FALSE(classes.isBound(kVideoRecordingEntity));
    const auto context = ManagedObjectContext::create(makePelluxModel(classes));
    // The cast gives null for an object of another class, so the two checks together show that the
    // bound entity gets BoundClass and that the binding does not spread to another entity.
    EXPECT_NE(std::dynamic_pointer_cast<BoundClass>(context->insertNewObject(kCompressionJobEntity)), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<BoundClass>(context->insertNewObject(kVideoRecordingEntity)), nullptr);
}

// A graph with one object of every entity, every relationship set, written and read back.
TEST(ModelSchema, AGraphOfEveryEntitySavesAndLoads) {
    // Declared before either context, so it is destroyed last and the store file outlives both of
    // them.
    ModelTestFolder folder;
    {
        // This context ends with the inner block. Everything checked after it therefore comes from
        // the file and not from objects still in memory.
        const auto context = ManagedObjectContext::create(makePelluxModel(ModelClasses{}));
        context->addStore(folder.storePath());
        const auto preset = context->insertNewObject(kCompressionPresetEntity);
        preset->setValueForKey(Value("Web"), "name");
        // The attribute is a Float but the value is given as a double, so after loading it is
        // compared as a float. The 0.5 below has an exact binary form and can be compared for
        // equality.
        preset->setValueForKey(Value(1.7777778), "aspectRatio");
        preset->setValueForKey(Value(0.5), "changeMovieRateValue");
        const auto folderObject = context->insertNewObject(kFolderEntity);
        folderObject->setValueForKey(Value("Mine"), "name");
        // Set from the folder's side and read back from the preset's, so the loaded graph must
        // have the inverse too. The effect and the job below are linked the same way, from one end
        // only.
        folderObject->addToMany("presets", preset);
        const auto effect = context->insertNewObject(kSelectedEffectEntity);
        effect->setValueForKey(Value("CIGaussianBlur"), "identifier");
        effect->setToOne("preset", preset);
        const auto recording = context->insertNewObject(kVideoRecordingEntity);
        recording->setValueForKey(Value("/movies/a.mov"), "filename");
        const auto job = context->insertNewObject(kCompressionJobEntity);
        job->setValueForKey(Value("/movies/a out.mov"), "createdDestination");
        job->setValueForKey(Value("23347"), "serverReference");
        job->setToOne("using", preset);
        job->setToOne("forRecording", recording);
        const auto entry = context->insertNewObject(kLogEntryEntity);
        entry->setValueForKey(Value("Done"), "summary");
        entry->setToOne("recording", recording);
        entry->setToOne("preset", preset);
        // Set by hand, since these are plain objects and the entry was not made through
        // LogEntry::logEntryWithSummary, which would have made it the recording's last.
        recording->setToOne("lastLogEntry", entry);
        const auto set = context->insertNewObject(kSetEntity);
        set->setValueForKey(Value("All"), "name");
        set->addToMany("members", preset);
        context->save();
    }
    // The second model is built anew by the same function, so the store is read against an equal
    // description and not the same object.
    const auto context = ManagedObjectContext::create(makePelluxModel(ModelClasses{}));
    context->addStore(folder.storePath());
    for (const char* entity : {kCompressionPresetEntity, kFolderEntity, kSelectedEffectEntity, kVideoRecordingEntity,
                               kCompressionJobEntity, kLogEntryEntity, kSetEntity}) {
        // A count of one catches an object that was lost as well as one that was written or loaded
        // twice.
        EXPECT_EQ(context->allObjects(entity).size(), 1u) << entity;
    }
    const auto preset = context->allObjects(kCompressionPresetEntity).front();
    EXPECT_EQ(preset->primitiveValue("name").stringValue(), "Web");
    EXPECT_FLOAT_EQ(static_cast<float>(preset->primitiveValue("aspectRatio").doubleValue()), 1.7777778f);
    EXPECT_EQ(preset->primitiveValue("changeMovieRateValue").doubleValue(), 0.5);
    // This attribute was never set. It must come back as null and not as false, because code that
    // patches presets from older stores tells the two apart.
    EXPECT_TRUE(preset->primitiveValue("changeRatio").isNull());
    EXPECT_EQ(preset->toMany("inFolders").size(), 1u);
    EXPECT_EQ(preset->toMany("effects").size(), 1u);
    const auto job = context->allObjects(kCompressionJobEntity).front();
    EXPECT_EQ(job->primitiveValue("createdDestination").stringValue(), "/movies/a out.mov");
    // Pointer equality: following the relationship has to lead to the same object that the fetch
    // returned, not to a second copy of it.
    EXPECT_EQ(job->toOne("using"), preset);
    const auto recording = context->allObjects(kVideoRecordingEntity).front();
    // The recording's "currentJob" was never written directly; it follows from the job's
    // "forRecording".
    EXPECT_EQ(recording->toOne("currentJob"), job);
    const auto entry = context->allObjects(kLogEntryEntity).front();
    EXPECT_EQ(recording->toOne("lastLogEntry"), entry);
    EXPECT_EQ(entry->toOne("recording"), recording);
    EXPECT_EQ(entry->toOne("preset"), preset);
    EXPECT_EQ(context->allObjects(kSetEntity).front()->toMany("members").size(), 1u);
}

// Deleting the objects that others name one way (a log entry's preset and recording, a set's
// members) clears those references, so the next save succeeds.
TEST(ModelSchema, DeletingANamedObjectLeavesNoDanglingReference) {
    ModelTestFolder folder;
    // No classes are bound, so clearing the references is the work of the model and the context
    // alone.
    const auto context = ManagedObjectContext::create(makePelluxModel(ModelClasses{}));
    context->addStore(folder.storePath());
    const auto preset = context->insertNewObject(kCompressionPresetEntity);
    const auto recording = context->insertNewObject(kVideoRecordingEntity);
    const auto entry = context->insertNewObject(kLogEntryEntity);
    entry->setToOne("preset", preset);
    entry->setToOne("recording", recording);
    recording->setToOne("lastLogEntry", entry);
    const auto set = context->insertNewObject(kSetEntity);
    set->addToMany("members", preset);
    // The references are saved first, so the store already holds them when their targets are
    // deleted.
    context->save();
    // Two objects name this preset, the entry through a to-one and the set through a to-many, so
    // both kinds of reference have to be cleared.
    context->deleteObject(preset);
    context->deleteObject(recording);
    EXPECT_NO_THROW(context->save());
    // The entry itself survives the deletions and only loses what it pointed at.
    EXPECT_EQ(entry->toOne("preset"), nullptr);
    EXPECT_EQ(entry->toOne("recording"), nullptr);
    EXPECT_TRUE(set->toMany("members").empty());
}

}  // namespace
