#pragma once
// The main window's content controller. The "MainUI" builder makes its views: the content box,
// the two split views with their placeholders, the five content views (editor, preview,
// recordings list with its buttons, presets browser, encodings and filters tabs) and the main
// menu. `setupUsingFrame` places the content views into the placeholders, configures the split
// views, registers the first group of defaults and shows the content; it also opens the
// preferences window and switches the editor between presets and filters.
//
// Threads: the main thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "ui/WindowBuilder.h"

class QMenuBar;
class QTableView;
class QTreeView;
struct PresetsBrowser;
class QButtonGroup;
class QStackedWidget;
class SaneSplitView;
class GenericPreferencesController;
class CompressionPresetsController;
class EffectsController;
class PreviewControls;
class PreviewTransport;

class QuillarController final : public platform::ui::Awakable {
public:
    QuillarController();
    ~QuillarController() override;

    // Registers the second group of defaults; empties the preferences controller.
    void awakeFromNib() override;
    // Lays out the window's content view at `frame` (see the class comment).
    void setupUsingFrame(const QRect& frame, QWidget* contentView);
    void pullYourselfTogether();
    static void associate(QWidget* content, QWidget* placeholder);
    void setupDefaults();
    void show();
    void hide();
    void selectPresets();
    void selectFilters();
    void showPreferences();
    // Keeps the split views' positions in the defaults (at quit).
    void saveSplitPositions();

    // The folder the preference pane modules are searched in, derived from the executable.
    static std::string panesSearchPath();
    GenericPreferencesController* preferencesController() const { return prefsController_.get(); }
    // Runs for each click on a segment (after the selection moved), with the segment's index.
    void setSegmentAction(std::function<void(int)> action) { segmentAction_ = std::move(action); }
    int selectedSegment() const;

    // Outlets, filled by the builder.
    QPointer<QMenuBar> dravelMenus;
    QPointer<QWidget> quillorBox;
    QPointer<SaneSplitView> topBottomSplitView;
    QPointer<SaneSplitView> leftRightSplitView;
    QPointer<QTableView> recordedFiles;
    QPointer<QTreeView> compressionPresets;
    // The presets browser region (outline, data source, factory presets).
    std::shared_ptr<PresetsBrowser> presetsBrowser;
    std::shared_ptr<CompressionPresetsController> presetEditor;
    QPointer<EffectsController> effectsController;
    QPointer<PreviewControls> previewControls;
    std::shared_ptr<PreviewTransport> previewTransport;  // the controls' view of the movie preview
    QPointer<QButtonGroup> segmentedControl;
    QPointer<QWidget> mainRecordingsAndButtons;
    QPointer<QWidget> mainVideoPreview;
    QPointer<QWidget> mainEncodingsAndFilters;
    QPointer<QWidget> presets;
    QPointer<QWidget> sets;
    QPointer<QWidget> encodingsFilters;
    QPointer<QStackedWidget> editorTabs;
    QPointer<QWidget> bottomPlaceholder, topLeftPlaceholder, topRightPlaceholder, presetsPlaceholder, setsPlaceholder,
        encodingFiltersPlaceholder;

private:
    void segmentClicked(int index);

    std::unique_ptr<GenericPreferencesController> prefsController_;
    std::function<void(int)> segmentAction_;
};

// The owner of the main interface: it receives the controller while the interface is built.
struct MainUIOwner final : platform::Object {
    std::string className() const override { return "DravelAppDelegate"; }
    std::shared_ptr<QuillarController> quillarController;
};

// Registers the builder of the main interface "MainUI" (once); load it with a MainUIOwner.
void registerMainUIBuilder();
