// The "Preview" pane: the preview window, its overlays and effects, the recordings list.
#include "PaneControls.h"

namespace {
// These rows write defaults and nothing else; no handler here calls into the preview or the preset
// editor.
void buildPreviewPane(platform::ui::LoadedWindow& loaded) {
    using namespace pane_controls;
    QWidget* view = nullptr;
    QFormLayout* form = beginPane(loaded, "PreviewPane", view);
    // The last argument makes an absent key count as on, so this box starts checked on a fresh
    // account, whereas the other boxes start unchecked when their key is absent.
    form->addRow(QString(),
                 checkBox("previewFilterEffects", QStringLiteral("Show filter effects in the preview"), view, true));
    form->addRow(QString(), checkBox("drawCropOutline", QStringLiteral("Outline the crop area"), view));
    form->addRow(QString(),
                 checkBox("lcdMoviePosition-showTimeCode", QStringLiteral("Show the position as time code"), view));
    form->addRow(QString(), checkBox("previewWindowVisible", QStringLiteral("Show the floating preview"), view));
    form->addRow(QString(), checkBox("previewPanelOnTop", QStringLiteral("Keep the floating preview on top"), view));
    form->addRow(QString(), checkBox("selectAfterSave", QStringLiteral("Select recordings once they are added"), view));
    // CompressionPresetsController reads this same key in presetsUnlocked(). Renaming it here
    // alone would separate the two settings.
    form->addRow(QString(), checkBox("presetsUnlocked", QStringLiteral("Allow editing the built-in presets"), view));
}
}  // namespace

PELLUX_PREFERENCE_PANE(PreviewPreferencesPane, "PreviewPreferences", buildPreviewPane)
