/*
 * Turns decoded pasteboard values into managed objects in two phases. The check functions walk a
 * form from the outside in, raise kInvalidCopyFormException at the first thing they don't accept,
 * and return checked forms whose attributes are already in applying order; they insert nothing.
 * The paste functions finish that checking first, then insert and fill objects inside
 * insertingAll, which removes the new objects again if filling raises. applyCheckedState is the
 * last step and trusts its input, so a state must come from checkState before it gets there.
 */
#include "CopyForms.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CompressionPreset.h"
#include "DravelServer/Job/Cropping.h"
#include "Folder.h"
#include "ModelSchema.h"
#include "SelectedEffect.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "store/ManagedObjectContext.h"

using platform::Exception;
using platform::Value;
using platform::store::AttributeType;
using platform::store::EntityDescription;
using platform::store::ManagedObject;
using platform::store::ManagedObjectContext;
using platform::store::ManagedObjectModel;

namespace {

// A pasteboard holds a handful of presets; these bounds leave room for thousands.
const platform::ArchiveLimits kPasteboardLimits{
    .maximumBytes = 32u << 20, .maximumDepth = 32, .maximumObjects = 1u << 20};
// Archives inside a state (settings, crop, effect values) nest only a few levels.
const platform::ArchiveLimits kInnerArchiveLimits{
    .maximumBytes = 8u << 20, .maximumDepth = 16, .maximumObjects = 1u << 16};

// Raises and never returns, which lets callers use the checked value on the next line without an
// else branch. The arguments fill the %@ placeholders in order.
[[noreturn]] void refuse(std::string_view formatText, const std::string& a, const std::string& b = {}) {
    Exception::raise(kInvalidCopyFormException, formatText, a, b);
}

// Hands back a reference, not a copy, so the caller must keep the value alive for as long as it
// uses the dictionary.
const Value::Dictionary& dictionaryOf(const Value& value, const char* what) {
    if (!value.isDictionary()) refuse("A %@ form is not a dictionary", what);
    return value.dictionaryValue();
}

// The state key is mandatory and the other listed keys are optional. checkedStateOf relies on
// this: it reads the state with at(), so this check must run before it.
void requireOnlyKeys(const Value::Dictionary& form, std::initializer_list<const char*> keys, const char* what) {
    for (const auto& entry : form) {
        const std::string& key = entry.first;
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
            refuse("The %@ form has the undeclared key %@", what, key);
        }
    }
    if (form.find(kCopyFormStateKey) == form.end()) refuse("The %@ form has no %@", what, kCopyFormStateKey);
}

// A missing key and a null both count as an empty list; another type is refused. The empty array
// is static because the function returns a reference, which must stay valid after the call.
const Value::Array& arrayUnder(const Value::Dictionary& form, const char* key, const char* what) {
    static const Value::Array none;
    const auto found = form.find(key);
    if (found == form.end() || found->second.isNull()) return none;
    if (!found->second.isArray()) refuse("The %@ form's %@ is not an array", what, key);
    return found->second.arrayValue();
}

// The archives a state may carry, read as the class their readers expect.
void checkArchive(const std::string& key, const Value::Data& data) {
    try {
        if (key == "videoSettingsData" || key == "audioSettingsData") {
            // The settings object is thrown away; the call is made only so that an unreadable
            // archive raises here, before an object is inserted.
            SavedSettings::fromArchivedData(data);
        } else if (key == "cropOptions") {
            const Value root =
                platform::KeyedUnarchiver::unarchiveRootObject(data, {Cropping::kClassName}, kInnerArchiveLimits);
            if (!root.objectAs<Cropping>()) refuse("%@ is not a crop archive", key);
        } else if (key == "effectValues") {
            const Value root = platform::KeyedUnarchiver::unarchiveRootObject(
                data, SelectedEffect::effectValueClasses(), kInnerArchiveLimits);
            if (!root.isDictionary()) refuse("%@ is not an archived dictionary", key);
        }
        // The older fields ("filter", "filterOptions", "effectAttributes") have no reader; they stay bytes.
    } catch (const Exception& e) {
        // The refusals raised inside this try block land here too. They pass through unchanged, so
        // that only errors from the readers are wrapped as "cannot be read".
        if (e.name() == kInvalidCopyFormException) throw;
        refuse("%@ cannot be read: %@", key, e.reason());
    }
}

void checkValue(const EntityDescription& entity, const platform::store::AttributeDescription& attribute,
                const Value& value) {
    // Null is valid for every attribute type and skips the type checks; applyCheckedState later
    // clears the attribute with it.
    if (value.isNull()) return;
    const std::string& key = attribute.name;
    const auto wrongType = [&] { refuse("%@ has a value of the wrong type for %@", key, entity.name()); };
    switch (attribute.type) {
        case AttributeType::Boolean:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            if (!value.isNumber()) wrongType();
            // A real number is accepted for an integer attribute when it is whole: 3.0 passes, 3.5
            // is refused. NaN is refused as well, since it compares unequal to itself.
            if (value.isReal() && value.doubleValue() != std::trunc(value.doubleValue())) wrongType();
            if (attribute.type != AttributeType::Integer64) {
                const double number = value.isReal() ? value.doubleValue() : static_cast<double>(value.integerValue());
                // Boolean and Integer32 share these bounds, which are inclusive: 2147483647
                // passes, 2147483648 is refused. The comparison is done in double, which holds
                // each 32-bit integer exactly.
                if (!(number >= std::numeric_limits<std::int32_t>::min() &&
                      number <= std::numeric_limits<std::int32_t>::max())) {
                    refuse("%@ is out of range for %@", key, entity.name());
                }
            }
            break;
        case AttributeType::Float:
        case AttributeType::Double:
            if (!value.isNumber() || !std::isfinite(value.doubleValue())) wrongType();
            break;
        case AttributeType::String:
            if (!value.isString()) wrongType();
            break;
        case AttributeType::Date:
            if (!value.isDate()) wrongType();
            break;
        case AttributeType::Binary:
            if (!value.isData()) wrongType();
            // Only the keys that checkArchive knows are opened; the bytes of other binary
            // attributes pass as they are.
            checkArchive(key, value.dataValue());
            break;
    }
}

// Applying order: plain attributes (entity order), then the keys whose setters touch others.
int applyRank(std::string_view key) {
    // The position in this list is the order of application. Keys not listed get 0,
    // changeMovieRate gets 1 and resizeMode gets 7. The match is on the whole key, so
    // changeMovieRateValue ranks 0 and is set before changeMovieRate. Moving an entry changes
    // which setter has the last word.
    static const std::vector<std::string_view> late = {
        "changeMovieRate",        "changeVideo", "changeAudio", "newMovieSizeWidth", "newMovieSizeHeight",
        "newMovieSizePercentage", "resizeMode"};
    const auto found = std::find(late.begin(), late.end(), key);
    return found == late.end() ? 0 : 1 + static_cast<int>(found - late.begin());
}

CheckedState checkedStateOf(const ManagedObjectModel& model, const char* entityName, const Value::Dictionary& form) {
    const auto* entity = model.entityNamed(entityName);
    if (!entity) refuse("The model has no %@", entityName);
    return checkState(*entity, form.at(kCopyFormStateKey));
}

}  // namespace

// Accepts a state only if each key is an attribute of the entity and each value fits it.
// Relationships are tested first just to give them their own message. The result is a sorted list
// of pairs instead of a dictionary, because the order in which the setters run matters.
CheckedState checkState(const EntityDescription& entity, const Value& stateValue) {
    const auto& state = dictionaryOf(stateValue, "state");
    CheckedState checked;
    for (const auto& [key, value] : state) {
        if (entity.relationshipNamed(key)) refuse("The state names the relationship %@ of %@", key, entity.name());
        const auto* attribute = entity.attributeNamed(key);
        if (!attribute) refuse("The state names %@, which %@ does not have", key, entity.name());
        checkValue(entity, *attribute, value);
        checked.emplace_back(key, value);
    }
    if (entity.name() == kCompressionPresetEntity) {
        const auto rate = state.find("changeMovieRateValue");
        // Runs after the loop, so the value has already passed its type check. A missing or null
        // factor is allowed; 0 and negative factors are refused, and writing the test as a negated
        // "greater than" would refuse NaN too.
        if (rate != state.end() && !rate->second.isNull() && !(rate->second.doubleValue() > 0)) {
            refuse("The speed factor of %@ is not above zero", entity.name());
        }
    }
    // Sorts by applyRank first and by the entity's attribute order within a rank, so the same
    // state is applied in the same order however the dictionary arranges its keys.
    std::stable_sort(checked.begin(), checked.end(), [&](const auto& a, const auto& b) {
        const int rankA = applyRank(a.first), rankB = applyRank(b.first);
        if (rankA != rankB) return rankA < rankB;
        return entity.attributeIndex(a.first) < entity.attributeIndex(b.first);
    });
    return checked;
}

CheckedPresetForm checkPresetForm(const ManagedObjectModel& model, const Value& value) {
    const auto& form = dictionaryOf(value, "preset");
    requireOnlyKeys(form, {kCopyFormStateKey, kCopyFormEffectsKey}, "preset");
    CheckedPresetForm checked{checkedStateOf(model, kCompressionPresetEntity, form), {}};
    for (const auto& effect : arrayUnder(form, kCopyFormEffectsKey, "preset")) {
        const auto& effectForm = dictionaryOf(effect, "effect");
        // An effect inside a preset may carry a preset object ID, but it is not read here: only
        // the effect's state goes into the checked form. checkEffectForm, for an effect pasted by
        // itself, does keep the ID.
        requireOnlyKeys(effectForm, {kCopyFormStateKey, kCopyFormPresetObjectIDKey}, "effect");
        checked.effectStates.push_back(checkedStateOf(model, kSelectedEffectEntity, effectForm));
    }
    return checked;
}

CheckedFolderForm checkFolderForm(const ManagedObjectModel& model, const Value& value) {
    const auto& form = dictionaryOf(value, "folder");
    requireOnlyKeys(form, {kCopyFormStateKey, kCopyFormPresetsKey}, "folder");
    CheckedFolderForm checked{checkedStateOf(model, kFolderEntity, form), {}};
    // Each preset gets the full preset check, effects included, so one bad effect in the last
    // preset refuses the whole folder.
    for (const auto& preset : arrayUnder(form, kCopyFormPresetsKey, "folder"))
        checked.presets.push_back(checkPresetForm(model, preset));
    return checked;
}

CheckedEffectForm checkEffectForm(const ManagedObjectModel& model, const Value& value) {
    const auto& form = dictionaryOf(value, "effect");
    requireOnlyKeys(form, {kCopyFormStateKey, kCopyFormPresetObjectIDKey}, "effect");
    CheckedEffectForm checked{checkedStateOf(model, kSelectedEffectEntity, form), {}};
    const auto id = form.find(kCopyFormPresetObjectIDKey);
    // The ID is optional; when it is absent or null, presetObjectID keeps its initial value.
    if (id != form.end() && !id->second.isNull()) {
        if (!id->second.isURL()) refuse("The effect form's %@ is not a URL", kCopyFormPresetObjectIDKey);
        checked.presetObjectID = id->second;
    }
    return checked;
}

// Sets the pairs in the order given and does not sort or check, so the state must be one that
// checkState returned.
void applyCheckedState(ManagedObject& object, const CheckedState& state) {
    for (const auto& [key, value] : state) {
        if (value.isNull())
            object.ManagedObject::setValueForKey(Value(), key);
        else
            object.setValueForKey(value, key);
    }
}

Value::Data archivedPasteboardForms(const Value& envelope) {
    return platform::KeyedArchiver::archivedDataWithRootObject(envelope);
}

Value unarchivePasteboardForms(std::span<const std::uint8_t> data) {
    // Archives nested in a state come out of this as plain bytes; checkArchive opens those
    // separately, under the tighter inner limits.
    return platform::KeyedUnarchiver::unarchiveRootObject(data, {}, kPasteboardLimits);
}

namespace {

// Runs `fill` on objects inserted for a paste; if it fails, every object it inserted is deleted.
template <class Fill>
auto insertingAll(ManagedObjectContext& context, Fill&& fill) {
    // The snapshot protects objects that were inserted but unsaved before the paste. Comparing
    // against it, instead of tracking what fill creates, also covers objects inserted indirectly
    // while a form is being applied. Fill must raise to trigger the removal; a null or short
    // result counts as success.
    const auto before = context.insertedObjects();
    try {
        return fill();
    } catch (...) {
        for (const auto& object : context.insertedObjects()) {
            if (std::find(before.begin(), before.end(), object) == before.end()) context.deleteObject(object);
        }
        throw;
    }
}

// Leaves the name as the form set it; the paste functions call pickNewName afterwards.
std::shared_ptr<CompressionPreset> insertPreset(ManagedObjectContext& context, const CheckedPresetForm& form) {
    auto preset = context.insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    preset->applyCheckedForm(form);
    return preset;
}

std::shared_ptr<Folder> insertFolder(ManagedObjectContext& context, const CheckedFolderForm& form) {
    auto folder = context.insertNewObjectAs<Folder>(kFolderEntity);
    folder->applyCheckedForm(form);
    return folder;
}

}  // namespace

std::shared_ptr<CompressionPreset> pastePreset(ManagedObjectContext& context, const Value& form) {
    // Checked outside insertingAll, so a refused form raises before the context is touched.
    const auto checked = checkPresetForm(context.model(), form);
    return insertingAll(context, [&] {
        auto preset = insertPreset(context, checked);
        // Has to follow insertPreset: applying the state later could overwrite the picked name
        // with the copied one.
        preset->pickNewName();
        return preset;
    });
}

std::shared_ptr<Folder> pasteFolder(ManagedObjectContext& context, const Value& form) {
    const auto checked = checkFolderForm(context.model(), form);
    return insertingAll(context, [&] {
        auto folder = insertFolder(context, checked);
        folder->pickNewName();
        return folder;
    });
}

std::shared_ptr<SelectedEffect> pasteEffect(ManagedObjectContext& context, const Value& form) {
    const auto checked = checkEffectForm(context.model(), form);
    return insertingAll(context, [&]() -> std::shared_ptr<SelectedEffect> {
        auto effect = context.insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
        // A false result does not raise, so the caller gets null and must test for it.
        if (!effect->applyCheckedForm(checked)) return nullptr;
        effect->pickNewName();
        return effect;
    });
}

PastedFoldersAndPresets pasteFoldersAndPresets(ManagedObjectContext& context, std::span<const std::uint8_t> data) {
    const Value envelope = unarchivePasteboardForms(data);
    const auto& dictionary = dictionaryOf(envelope, kFoldersPresetsPasteboardType);
    // requireOnlyKeys does not fit here because it demands a state key, which an envelope lacks.
    // Both envelope keys are optional, so an empty dictionary pastes nothing and succeeds.
    for (const auto& [key, value] : dictionary) {
        if (key != kEnvelopeFoldersKey && key != kEnvelopePresetsKey)
            refuse("The envelope has the undeclared key %@", key);
    }
    // Every folder and preset is checked before the first insertion: if the third of three presets
    // is bad, neither the folders nor the first two presets are created.
    std::vector<CheckedFolderForm> folders;
    std::vector<CheckedPresetForm> presets;
    for (const auto& form : arrayUnder(dictionary, kEnvelopeFoldersKey, "envelope"))
        folders.push_back(checkFolderForm(context.model(), form));
    for (const auto& form : arrayUnder(dictionary, kEnvelopePresetsKey, "envelope"))
        presets.push_back(checkPresetForm(context.model(), form));
    // One insertingAll spans both loops, so a failure while filling the last preset also removes
    // the folders already inserted.
    return insertingAll(context, [&] {
        PastedFoldersAndPresets pasted;
        for (const auto& form : folders) {
            pasted.folders.push_back(insertFolder(context, form));
            pasted.folders.back()->pickNewName();
        }
        for (const auto& form : presets) {
            pasted.presets.push_back(insertPreset(context, form));
            pasted.presets.back()->pickNewName();
        }
        return pasted;
    });
}

// Unlike the envelope of pasteFoldersAndPresets, this data is a bare array of forms of a single
// entity. Each branch checks all forms and then inserts them in array order under one
// insertingAll. An empty array gives an empty result.
std::vector<std::shared_ptr<ManagedObject>> pasteTableForms(ManagedObjectContext& context, const std::string& entity,
                                                            std::span<const std::uint8_t> data) {
    const Value forms = unarchivePasteboardForms(data);
    if (!forms.isArray()) refuse("The %@ pasteboard does not hold an array", entity);
    if (entity == kCompressionPresetEntity) {
        std::vector<CheckedPresetForm> checked;
        for (const auto& form : forms.arrayValue()) checked.push_back(checkPresetForm(context.model(), form));
        return insertingAll(context, [&] {
            std::vector<std::shared_ptr<ManagedObject>> pasted;
            for (const auto& form : checked) {
                auto preset = insertPreset(context, form);
                preset->pickNewName();
                pasted.push_back(preset);
            }
            return pasted;
        });
    }
    if (entity == kSelectedEffectEntity) {
        std::vector<CheckedEffectForm> checked;
        for (const auto& form : forms.arrayValue()) checked.push_back(checkEffectForm(context.model(), form));
        return insertingAll(context, [&] {
            std::vector<std::shared_ptr<ManagedObject>> pasted;
            for (const auto& form : checked) {
                auto effect = context.insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
                // An effect whose form is not applied is left out and the loop goes on, so the
                // result can be shorter than the array. Effects pasted this way do not go through
                // pickNewName, whereas pasteEffect does call it.
                if (effect->applyCheckedForm(form)) pasted.push_back(effect);
            }
            return pasted;
        });
    }
    if (entity == kFolderEntity) {
        std::vector<CheckedFolderForm> checked;
        for (const auto& form : forms.arrayValue()) checked.push_back(checkFolderForm(context.model(), form));
        return insertingAll(context, [&] {
            std::vector<std::shared_ptr<ManagedObject>> pasted;
            for (const auto& form : checked) {
                auto folder = insertFolder(context, form);
                folder->pickNewName();
                pasted.push_back(folder);
            }
            return pasted;
        });
    }
    // Reached for an entity without a branch above. As refuse never returns, no return statement
    // is needed here.
    refuse("%@ has no copy form", entity);
}

std::string copyName(const std::string& name, const platform::Bundle* bundle) {
    const std::string key = "%@ copy";
    // The English format is both the lookup key and the fallback text, and it is used directly
    // when there is no bundle: "Web" becomes "Web copy".
    const std::string formatText = bundle ? bundle->localizedString(key, key) : key;
    try {
        return platform::format(formatText, name);
    } catch (const Exception&) {
        // A translation with other placeholders than one %@ is not used.
        return platform::format(key, name);
    }
}
