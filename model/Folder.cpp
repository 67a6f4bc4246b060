/*
 * Keeps a folder's attributes and its presets in the managed object's storage, and copies a folder
 * together with its presets. Copying out nests each preset's form in the folder's form; copying in
 * checks that whole form first, then fills this folder and inserts new presets into its context.
 */
#include "Folder.h"

#include "CompressionPreset.h"
#include "ModelSchema.h"
#include "store/ManagedObjectContext.h"

using platform::Value;

std::string Folder::name() const {
    const Value& value = primitiveValue("name");
    // A folder whose name was never set reads as an empty name.
    return value.isString() ? value.stringValue() : std::string();
}

void Folder::setName(const std::string& name) {
    setValueForKey(name, "name");
}
bool Folder::factoryFolder() const {
    return primitiveValue("factoryFolder").boolValue();
}
void Folder::setFactoryFolder(bool factory) {
    setValueForKey(factory, "factoryFolder");
}

void Folder::addPresetsObject(const std::shared_ptr<CompressionPreset>& preset) {
    addToMany("presets", preset);
}
void Folder::removePresetsObject(const std::shared_ptr<CompressionPreset>& preset) {
    removeFromMany("presets", preset);
}

std::vector<std::shared_ptr<CompressionPreset>> Folder::compressionPresets() const {
    return toManyAs<CompressionPreset>("presets");
}

// The presets browser's outline reads the number of children through this key.
void Folder::awakeFromInsert() {
    willChangeValueForKey("treeChildrenCount");
    didChangeValueForKey("treeChildrenCount");
}

Value::Dictionary Folder::dictionaryRepresentation() const {
    Value::Array presetForms;
    for (const auto& preset : compressionPresets()) presetForms.emplace_back(preset->dictionaryRepresentation());
    return {{kCopyFormStateKey, defaultDictionaryRepresentation(*this)}, {kCopyFormPresetsKey, std::move(presetForms)}};
}

void Folder::setValuesUsingDictionaryRepresentation(const Value::Dictionary& form) {
    // The nested preset forms are checked here too, so a bad one raises before this folder is
    // touched.
    applyCheckedForm(checkFolderForm(managedObjectContext()->model(), form));
}

void Folder::applyCheckedForm(const CheckedFolderForm& form) {
    applyCheckedState(*this, form.state);
    // This follows the state, which may come from the built-in folder and carry YES; in the other
    // order the copy would become a factory folder.
    setFactoryFolder(false);
    auto* context = managedObjectContext();
    for (const auto& presetForm : form.presets) {
        auto preset = context->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        preset->applyCheckedForm(presetForm);
        addPresetsObject(preset);
    }
}

void Folder::pickNewName() {
    // Without a translation "Web" becomes "Web copy".
    setName(copyName(name(), services_->bundle));
}
