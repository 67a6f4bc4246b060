// The "Output" pane: where finished movies go and the engine's temporary files.
#include "PaneControls.h"

namespace {
// Each row edits its own default and no row reads another, so the output folder stays editable
// even while the choice above it says to ask each time.
void buildOutputPane(platform::ui::LoadedWindow& loaded) {
    using namespace pane_controls;
    QWidget* view = nullptr;
    QFormLayout* form = beginPane(loaded, "OutputPane", view);
    // The stored value is the position in this list: 0 asks, 1 saves next to the original, 2 uses
    // the folder below. Reordering the titles would change the meaning of values already stored.
    form->addRow(QStringLiteral("Save finished movies:"),
                 choice("creationDirectoryOption",
                        {QStringLiteral("Ask each time"), QStringLiteral("Next to the original"),
                         QStringLiteral("In the folder below")},
                        view));
    form->addRow(QStringLiteral("Output folder:"), folderField("creationDirectory", view));
    form->addRow(QStringLiteral("Temporary files:"), folderField("temporaryFileLocation", view));
    // Shows black until a readable colour has been stored under this key.
    form->addRow(QStringLiteral("Background of scaled video:"), colorField("videoBackgroundColor", view));
    form->addRow(QString(), checkBox("extendVideoToEnd", QStringLiteral("Extend the video to the movie's end"), view));
    form->addRow(QString(), checkBox("useGrowl", QStringLiteral("Post a desktop notice when a job ends"), view));
    form->addRow(QString(), checkBox("dontRemoveTemporaryFiles", QStringLiteral("Keep temporary files"), view));
    form->addRow(QString(),
                 checkBox("useConvertMovieToDataRef", QStringLiteral("Convert whole movies in one step"), view));
}
}  // namespace

PELLUX_PREFERENCE_PANE(OutputPreferencesPane, "OutputPreferences", buildOutputPane)
