#pragma once
// A group of presets in the presets browser; one folder (`factoryFolder` YES) holds the built-in
// presets. A preset may be in several folders (`presets` / the preset's `inFolders`).
//
// Threads: main thread, like its context.

#include <memory>
#include <string>
#include <vector>

#include "CopyForms.h"
#include "KVDCommonTiger/Logging.h"
#include "KVDCopyObjectState.h"
#include "ModelServices.h"
#include "store/ManagedObject.h"

class CompressionPreset;

class Folder : public platform::store::ManagedObject, public KVDCopyObjectState, public Loggable<Folder> {
public:
    explicit Folder(ModelServicesRef services) : services_(std::move(services)) {}

    std::string name() const;
    void setName(const std::string& name);
    bool factoryFolder() const;
    void setFactoryFolder(bool factory);
    void addPresetsObject(const std::shared_ptr<CompressionPreset>& preset);
    void removePresetsObject(const std::shared_ptr<CompressionPreset>& preset);
    std::vector<std::shared_ptr<CompressionPreset>> compressionPresets() const;

    // KVDCopyObjectState.
    platform::Value::Dictionary dictionaryRepresentation() const override;
    void setValuesUsingDictionaryRepresentation(const platform::Value::Dictionary& form) override;
    void pickNewName() override;
    // A checked form: its state, `factoryFolder` NO, then a new preset for each preset form.
    void applyCheckedForm(const CheckedFolderForm& form);

protected:
    void awakeFromInsert() override;

private:
    ModelServicesRef services_;
};
