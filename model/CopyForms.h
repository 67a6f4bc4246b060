#pragma once
// Reading copy forms back. A form comes from the pasteboard, which any program can set, so it is
// checked whole before anything is inserted or changed:
// - the pasteboard bytes are unarchived with plain classes only and with size, depth and object
//   limits;
// - a form is a dictionary with exactly its class's keys; "state" holds only attributes the
//   entity declares (never a relationship), each of the attribute's type (integers in range,
//   reals finite, settings, crop and effect-value archives readable as their classes), and a
//   speed factor the preset's validation accepts.
// A checked state is applied in a fixed order: plain attributes, then `changeMovieRate`,
// `changeVideo`, `changeAudio` (whose setters change each other), then the sizes, and
// `resizeMode` last so that the copied mode is kept (setting a size switches the mode).
// Every failure raises kInvalidCopyFormException (or the unarchiver's exception) and changes
// nothing.
//
// Threads: main thread (model objects).

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Value.h"

namespace platform {
class Bundle;
namespace store {
class EntityDescription;
class ManagedObject;
class ManagedObjectModel;
class ManagedObjectContext;
}  // namespace store
}  // namespace platform
class CompressionPreset;
class Folder;
class SelectedEffect;

// The pasteboard type of the presets browser: {"folders": [...], "presets": [...]}.
inline constexpr const char* kFoldersPresetsPasteboardType = "Folders-Presets";
inline constexpr const char* kEnvelopeFoldersKey = "folders";
inline constexpr const char* kEnvelopePresetsKey = "presets";

using CheckedState = std::vector<std::pair<std::string, platform::Value>>;

struct CheckedPresetForm {
    CheckedState state;
    std::vector<CheckedState> effectStates;
};
struct CheckedFolderForm {
    CheckedState state;
    std::vector<CheckedPresetForm> presets;
};
struct CheckedEffectForm {
    CheckedState state;
    platform::Value presetObjectID;  // a URL, or null
};

// The "state" of a form checked against the entity (see the top of the file), in applying order.
CheckedState checkState(const platform::store::EntityDescription& entity, const platform::Value& state);
CheckedPresetForm checkPresetForm(const platform::store::ManagedObjectModel& model, const platform::Value& form);
CheckedFolderForm checkFolderForm(const platform::store::ManagedObjectModel& model, const platform::Value& form);
CheckedEffectForm checkEffectForm(const platform::store::ManagedObjectModel& model, const platform::Value& form);
// Sets each value through the object's setters (null values make the attribute absent).
void applyCheckedState(platform::store::ManagedObject& object, const CheckedState& state);

// The pasteboard bytes of an envelope, and back (plain classes only, limits as above).
platform::Value::Data archivedPasteboardForms(const platform::Value& envelope);
platform::Value unarchivePasteboardForms(std::span<const std::uint8_t> data);

// Paste: check, insert, apply, pick a new name. Nothing is inserted when the form is refused.
std::shared_ptr<CompressionPreset> pastePreset(platform::store::ManagedObjectContext& context,
                                               const platform::Value& form);
std::shared_ptr<Folder> pasteFolder(platform::store::ManagedObjectContext& context, const platform::Value& form);
// An effect whose preset is not loaded in this context deletes itself: the answer is then null.
std::shared_ptr<SelectedEffect> pasteEffect(platform::store::ManagedObjectContext& context,
                                            const platform::Value& form);

struct PastedFoldersAndPresets {
    std::vector<std::shared_ptr<Folder>> folders;
    std::vector<std::shared_ptr<CompressionPreset>> presets;
};
// The presets browser's envelope from pasteboard bytes; every form is checked before any insertion.
PastedFoldersAndPresets pasteFoldersAndPresets(platform::store::ManagedObjectContext& context,
                                               std::span<const std::uint8_t> data);
// An array of the tables' forms, of one entity: every form is checked first.
std::vector<std::shared_ptr<platform::store::ManagedObject>> pasteTableForms(
    platform::store::ManagedObjectContext& context, const std::string& entity, std::span<const std::uint8_t> data);

// The localised format of "%@ copy" applied to `name` (the key itself without a translation).
std::string copyName(const std::string& name, const platform::Bundle* bundle);
