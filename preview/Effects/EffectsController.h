#pragma once
// The effects list of the selected preset on the Filters page: a table with one row per effect
// (its on/off switch and name) sorted by "order", then "name"; the add button with the filters
// menu by category; the remove button; drag and drop within the table to reorder effects
// (pasteboard type "effectsDragType", the dragged rows as a keyed archive); and the parameter
// editors of the selected effect beside the table. Every change is announced to the preview as
// the preset's new effect stack (kVideoPreviewFilterChanged).
//
// The presets it edits come from outside: `setSelectedPresets` (the presets browser's
// selection; the first one is shown).
//
// Drops are taken only when their data was written by this controller's own table, and every
// dragged row must be inside the list as it is arranged now.
//
// Threads: the main thread only.

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "Widgets/GiganticGradientSplit.h"

#include "KVDCommonTiger/Logging.h"
#include "foundation/KeyValueObserving.h"

class CompressionPreset;
class EffectPropertiesController;
class QMimeData;
class SelectedEffect;
class EffectsTableModel;

inline constexpr const char* kEffectsDragType = "effectsDragType";

class EffectsController final : public QObject, public Loggable<EffectsController> {
public:
    static constexpr const char* kClassName = "EffectsController";
    using PresetRef = std::shared_ptr<CompressionPreset>;
    using EffectRef = std::shared_ptr<SelectedEffect>;

    // Builds the page's content (table, buttons, editors) into `page`, whose child it becomes.
    explicit EffectsController(QWidget* page);
    ~EffectsController() override;

    // The presets the user selected; the effects of the first are listed.
    void setSelectedPresets(std::vector<PresetRef> presets);
    const std::vector<PresetRef>& selectedPresets() const { return presets_; }
    PresetRef preset() const { return presets_.empty() ? nullptr : presets_.front(); }

    // Adds the filter as a new, enabled effect to every selected preset.
    void insertFilterIntoPreset(const std::string& filterName);
    // Deletes the selected effects from their preset.
    void removeSelectedEffects();
    // Copies every effect of the shown preset to `target`.
    void applyToPreset(const PresetRef& target);
    // The presets the "Copy To" menu offers (the shown one left out); without it the button
    // stays hidden.
    void setPresetsForCopying(std::function<std::vector<PresetRef>()> presets);

    const std::vector<EffectRef>& arrangedEffects() const;
    std::vector<EffectRef> selectedEffects() const;
    void setSelectedEffects(const std::vector<EffectRef>& effects);
    // The selected effects, highest row first; `reselectRows` selects them again.
    std::vector<EffectRef> rememberSelection() const;
    void reselectRows(const std::vector<EffectRef>& effects);
    void pushSettingsFromPresetToEditor();
    void updateVideoPreview();
    // The list again from the preset, keeping the selection.
    void rearrangeObjects();

    // Dragging: the data for the rows (owned by the caller), whether a drop may land at `row`
    // (on a row: never), and the drop itself.
    std::unique_ptr<QMimeData> writeRows(const std::vector<int>& rows) const;
    bool validateDrop(const QMimeData* data, int row, bool onRow) const;
    bool acceptDrop(const QMimeData* data, int row);

    QWidget* view() const { return view_; }
    QTableView* filterSelectionTable() const { return table_; }
    QMenu* filtersMenu() const { return filtersMenu_; }
    QScrollArea* effectsEditorScrollView() const { return scrollView_; }
    EffectPropertiesController& effectPropertiesController() const { return *properties_; }

private:
    void buildView(QWidget* page);
    void observePreset();
    void stopObserving();
    void selectionChanged();
    void updateButtons();
    // The dragged rows of data written by this controller, each inside the arranged list; none
    // for anything else.
    std::optional<std::vector<int>> draggedRows(const QMimeData* data) const;

    std::vector<PresetRef> presets_;
    std::unique_ptr<EffectPropertiesController> properties_;
    // Children of the page made after this controller, so they outlive it (Qt deletes a
    // parent's children in the order they were made).
    QWidget* view_ = nullptr;
    QTableView* table_ = nullptr;
    EffectsTableModel* model_ = nullptr;  // owned by the table
    QMenu* filtersMenu_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    GiganticGradientSplit* filtersTableActionBackground_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QMenu* copyMenu_ = nullptr;
    std::function<std::vector<PresetRef>()> presetsForCopying_;
    std::vector<std::pair<std::shared_ptr<platform::KeyValueObservable>, platform::KeyValueObservable::ObserverToken>>
        observations_;
    bool rearranging_ = false;
};

// The controller inside a Filters page built by it, or null.
EffectsController* effectsControllerIn(QWidget* page);
// The Filters page's content: builds an EffectsController into `page` and answers its view.
QWidget* makeEffectsEditor(QWidget* page);
