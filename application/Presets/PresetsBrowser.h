#pragma once
// The presets region of the main window: the browser outline with its shaded header, the
// new-preset and delete buttons under it, the data source and the factory presets, made by
// `makePresetsBrowser` for the "MainUI" builder. `addPresetEditItems` puts the edit commands
// (tags of FolderAndPresetsDatasource.h) and "Reset Factory Presets…" into the Edit menu, and
// `connectPresetsHooks` connects the start-up: the data loads on kLoadDataAndSetSelections, the
// factory presets on `loadDefaults`, the last selection on `reselectLastSelectedItems`.
//
// Threads: the main thread only.

#include <QPointer>
#include <functional>
#include <memory>

#include "Presets/FactoryPresets.h"
#include "Presets/FolderAndPresetsDatasource.h"
#include "Presets/KVDOutlineView.h"

class QMenuBar;
class QPushButton;
class QWidget;
struct StartupHooks;

struct PresetsBrowser {
    explicit PresetsBrowser(platform::UserDefaults& defaults);
    ~PresetsBrowser();
    PresetsBrowser(const PresetsBrowser&) = delete;
    PresetsBrowser& operator=(const PresetsBrowser&) = delete;

    FolderAndPresetsDatasource datasource;
    FactoryPresets factoryPresets;
    QPointer<QWidget> view;
    QPointer<KVDOutlineView> outlineView;
    QPointer<QPushButton> addButton;
    QPointer<QPushButton> removeButton;
    QPointer<QWidget> window;  // where the data source answers the edit commands
    platform::NotificationCenter::ObserverToken loadObserver = 0;
};

// The region's view (parentless; the builder places it) with the browser wired to it.
QWidget* makePresetsBrowser(PresetsBrowser& browser);

// Adds the edit commands to the menu bar's Edit menu (made when the bar has none).
void addPresetEditItems(QMenuBar* bar, PresetsBrowser& browser);

// Connects the start-up: `context` is asked for when the tables load; `window` parents the
// sheets and alerts.
void connectPresetsHooks(StartupHooks& hooks, PresetsBrowser& browser,
                         std::function<std::shared_ptr<platform::store::ManagedObjectContext>()> context,
                         QWidget* window);
