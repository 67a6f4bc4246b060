#pragma once
// The preset editor of the main window's Encoding page: it edits every preset selected in the
// presets browser. The crop, scale and ratio menus set sizes, crop rectangles and aspect ratios
// from their items' titles ("640x480", "50%") and tags (the ratio table); typed sizes go through
// the same parser. The audio menu loads the settings files shipped in the bundle; the video and
// audio buttons open the settings dialogs for the first selected preset; the specialist menu
// makes a new preset for an export component (its Turbo.264 items are usable only while an
// encoder is plugged in). The factory lock (user default "presetsUnlocked") disables every
// editing control whatever is selected. The crop overlay's kCropOverlayModifed notices store its
// rectangle into the first selected preset.
//
// The remaining controls are bound to "selection.<key>" of `selection()`, an array controller
// holding the selected presets, so one control shows a common value or "Multiple Values" and
// an edit reaches every selected preset.
//
// Threads: the main thread only (widgets, the model's context, the notices it observes).

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CompressionPreset.h"
#include "Crop/CropOverlay.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/NotificationCenter.h"
#include "ui/WindowBuilder.h"

class QAction;
class QMenu;
class QWidget;
class QAbstractButton;
class QComboBox;
class AudioSettings;
class VideoSettings;
class ComponentConfigurator;
class ComponentEntry;
class GradientWithImage;
class RegularExpression;
namespace platform {
class Bundle;
class UserDefaults;
namespace media {
class ComponentRegistry;
class Movie;
}  // namespace media
namespace ui {
class ArrayController;
}
}  // namespace platform

// What the editor needs of the presets browser; every hook may stay empty (the action then
// does nothing and logs it).
struct PresetBrowserHooks {
    // A new preset inserted into the browser's context.
    std::function<CompressionPreset::Ref()> createNewPreset;
    // The user folder new presets go into (`userDefaultsFolderWith:` of the current folder).
    std::function<platform::store::ManagedObject::Ref()> folderForNewPreset;
    std::function<void()> reloadEntireView;
    std::function<void(const platform::store::ManagedObject::Ref&)> selectObject;
    // Deletes the selected folders (with their presets) and presets.
    std::function<void()> deleteSelectedObjects;
    std::function<void()> synchronizeSelection;
};

// What the editor reads outside the model; tests give their own.
struct PresetEditorServices {
    platform::UserDefaults* defaults = nullptr;                    // none: the standard user defaults
    platform::NotificationCenter* center = nullptr;                // none: the default centre
    const platform::Bundle* bundle = nullptr;                      // none: the main bundle
    const platform::media::ComponentRegistry* registry = nullptr;  // none: the shared registry
    // Whether a Turbo.264 encoder is usable; none: the process-wide Turbo264 answers.
    std::function<bool()> turboAvailable;
    // The movie shown in the preview, or null.
    std::function<std::shared_ptr<const platform::media::Movie>()> previewMovie;
    // The folder of the settings dump; none: the user's Desktop.
    std::function<std::string()> desktopFolder;
    // Asks for a typed size ("640x360" or "50%"); none when cancelled. None: a Qt input dialog.
    std::function<std::optional<std::string>(const std::string& title)> askForSize;
};

class CompressionPresetsController final : public platform::ui::Awakable,
                                           public Loggable<CompressionPresetsController>,
                                           public std::enable_shared_from_this<CompressionPresetsController> {
public:
    static constexpr const char* kClassName = "CompressionPresetsController";
    // Item tags: the ratio table's keys and this one for "Custom Size…".
    static constexpr int kCustomSizeTag = 1000;
    // A QAction's tag lives in this dynamic property (its data holds the represented object).
    static constexpr const char* kTagProperty = "menuTag";

    explicit CompressionPresetsController(PresetEditorServices services = {});
    ~CompressionPresetsController() override;
    CompressionPresetsController(const CompressionPresetsController&) = delete;
    CompressionPresetsController& operator=(const CompressionPresetsController&) = delete;

    // The patterns and the ratio table, made once per process.
    static RegularExpression& xyPcre();
    static RegularExpression& percentPcre();
    static std::optional<float> ratioForTag(int tag);

    void awakeFromNib() override;

    // --- Selection (the browser's selectedCompressionPresets) ---------------------------------
    void setSelectedPresets(std::vector<CompressionPreset::Ref> presets);
    const std::vector<CompressionPreset::Ref>& selectedCompressionPresets() const { return selected_; }
    CompressionPreset::Ref firstSelectedPreset() const { return selected_.empty() ? nullptr : selected_.front(); }
    std::shared_ptr<platform::ui::ArrayController> selection() const { return selection_; }
    void setBrowserHooks(PresetBrowserHooks hooks) { browser_ = std::move(hooks); }
    // The movie the preview shows (the preview controller's `movie`), or null.
    void setPreviewMovieSource(std::function<std::shared_ptr<const platform::media::Movie>()> source) {
        services_.previewMovie = std::move(source);
    }

    // --- Menus ----------------------------------------------------------------------------------
    void changeCropArea(const QAction* item);
    void changeScaleArea(const QAction* item);
    void aspectRatioModified(const QAction* item);
    // The title forms of the menus applied directly (typed sizes come here too).
    void applyCropTitle(const std::string& title);
    void applyScaleTitle(const std::string& title, int tag);
    // "Custom Size…": asks for a size and applies it as a scale title ("640x360" or "50%") or a
    // crop title ("640x360" only); other text is refused with an alert and changes nothing.
    void askForCustomScale();
    void askForCustomCrop();
    void setupAudioSettingsMenu();
    void loadPresetUsingAssociatedData(const QAction* item);
    void renewCompressorsMenu();
    void createSpecialPreset(const QAction* item);
    CompressionPreset::Ref createSpecialPresetNumber(int tag);
    CompressionPreset::Ref createSpecialPresetFromDictionary(const ComponentEntry* entry);
    CompressionPreset::Ref setupSpecificElgato(OSType code, const CompressionPreset::Ref& preset);
    bool presetIsAvailable(int tag) const;
    // Enables the specialist menu's items (run when it opens and when the device count changes).
    void validateSpecialistItems();

    // --- Adding and deleting (the browser's + and - buttons) ----------------------------------
    // A new preset in the folder for new presets, selected; undoable as "Add preset".
    CompressionPreset::Ref addPresetToCurrentFolder();
    void removeCurrentPresetOrFolder();
    void refreshView();

    // --- Dialogs --------------------------------------------------------------------------------
    void showVideoOptions();
    void showAudioOptions();
    // The codec menu: the codec of every selected preset.
    void setVideoCompressorIndex(int index);

    // --- Lock, notices, dump ------------------------------------------------------------------
    bool presetsUnlocked() const;
    bool selectedPresetsLocked() const { return !presetsUnlocked(); }
    void setPresetsUnlocked(bool unlocked);
    void toggleLockUnlockFactoryPresets() { setPresetsUnlocked(!presetsUnlocked()); }
    bool turboH264Available() const;
    void saveCurrentCropRectangle(const platform::Notification& notice);
    // Writes the first selected preset's settings into the Desktop folder; answers the paths
    // written (empty when nothing is selected).
    std::vector<std::string> dumpPreset();

    // Outlets, filled by the builder.
    QPointer<QWidget> editingControls;  // every control that edits the selected presets
    QPointer<GradientWithImage> editingBackground;
    QPointer<QAbstractButton> videoSetingsButton, audioSettingsButton, audioPresetsButton, cropSizeButton,
        scaleOptionsButton, ratioOptionsButton, specificCodec, unlockPresetsButton, dumpButton;
    QPointer<QComboBox> codecMenu;
    QPointer<QMenu> cropOptionsMenu, scaleOptionsMenu, ratioOptionsMenu, audioPresetsMenu, specialistCodecs;
    QPointer<QWidget> lockNotice;

    const platform::media::ComponentRegistry& registry() const;

private:
    platform::UserDefaults& defaults() const;
    platform::NotificationCenter& center() const;
    const platform::Bundle& bundle() const;
    std::shared_ptr<const platform::media::Movie> previewMovie() const;
    void showLockState();
    enum class SizeForm { SizeOrPercentage, SizeOnly };
    void refuseTypedSize(const std::string& text, SizeForm accepted);
    void observeNotices();

    PresetEditorServices services_;
    PresetBrowserHooks browser_;
    std::vector<CompressionPreset::Ref> selected_;
    std::shared_ptr<platform::ui::ArrayController> selection_;
    std::unique_ptr<AudioSettings> audioSettings_;
    std::unique_ptr<VideoSettings> videoSettings_;
    std::shared_ptr<ComponentConfigurator> compressorMgmt_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
};

// Builds the editor's controls into a new view under `parent` (the Encoding page): the
// controls, their menus and bindings, with the controller's outlets filled. The caller wakes the
// controller (awakeFromNib) once everything is in place.
QWidget* buildPresetEditorView(CompressionPresetsController& controller, platform::ui::BindingSet& bindings,
                               QWidget* parent);
// The main window's form: the controller is kept and woken with the window, its view added to
// `parent`'s layout. The answer is the controller, for the browser's selection to reach it.
std::shared_ptr<CompressionPresetsController> makePresetEditor(platform::ui::LoadedWindow& loaded, QWidget* parent);
