/*
 * Checks copy and paste of model objects: an object is turned into a dictionary form, the form is
 * archived into pasteboard bytes, and pasting rebuilds new objects from those bytes in a managed
 * object context. The fixture supplies a context and a preset with two effects. Helpers compare
 * original and pasted objects as plain dictionaries, so the checks rest on values and not on
 * object identity. Later tests cover effects whose preset cannot be found, objects that have no
 * form, and malformed payloads, which must throw and leave the context unchanged.
 */
#include "CopyForms.h"

#include <gtest/gtest.h>

#include <functional>

#include "CompressionPreset.h"
#include "Folder.h"
#include "KVDCommonTiger/Logging.h"
#include "LogEntry.h"
#include "ModelTestSupport.h"
#include "SelectedEffect.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

using platform::Value;

namespace {

using Dictionary = Value::Dictionary;

// Shared setup for the paste tests: a context opened on a fresh model, a builder for a richly
// filled preset, and comparisons that go through dictionary representations.
class CopyFormsTest : public ModelFixture {
protected:
    // The H264 factory settings are written before openContext() runs, so they are already in
    // place when the context opens. The base SetUp has to come first because both of these steps
    // belong to ModelFixture.
    void SetUp() override {
        ModelFixture::SetUp();
        VideoCompressionSettings video;
        video.codecType = stringToOSType("avc1");
        video.frameRate = 25;
        SoundCompressionSettings sound;
        sound.format = stringToOSType("aac ");
        writeFactorySettings("H264", video, sound);
        context_ = openContext();
    }

    // A built-in preset with every kind of option set and two effects.
    CompressionPreset::Ref makePreset(const std::string& name) {
        auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        preset->setName(name);
        // Marked as built-in on purpose: expectEqualPresets() expects false on the copy, which
        // would prove nothing if the original were false too.
        preset->setValueForKey(Value(true), "factoryPreset");
        // Setting a size also picks a resize mode. The mode is therefore set after the width,
        // height and percentage; otherwise the percentage would have the last word on it.
        preset->setNewMovieSizeWidth(640);
        preset->setNewMovieSizeHeight(360);
        preset->setNewMovieSizePercentage(50);
        preset->setResizeMode(0);  // the size values are kept, the mode is absolute
        // Switching the speed change on also alters the sound choice, so the value 1 below has to
        // follow it. In the other order the original would lose the very combination that the
        // first paste test checks.
        preset->setChangeMovieRate(true);
        preset->setChangeAudio(1);  // after the speed change removed the sound
        preset->setChangeMovieRateValue(1.5);
        preset->setValueForKey(Value(1.85f), "aspectRatio");
        preset->setCropTo(platform::Rect(8, 8, 320, 240));
        // One effect is enabled and the other is not, so a paste that dropped the enabled flag or
        // gave both the same one would show up.
        for (const char* identifier : {"CIGaussianBlur", "CIColorInvert"}) {
            auto effect = context_->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
            effect->setIdentifier(identifier);
            effect->setEnabled(std::string(identifier) == "CIGaussianBlur");
            effect->setPreset(preset);
        }
        // Gives one effect a parameter and leaves the other without, so both situations are
        // copied. The tests do not depend on which of the two comes first.
        preset->effects().front()->setEffectValue(Value(4.0), "inputRadius");
        return preset;
    }

    // The effects as comparable values, sorted by filter name.
    static std::vector<Dictionary> effectStates(const CompressionPreset& preset) {
        std::vector<Dictionary> states;
        for (const auto& effect : preset.effects()) {
            Dictionary state = defaultDictionaryRepresentation(*effect);
            // The archived effectValues are replaced by the decoded attributes, so two effects are
            // equal when their parameters are equal, whatever the archive bytes look like.
            state.erase("effectValues");
            state["values"] = Value(effect->effectAttributes());
            states.push_back(std::move(state));
        }
        // The effects are not compared in relationship order, so both sides are sorted first. The
        // identifiers must differ within a preset for the result to be definite, as the two from
        // makePreset() do.
        std::sort(states.begin(), states.end(), [](const Dictionary& a, const Dictionary& b) {
            return a.at("identifier").stringValue() < b.at("identifier").stringValue();
        });
        return states;
    }

    // Compares a pasted preset with its source. The caller passes the expected name because it
    // depends on the route: a preset pasted by itself becomes "Web copy", while one inside a
    // folder keeps its name.
    static void expectEqualPresets(const CompressionPreset& copy, const CompressionPreset& original,
                                   const std::string& name) {
        // The expectation starts from the original's whole representation and overrides just the
        // two attributes that pasting changes. An attribute added to the representation later is
        // thus compared without touching this helper.
        Dictionary expected = defaultDictionaryRepresentation(original);
        expected["name"] = name;
        expected["factoryPreset"] = false;
        EXPECT_EQ(Value(defaultDictionaryRepresentation(copy)), Value(expected));
        EXPECT_EQ(effectStates(copy), effectStates(original));
        // Compares addresses: a copied effect must point back at the copy, not at the preset it
        // was copied from.
        for (const auto& effect : copy.effects()) EXPECT_EQ(effect->preset().get(), &copy);
    }

    std::shared_ptr<platform::store::ManagedObjectContext> context_;
};

TEST_F(CopyFormsTest, ACopiedPresetPastesAsAnEqualPresetThatIsNotBuiltIn) {
    const auto original = makePreset("Web");
    const Value form = original->dictionaryRepresentation();
    // The table pasteboard is a bare array of forms. The folder pasteboard used further down is a
    // dictionary with named lists, and the two shapes are not interchangeable.
    const auto bytes = archivedPasteboardForms(Value(Value::Array{form}));
    const auto pasted = pasteTableForms(*context_, kCompressionPresetEntity, bytes);
    ASSERT_EQ(pasted.size(), 1u);
    const auto copy = std::dynamic_pointer_cast<CompressionPreset>(pasted.front());
    ASSERT_TRUE(copy);
    expectEqualPresets(*copy, *original, "Web copy");
    EXPECT_EQ(copy->resizeMode(), 0);   // kept although the sizes were applied
    EXPECT_EQ(copy->changeAudio(), 1);  // kept although the speed change was applied
    EXPECT_TRUE(copy->toMany("inFolders").empty());
    // The suffix is added to the current name, so a preset already called "Web copy" becomes "Web
    // copy copy" and not "Web copy 2".
    copy->pickNewName();
    EXPECT_EQ(copy->name(), "Web copy copy");
    // The copies are new objects: the original's effects are untouched.
    EXPECT_EQ(original->effects().size(), 2u);
    // Saving shows that the pasted objects and their relationships are complete enough to be
    // stored, not merely readable in memory.
    EXPECT_NO_THROW(context_->save());
}

// Pastes a folder holding two presets. Only the folder gets the " copy" suffix and loses its
// built-in mark by its own check; the presets are compared under their old names.
TEST_F(CopyFormsTest, AFolderPastesWithAllItsPresetsAndTheirEffects) {
    auto folder = context_->insertNewObjectAs<Folder>(kFolderEntity);
    folder->setName("Web");
    folder->setFactoryFolder(true);
    const auto a = makePreset("Small");
    const auto b = makePreset("Large");
    folder->addPresetsObject(a);
    folder->addPresetsObject(b);
    const Value envelope(Dictionary{{kEnvelopeFoldersKey, Value::Array{Value(folder->dictionaryRepresentation())}}});
    const auto pasted = pasteFoldersAndPresets(*context_, archivedPasteboardForms(envelope));
    ASSERT_EQ(pasted.folders.size(), 1u);
    const auto copy = pasted.folders.front();
    EXPECT_EQ(copy->name(), "Web copy");
    EXPECT_FALSE(copy->factoryFolder());
    const auto presets = copy->compressionPresets();
    ASSERT_EQ(presets.size(), 2u);
    for (const auto& preset : presets) {
        // The presets may come back in any order, so each is matched to its source by name.
        // Anything not called "Small" is compared with b and fails there unless it is called
        // "Large".
        const auto& original = preset->name() == "Small" ? a : b;
        expectEqualPresets(*preset, *original, original->name());
        // Exactly one folder: the copy must belong to the pasted folder alone and not be added to
        // the original as well.
        EXPECT_EQ(preset->toMany("inFolders").size(), 1u);
    }
}

// An effect form carries the identity of its preset. pasteEffect() looks that preset up, attaches
// the copy to it, and returns null without leaving an effect behind when the lookup fails.
TEST_F(CopyFormsTest, AnEffectPastesIntoItsPresetAndDeletesItselfElsewhere) {
    const auto preset = makePreset("Web");
    context_->save();  // the form names the preset by its permanent identity
    const auto original = preset->effects().front();
    const Value form = original->dictionaryRepresentation();
    const auto copy = pasteEffect(*context_, form);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->preset(), preset);
    EXPECT_EQ(copy->effectAttributes(), original->effectAttributes());
    // The preset started with two effects, and the pasted one joins them instead of replacing its
    // source, which makes three.
    EXPECT_EQ(preset->effects().size(), 3u);

    // Another store: the identity cannot be resolved there, and nothing lasting is made.
    const auto other = openContext("Other.xml");
    EXPECT_EQ(pasteEffect(*other, form), nullptr);
    EXPECT_TRUE(other->allObjects(kSelectedEffectEntity).empty());
    // The same store after the preset was deleted.
    context_->deleteObject(preset);
    // The deletion is saved before pasting, so the inserted objects checked below can only come
    // from the paste attempt.
    context_->save();
    EXPECT_EQ(pasteEffect(*context_, form), nullptr);
    EXPECT_TRUE(context_->insertedObjects().empty());
}

// A mixed selection must not fail as a whole: the preset yields a form, the log entry yields none
// and leaves a message in the log.
TEST_F(CopyFormsTest, ObjectsWithoutACopyFormAreLeftOutAndLogged) {
    const auto preset = makePreset("Web");
    const auto recording = context_->insertNewObject(kVideoRecordingEntity);
    const auto entry = LogEntry::logEntryWithSummary("Done", recording, preset);
    setEnableGlobalLogging(true);
    // The history is kept only while this test needs it. Logging and history size are global, so
    // both are switched off again before the test ends.
    setLoggingHistorySize(20);
    const auto forms = dictionaryRepresentationOf({Value(preset), Value(entry)});
    setEnableGlobalLogging(false);
    EXPECT_EQ(forms.size(), 1u);
    const auto history = loggingHistory();
    ASSERT_TRUE(history);
    // Only the newest history line is searched, so the message about the skipped object must be
    // the last thing logged during the conversion.
    EXPECT_NE(history->back().find("Didn't hydrate"), std::string::npos);
    setLoggingHistorySize(0);
}

// Hostile pasteboards: each is refused whole, and the context is as it was.
TEST_F(CopyFormsTest, HostilePayloadsRaiseCleanlyAndChangeNothing) {
    const auto original = makePreset("Web");
    // Saving first makes hasChanges() false before the loop. Without it, the check after each
    // payload would fail because of the setup itself.
    context_->save();
    const Dictionary good = original->dictionaryRepresentation();
    // Builds a form that differs from the valid one by a single change to its state. It works on
    // copies, so good stays intact for the cases that follow.
    const auto withState = [&](const std::function<void(Dictionary&)>& change) {
        Dictionary form = good;
        Dictionary state = form.at("state").dictionaryValue();
        change(state);
        form["state"] = state;
        return Value(form);
    };
    const auto envelopeOf = [](Value::Array presets) {
        return Value(Dictionary{{"presets", Value(std::move(presets))}});
    };
    const auto archive = [](const Value& value) { return archivedPasteboardForms(value); };
    Value deep = Value(Value::Array{});
    // Wraps the empty array 40 times, giving 41 nested arrays, and the envelope dictionary adds
    // one more level.
    for (int i = 0; i < 40; ++i) deep = Value(Value::Array{deep});
    // Plants a preset relationship in the state of the first effect. The nested values are copied
    // out, changed and put back level by level, from the state up to the form.
    const Value badEffect = [&] {
        Dictionary form = good;
        Value::Array effects = form.at("effects").arrayValue();
        Dictionary effect = effects[0].dictionaryValue();
        Dictionary state = effect.at("state").dictionaryValue();
        state["preset"] = Value(platform::URL{"", original->uriRepresentation()});
        effect["state"] = state;
        effects[0] = effect;
        form["effects"] = effects;
        return Value(form);
    }();

    // Each row breaks one rule and is otherwise well formed where possible. The out-of-range
    // integer is 2 to the power 40, or 1099511627776, too large for 32 bits. The row with a good
    // form followed by a bad one shows that the valid first preset must not survive either.
    const struct {
        const char* what;
        Value::Data bytes;
    } cases[] = {
        {"not an archive", Value::Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xFF, 0xFF}},
        {"a class outside the allow-list",
         archive(envelopeOf({Value(std::make_shared<SavedSettings>(Value::Data{1, 2, 3}))}))},
        {"an envelope that is an array", archive(Value(Value::Array{Value(good)}))},
        {"an undeclared envelope key", archive(Value(Dictionary{{"presets", Value::Array{}}, {"scripts", "rm"}}))},
        {"an undeclared form key", archive(envelopeOf({[&] {
             Dictionary form = good;
             form["owner"] = "me";
             return Value(form);
         }()}))},
        {"an undeclared attribute", archive(envelopeOf({withState([](Dictionary& s) { s["launchCommand"] = "sh"; })}))},
        {"a string where a number goes",
         archive(envelopeOf({withState([](Dictionary& s) { s["changeVideo"] = "2"; })}))},
        {"a number where a string goes", archive(envelopeOf({withState([](Dictionary& s) { s["name"] = 7; })}))},
        {"an integer out of range",
         archive(envelopeOf({withState([](Dictionary& s) { s["resizeMode"] = 1LL << 40; })}))},
        {"a fraction for an integer", archive(envelopeOf({withState([](Dictionary& s) { s["changeAudio"] = 0.5; })}))},
        {"a real that is not finite", archive(envelopeOf({withState([](Dictionary& s) {
             s["aspectRatio"] = std::numeric_limits<double>::infinity();
         })}))},
        {"a speed factor of zero",
         archive(envelopeOf({withState([](Dictionary& s) { s["changeMovieRateValue"] = 0.0; })}))},
        {"settings bytes that are no settings", archive(envelopeOf({withState([](Dictionary& s) {
             s["videoSettingsData"] = Value::Data{1, 2, 3};
         })}))},
        {"a crop archive of another class", archive(envelopeOf({withState([](Dictionary& s) {
             // A readable archive whose root is a dictionary, so the bytes decode but do not hold
             // the expected cropping object.
             s["cropOptions"] =
                 platform::KeyedArchiver::archivedDataWithRootObject(Value(Dictionary{{"cropArea", "x"}}));
         })}))},
        {"a relationship in the state",
         archive(envelopeOf({withState([](Dictionary& s) { s["inFolders"] = Value::Array{}; })}))},
        {"a relationship in an effect's state", archive(envelopeOf({badEffect}))},
        {"effects that are not an array", archive(envelopeOf({[&] {
             Dictionary form = good;
             form["effects"] = "all";
             return Value(form);
         }()}))},
        {"a good form followed by a bad one",
         archive(envelopeOf({Value(good), withState([](Dictionary& s) { s["crop"] = "yes"; })}))},
        {"deep nesting", archive(Value(Dictionary{{"presets", deep}}))},
    };
    const Value before = Value(defaultDictionaryRepresentation(*original));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            pasteFoldersAndPresets(*context_, c.bytes);
            // A non-fatal failure, so an accepted payload is reported under its trace name and the
            // remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const platform::Exception& e) {
            // Refused as a form that is not one, or by the unarchiver's own checks.
            EXPECT_TRUE(e.name() == kInvalidCopyFormException ||
                        e.name() == platform::kInvalidUnarchiveOperationException)
                << e.name() << ": " << e.reason();
        }
        // No inserted objects, no pending changes and the old counts of one preset and two
        // effects: together these show that a refused paste left nothing half built.
        EXPECT_TRUE(context_->insertedObjects().empty());
        EXPECT_FALSE(context_->hasChanges());
        EXPECT_EQ(context_->allObjects(kCompressionPresetEntity).size(), 1u);
        EXPECT_EQ(context_->allObjects(kSelectedEffectEntity).size(), 2u);
        EXPECT_EQ(Value(defaultDictionaryRepresentation(*original)), before);
    }
    // The same checks guard the tables' pasteboard and a form applied directly.
    EXPECT_THROW(pasteTableForms(*context_, kCompressionPresetEntity, archive(Value(Value::Array{badEffect}))),
                 platform::Exception);
    const auto fresh = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    const Value freshBefore = Value(defaultDictionaryRepresentation(*fresh));
    // Applied without a pasteboard in between, the form must still be checked before anything is
    // assigned, since the attributes are compared with their earlier values afterwards.
    EXPECT_THROW(fresh->setValuesUsingDictionaryRepresentation(
                     withState([](Dictionary& s) { s["usedInJob"] = Value::Array{}; }).dictionaryValue()),
                 platform::Exception);
    EXPECT_EQ(Value(defaultDictionaryRepresentation(*fresh)), freshBefore);
    // A number in place of the preset identity is malformed and throws. A well-formed identity
    // that merely cannot be resolved gives null instead, as the effect test above shows.
    EXPECT_THROW(pasteEffect(*context_, Value(Dictionary{{"state", Dictionary{}}, {"presetObjectID", 5}})),
                 platform::Exception);
}

}  // namespace
