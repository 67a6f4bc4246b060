#pragma once
// The factory presets: made on first start when the factory folder holds none (`loadDefaults`)
// and on the user's request after a confirmation (`resetFactoryPresets`), each a preset of the
// factory folder. Three groups, in order: presets of the export components (made by the preset
// editor's `createSpecialPreset`, given here), presets from the bundle's settings files with the
// sizes of the table below, and, when an intermediate-codec encoder is installed, the five
// intermediate presets. A progress sheet on the main window counts them (0 to 21).
//
// An exception while making them (a missing settings file: "Unable to locate <path>") stops the
// making with an alert "Error creating presets"; the presets made before it stay.
//
// Threads: the main thread only.

#include <QDialog>
#include <QPointer>
#include <QProgressBar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CompressionPreset.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Value.h"

class ComponentConfigurator;
class ComponentEntry;
class FolderAndPresetsDatasource;
class QWidget;
namespace platform {
class Bundle;
namespace media {
class ComponentRegistry;
}
}  // namespace platform

// One row of the settings-file groups.
struct FactoryPresetRow {
    std::string settingsName;
    std::string nameKey;      // the name, or the strings-table key of the name
    std::string defaultName;  // the text when the table has no entry (empty: the key itself)
    bool localized = false;
    bool setsResize = false;
    bool resize = false;
    int resizeMode = 0;
    int width = 0, height = 0;  // absolute size (0: not set)
    float percentage = 0;       // percentage mode (0: not set)
    bool setsFollowFrameRate = false;
};

// Group B (always) and group C (with the intermediate codec), in making order.
const std::vector<FactoryPresetRow>& factoryPresetRowsFromSettings();
const std::vector<FactoryPresetRow>& factoryPresetRowsForIntermediateCodec();

class FactoryPresets final : public Loggable<FactoryPresets> {
public:
    static constexpr const char* kClassName = "CompressionPresetsController";
    static constexpr int kProgressMaximum = 21;
    // A preset for an export component's catalogue entry, or null (the preset editor's
    // `createSpecialPresetFrommDictionary:`).
    using SpecialPresetMaker = std::function<CompressionPreset::Ref(const ComponentEntry&)>;
    using CatalogueMaker = std::function<std::shared_ptr<ComponentConfigurator>()>;

    // Not owned; the browser outlives this object's use of it.
    explicit FactoryPresets(FolderAndPresetsDatasource& browser);
    ~FactoryPresets();

    void setSpecialPresetMaker(SpecialPresetMaker maker) { specialPreset_ = std::move(maker); }
    // The catalogue of export components (default: a new ComponentConfigurator).
    void setCatalogueMaker(CatalogueMaker maker) { catalogue_ = std::move(maker); }
    // Where the settings files are (default: the main bundle).
    void setBundle(const platform::Bundle* bundle) { bundle_ = bundle; }
    // The registry asked for the intermediate codec (default: the shared one).
    void setRegistry(const platform::media::ComponentRegistry* registry) { registry_ = registry; }
    // The window the progress sheet and the alerts belong to.
    void setWindow(QWidget* window) { window_ = window; }

    void loadDefaults();
    void resetFactoryPresets();
    CompressionPreset::Ref createAndAddPreset(const std::string& settingsName);
    void setAsFactory(const CompressionPreset::Ref& preset);
    void increment();
    static bool sortByName(const CompressionPreset::Ref& a, const CompressionPreset::Ref& b);

    // The sheet's bar while it is up (null otherwise).
    QProgressBar* progressIndicator() const { return progress_; }
    int progressValue() const { return lastProgress_; }

private:
    void makeAll();
    void makeFromRow(const FactoryPresetRow& row);
    void showSheet();
    void hideSheet();

    FolderAndPresetsDatasource& browser_;
    SpecialPresetMaker specialPreset_;
    CatalogueMaker catalogue_;
    const platform::Bundle* bundle_ = nullptr;
    const platform::media::ComponentRegistry* registry_ = nullptr;
    QPointer<QWidget> window_;
    QPointer<QDialog> reloadView_;
    QPointer<QProgressBar> progress_;
    int lastProgress_ = 0;
    CompressionPreset::Ref firstH264_;
};
