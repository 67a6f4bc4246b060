// The "Logging" pane: the global logging switch and the four channels.
#include "PaneControls.h"

namespace {
// The builder is registered under "LoggingPreferences" the first time the module's entry is asked
// for a pane class.
void buildLoggingPane(platform::ui::LoadedWindow& loaded) {
    using namespace pane_controls;
    QWidget* view = nullptr;
    // beginPane sets view, which is null until then, so it has to run before the controls below
    // take view as their parent.
    QFormLayout* form = beginPane(loaded, "LoggingPane", view);
    form->addRow(QString(), checkBox("logging", QStringLiteral("Write a log"), view));
    form->addRow(QStringLiteral("Channels:"), checkBox("videoLogging", QStringLiteral("Video"), view));
    form->addRow(QString(), checkBox("messagingLogging", QStringLiteral("Messaging"), view));
    form->addRow(QString(), checkBox("debugLogging", QStringLiteral("Debugging"), view));
    form->addRow(QString(), checkBox("queueLogging", QStringLiteral("Queueing"), view));
}
}  // namespace

PELLUX_PREFERENCE_PANE(LoggingPreferencesPane, "LoggingPreferences", buildLoggingPane)
