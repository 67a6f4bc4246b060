/*
 * Fills the factory folder with built-in presets. A reset asks before deleting what is there,
 * shows a progress sheet, and creates presets from export components, then from a table of
 * settings files, then from a second table if a matching encoder exists. Each table row names the
 * settings to load and the values to change on top of them. All creation runs synchronously on the
 * calling thread, with events processed between presets to keep the sheet alive. The first preset
 * built from the "H264" settings is remembered so that it can be selected at the end.
 */
#include "Presets/FactoryPresets.h"

#include <strings.h>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "Devices/Device.h"
#include "Folder.h"
#include "Presets/FolderAndPresetsDatasource.h"
#include "QuickTime/ComponentConfigurator.h"
#include "QuickTime/FourCharCode.h"
#include "SelectedEffect.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "media/ComponentRegistry.h"
#include "store/ManagedObjectContext.h"
#include "ui/Prompts.h"

namespace {

// A row that takes everything but the name from its settings file. The name doubles as the key for
// localization.
FactoryPresetRow plain(const char* settings, const char* name, bool localized = false, const char* fallback = "") {
    FactoryPresetRow row;
    row.settingsName = settings;
    row.nameKey = name;
    row.localized = localized;
    row.defaultName = fallback;
    return row;
}

// Extends a plain row with resize values. Setting setsResize makes even resize = false an explicit
// override, which differs from a plain row that leaves the loaded value alone.
FactoryPresetRow sized(const char* settings, const char* name, bool localized, const char* fallback, bool resize,
                       int mode, int width, int height, bool follow) {
    FactoryPresetRow row = plain(settings, name, localized, fallback);
    row.setsResize = true;
    row.resize = resize;
    row.resizeMode = mode;
    row.width = width;
    row.height = height;
    row.setsFollowFrameRate = follow;
    return row;
}

// Names that are not localized are used as they stand. Otherwise the fallback is the default name
// or, if that is empty, the key itself: "Half size" falls back to "Half size", "Apple Animation
// Title" to "Apple Animation".
std::string rowName(const FactoryPresetRow& row) {
    if (!row.localized) return row.nameKey;
    const std::string fallback = row.defaultName.empty() ? row.nameKey : row.defaultName;
    return platform::Bundle::mainBundle().localizedString(row.nameKey, fallback);
}

// Decides which export components yield a factory preset. The trailing space in "M4V " is part of
// the code, which needs four characters.
bool isFactoryExportSubtype(OSType subtype) {
    return subtype == fourCharCode("M4VH") || subtype == fourCharCode("M4VP") || subtype == fourCharCode("M4V ") ||
           subtype == fourCharCode("iphE");
}

}  // namespace

// Built once on first use; the order here is the order of creation. Several rows may share one
// settings file, as "H264", "Web 800x600" and "Half size" do.
const std::vector<FactoryPresetRow>& factoryPresetRowsFromSettings() {
    static const std::vector<FactoryPresetRow> rows = [] {
        std::vector<FactoryPresetRow> r = {
            plain("H264", "H264"),
            plain("Apple Animation", "Apple Animation Title", true, "Apple Animation"),
            plain("High Compression", "High Compression", true),
            plain("PAL H264", "PAL H264"),
            plain("PAL Lossless", "PAL Lossless", true),
            plain("NTSC Lossless", "NTSC Lossless", true),
            plain("NTSC H264", "NTSC H264"),
            sized("H264", "Web 800x600", true, "Web 800x600", true, 0, 800, 600, false),
            sized("H264", "Half size", true, "", true, 1, 0, 0, false),
            sized("YouTube", "YouTube", false, "", true, 0, 640, 480, true),
            sized("Blip.TV (small)", "Blip.TV (small)", true, "", true, 0, 852, 480, true),
            sized("Blip.TV", "Blip.TV", false, "", true, 0, 1280, 720, true),
        };
        // Index 8 is "Half size", the row with resize mode 1, which takes a percentage instead of
        // a width and height. Inserting a row above it means changing this index.
        r[8].percentage = 50.0f;
        return r;
    }();
    return rows;
}

// Every row here loads the same settings; they differ in name and frame size. The first turns
// resizing off and has no size, so its 0 by 0 is never applied.
const std::vector<FactoryPresetRow>& factoryPresetRowsForIntermediateCodec() {
    static const std::vector<FactoryPresetRow> rows = {
        sized("Apple Intermediate", "Apple Intermediate", false, "", false, 0, 0, 0, true),
        sized("Apple Intermediate", "iMovie Large 16:9", true, "", true, 0, 960, 540, true),
        sized("Apple Intermediate", "iMovie Large 4:3", true, "", true, 0, 960, 720, true),
        sized("Apple Intermediate", "iMovie Huge 16:9", true, "", true, 0, 1920, 1080, true),
        sized("Apple Intermediate", "iMovie Huge 4:3", true, "", true, 0, 1440, 1080, true),
    };
    return rows;
}

FactoryPresets::FactoryPresets(FolderAndPresetsDatasource& browser) : browser_(browser) {}

// Removes a sheet that is still up, since it refers to this object's run.
FactoryPresets::~FactoryPresets() {
    hideSheet();
}

// Strict "less than", as std::sort requires: names that differ only in case compare as equal.
bool FactoryPresets::sortByName(const CompressionPreset::Ref& a, const CompressionPreset::Ref& b) {
    return ::strcasecmp(a->name().c_str(), b->name().c_str()) < 0;
}

void FactoryPresets::loadDefaults() {
    const auto folder = browser_.factoryDefaultsFolder();
    if (!folder) {
        log("No store: the factory presets wait for it");
        return;
    }
    // Presets are made only for an empty folder, so the reset finds nothing to replace and asks no
    // question on this path.
    if (folder->compressionPresets().empty()) resetFactoryPresets();
}

// Replaces all presets in the factory folder. Without a store context or folder it does nothing.
void FactoryPresets::resetFactoryPresets() {
    auto* context = browser_.managedObjectContext();
    const auto folder = browser_.factoryDefaultsFolder();
    if (!context || !folder) return;
    auto existing = folder->compressionPresets();
    // Sorted only for the list shown in the question.
    std::sort(existing.begin(), existing.end(), sortByName);
    if (!existing.empty()) {
        std::string list;
        for (const auto& preset : existing) {
            if (!list.empty()) list += "\n";
            list += "\t" + preset->name();
        }
        const auto& bundle = platform::Bundle::mainBundle();
        platform::ui::AlertRequest alert;
        alert.messageText =
            bundle.localizedString("Reset Warning Info", "Are you sure you want to recreate the following presets?");
        std::string info = bundle.localizedString("Reset Warning", "%@\n\nNo other presets will be affected.");
        // The translated text serves as a format string; if it cannot be formatted, the English
        // wording is used so that the question still names the presets.
        try {
            info = platform::format(info, list);
        } catch (const platform::Exception&) {
            info = platform::format("%@\n\nNo other presets will be affected.", list);
        }
        alert.informativeText = info;
        alert.buttons = {"OK", "Cancel"};
        // Cancelling returns before anything is deleted or the sheet is shown.
        if (platform::ui::prompts().runAlert(alert, window_) != platform::ui::kAlertFirstButtonReturn) return;
        for (const auto& preset : existing) {
            // The effects are deleted explicitly, before the preset through which they are
            // reached.
            for (const auto& effect : preset->effects()) context->deleteObject(effect);
            context->deleteObject(preset);
        }
    }
    showSheet();
    // Forgets the preset of an earlier run, which may just have been deleted; makeFromRow fills it
    // only while it is empty.
    firstH264_.reset();
    try {
        makeAll();
    } catch (const platform::Exception& e) {
        log("Error creating presets, %@", e.reason());
        // The sheet goes first, so that the alert does not appear over a stalled progress bar.
        hideSheet();
        platform::ui::AlertRequest alert;
        alert.messageText = "Error creating presets";
        alert.informativeText = e.reason();
        alert.style = platform::ui::AlertStyle::Critical;
        platform::ui::prompts().runAlert(alert, window_);
    }
    // Reached after success and failure alike. Presets made before an exception stay in the
    // folder, so the view is refreshed in both cases. Hiding twice is harmless because the
    // pointers are cleared.
    hideSheet();
    browser_.reloadEntireView();
    browser_.expandFolder(browser_.factoryDefaultsFolder());
    if (firstH264_) browser_.selectObject(firstH264_);
}

// Creates the three groups in a fixed order. An exception from any row ends the whole run and is
// handled in resetFactoryPresets.
void FactoryPresets::makeAll() {
    // Group A: the export components' presets.
    std::shared_ptr<ComponentConfigurator> catalogue = catalogue_ ? catalogue_() : ComponentConfigurator::create();
    if (catalogue) {
        int position = 0;
        for (const auto& entry : catalogue->compressors()) {
            if (isFactoryExportSubtype(entry->code("subtype"))) {
                // Without a specialPreset_ function no preset can be built here, and each matching
                // component is only logged.
                CompressionPreset::Ref preset = specialPreset_ ? specialPreset_(*entry) : nullptr;
                if (preset) {
                    setAsFactory(preset);
                    // Stored complete, as the presets from settings files are.
                    preset->upgradeObjectState();
                    increment();
                } else {
                    logMessage(kLoggingDebug, "Failed to create specialist compressor %d, was nil", position);
                }
            }
            // Counts skipped components too, so the logged number is the index in the full
            // compressor list.
            ++position;
        }
    }
    // Group B: from the settings files.
    for (const auto& row : factoryPresetRowsFromSettings()) makeFromRow(row);
    // Group C: only with an intermediate-codec encoder.
    const auto& registry = registry_ ? *registry_ : platform::media::ComponentRegistry::shared();
    if (Device::compressorForType(fourCharCode("icod"), registry)) {
        for (const auto& row : factoryPresetRowsForIntermediateCodec()) makeFromRow(row);
    }
}

// Loads the settings, then applies the row's overrides. The preset is already in the factory
// folder when its name and sizes are set. A null result skips this row only.
void FactoryPresets::makeFromRow(const FactoryPresetRow& row) {
    auto preset = createAndAddPreset(row.settingsName);
    if (!preset) return;
    preset->setName(rowName(row));
    if (row.setsResize) {
        preset->setValueForKey(platform::Value(row.resize), "resize");
        preset->setResizeMode(row.resizeMode);
        // Mode 1 scales by percentage, so "Half size" gets 50. Otherwise the size is set only when
        // the width is positive: "Web 800x600" gets 800 by 600.
        if (row.resizeMode == 1) {
            preset->setNewMovieSizePercentage(row.percentage);
        } else if (row.width > 0) {
            preset->setNewMovieSizeWidth(row.width);
            preset->setNewMovieSizeHeight(row.height);
        }
    }
    // Only ever switches the option on; a row without it keeps what the settings file gave.
    if (row.setsFollowFrameRate) preset->setFollowFrameRateOfSourceMovie(true);
    // Stored complete: the patching of loaded presets finds nothing to add at the next start.
    preset->upgradeObjectState();
    // Compares the settings name, not the shown name. Three rows use "H264", and the first one
    // created wins.
    if (!firstH264_ && row.settingsName == "H264") firstH264_ = preset;
}

// Distinguishes two failures: a missing settings file raises and stops the run, while a preset
// that comes back null is logged and skipped.
CompressionPreset::Ref FactoryPresets::createAndAddPreset(const std::string& settingsName) {
    auto* context = browser_.managedObjectContext();
    if (!context) return nullptr;
    const auto& bundle = bundle_ ? *bundle_ : platform::Bundle::mainBundle();
    // Both files are checked before the preset is created, so a missing one leaves no half-made
    // object behind for this row.
    for (const auto kind : {SettingsKind::Audio, SettingsKind::Video}) {
        const std::string path = SavedSettings::settingsFilePath(bundle.resourcesPath(), settingsName, kind);
        // With an error_code, a file system failure reads as "not a regular file" instead of
        // throwing a different exception type.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            platform::Exception::raise("FactoryPresets", "Unable to locate %@", path);
    }
    auto preset = CompressionPreset::createFromSettings(settingsName, *context);
    if (!preset) {
        logMessage(kLoggingDebug, "Failed to add %@ - it was nil", settingsName);
        return nullptr;
    }
    increment();
    setAsFactory(preset);
    return preset;
}

// Marks the preset and files it in the factory folder, which is looked up anew each time; without
// a folder only the mark is set.
void FactoryPresets::setAsFactory(const CompressionPreset::Ref& preset) {
    preset->setValueForKey(platform::Value(true), "factoryPreset");
    if (auto folder = browser_.factoryDefaultsFolder()) folder->addPresetsObject(preset);
}

// One step per created preset. Processing events first lets the sheet repaint during the
// synchronous run.
void FactoryPresets::increment() {
    QCoreApplication::processEvents();
    // The number of component presets varies, so the count is capped at the bar's range.
    if (lastProgress_ < kProgressMaximum) ++lastProgress_;
    if (progress_) progress_->setValue(lastProgress_);
}

void FactoryPresets::showSheet() {
    lastProgress_ = 0;
    // Without an application object no widget may be created; progress_ then stays null and
    // increment() only counts.
    if (!QApplication::instance()) return;
    auto* sheet = new QDialog(window_);  // owned by the window; deleted in hideSheet
    sheet->setObjectName(QStringLiteral("reloadView"));
    sheet->setWindowTitle(QStringLiteral("Creating Presets"));
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* label = new QLabel(QStringLiteral("Creating the built-in presets\u2026"), sheet);
    layout->addWidget(label);
    auto* bar = new QProgressBar(sheet);
    bar->setObjectName(QStringLiteral("progressIndicator"));
    bar->setRange(0, kProgressMaximum);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setMinimumWidth(320);
    layout->addWidget(bar);
    // Kept so that increment() and hideSheet() can reach the widgets; the bar is a child of the
    // sheet and is deleted with it.
    reloadView_ = sheet;
    progress_ = bar;
    sheet->show();
    // Gives the sheet a chance to paint before preset creation occupies the thread.
    QCoreApplication::processEvents();
}

void FactoryPresets::hideSheet() {
    if (reloadView_) {
        reloadView_->hide();
        // Deletion waits for the event loop, so events still pending for the sheet do not meet a
        // destroyed object.
        reloadView_->deleteLater();
    }
    // Clearing both pointers lets this be called again, as the error path and the destructor do,
    // and stops increment() from touching the old bar.
    reloadView_ = nullptr;
    progress_ = nullptr;
}
