#pragma once
// Builds and lays out the parameter editors of the selected effect in a scroll view: one
// editor per input (the source image "inputImage" excepted), ordered images, vectors, colours,
// numbers, and among numbers distances, angles, scalars. Values are read from and written to
// the effect; every write announces the preset's new effect stack (kVideoPreviewFilterChanged,
// which the preview follows). A slider drag is bracketed into one undo group of the effect's
// context. With no effect to edit, the background shows a text instead.
//
// Layout: editors stand from the top, each its view's height + 4 high, 8 points apart and 8
// below the top; the background is as high as all of them plus an 8-point bottom margin (or as
// high as the scroll view, minus 2, when that is more), so no editor is clipped.
//
// Threads: the main thread only.

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <memory>
#include <string>
#include <vector>
#include "Widgets/PanelViews.h"

#include "Effects/EffectParameter.h"
#include "KVDCommonTiger/Logging.h"

class SelectedEffect;

class EffectPropertiesController final : public EffectParameterOwner, public Loggable<EffectPropertiesController> {
public:
    static constexpr const char* kClassName = "EffectPropertiesController";
    static constexpr int kEditorSpacing = 8;
    static constexpr int kEditorExtraHeight = 4;
    static constexpr int kMaximumEditorWidth = 450;

    EffectPropertiesController();
    ~EffectPropertiesController() override;
    EffectPropertiesController(const EffectPropertiesController&) = delete;
    EffectPropertiesController& operator=(const EffectPropertiesController&) = delete;

    // Shows the editors of `effect` in `scrollView`.
    void editEffect(std::shared_ptr<SelectedEffect> effect, QScrollArea* scrollView);
    // Removes every editor and shows the text instead.
    void setEmptyText(const QString& text);
    void setScrollView(QScrollArea* scrollView);
    QScrollArea* scrollView() const { return scrollView_; }
    const std::shared_ptr<SelectedEffect>& selectedEffect() const { return selectedEffect_; }
    void setSelectedEffect(std::shared_ptr<SelectedEffect> effect);
    const std::vector<std::unique_ptr<EffectParameter>>& properties() const { return properties_; }
    NSOpaqueGrayRulerView* background() const { return background_; }
    int totalHeight() const { return totalHeight_; }

    // Input keys of the selected effect's filter read and write the effect's values.
    platform::Value valueForKey(std::string_view key) const override;
    void setValueForKey(const platform::Value& value, std::string_view key) override;

    void resetAttributesView();
    void addParameter(const std::string& key, const platform::Value::Dictionary& metadata);
    // Display order of two inputs by their attribute dictionaries: true when `a` comes first.
    static bool keysAccordingToClass(const platform::Value::Dictionary& a, const platform::Value::Dictionary& b);
    void putBackgroundIntoScrollview();
    void setupViews();
    // Shows the stored values again (after an undo, say).
    void refreshEditors();

    void beginContinuousChange() override;
    void endContinuousChange() override;

private:
    bool isInputKey(std::string_view key) const;
    void dropEditors();
    void closeContinuousChange();

    std::unique_ptr<NSOpaqueGrayRulerView> ownedBackground_;  // while no scroll view holds it
    QPointer<NSOpaqueGrayRulerView> background_;
    QPointer<QScrollArea> scrollView_;
    std::shared_ptr<SelectedEffect> selectedEffect_;
    platform::Value::Dictionary metadata_;  // of the selected effect's filter
    std::vector<std::unique_ptr<EffectParameter>> properties_;
    int currentHeight_ = 0;
    int totalHeight_ = 0;
    bool continuousChangeOpen_ = false;
    ObserverToken valuesObserver_ = 0;
};
