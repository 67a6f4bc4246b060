// The "Servers" pane: how many compression servers run and how, the update check, the details
// sent with a crash report.
#include "PaneControls.h"

namespace {
// The three text rows drop the user's value when they are cleared, so a registered value, if there
// is one, takes effect again.
void buildServersPane(platform::ui::LoadedWindow& loaded) {
    using namespace pane_controls;
    QWidget* view = nullptr;
    QFormLayout* form = beginPane(loaded, "ServersPane", view);
    // The box limits what is shown to 1 to 32: a stored 64 appears as 32 and is rewritten only
    // once the user changes the number.
    form->addRow(QStringLiteral("Servers running at once:"), spinBox("maximumConcurrentTasks", 1, 32, view));
    form->addRow(QString(), checkBox("beNice", QStringLiteral("Run servers at a lower priority"), view));
    form->addRow(QString(), checkBox("useInProcServer", QStringLiteral("Convert inside Pellux (no servers)"), view));
    form->addRow(QString(), checkBox("checkForUpdateOnStartup", QStringLiteral("Check for updates at start"), view));
    form->addRow(QStringLiteral("Update feed:"), textField("updateFeedURL", QStringLiteral("https://..."), view));
    // "for crash reports" is a placeholder, displayed while the field is empty and not stored as a
    // value.
    form->addRow(QStringLiteral("Your name:"), textField("activatorName", QStringLiteral("for crash reports"), view));
    form->addRow(QStringLiteral("Your e-mail:"),
                 textField("activatorEmailAddress", QStringLiteral("for crash reports"), view));
}
}  // namespace

PELLUX_PREFERENCE_PANE(ServersPreferencesPane, "ServersPreferences", buildServersPane)
