#include "SettingsDialogsUI/QtSettingsDialogPresenter.h"

#include <QApplication>

#include "SettingsDialogsUI/ExporterSettingsDialog.h"
#include "SettingsDialogsUI/SoundSettingsDialog.h"
#include "SettingsDialogsUI/VideoSettingsDialog.h"

namespace {

template <typename Dialog, typename Settings>
bool runModal(Dialog& dialog, Settings& settings) {
    if (dialog.exec() != QDialog::Accepted) return false;
    settings = dialog.settings();
    return true;
}

}  // namespace

bool QtSettingsDialogPresenter::showVideoSettings(const platform::media::ComponentRegistry& registry,
                                                  VideoCompressionSettings& settings,
                                                  const VideoDialogRequest& request) {
    VideoSettingsDialog dialog(registry, settings, request, QApplication::activeWindow());
    return runModal(dialog, settings);
}

bool QtSettingsDialogPresenter::showAudioSettings(const platform::media::ComponentRegistry& registry,
                                                  SoundCompressionSettings& settings, const std::string& title) {
    SoundSettingsDialog dialog(registry, settings, QString::fromStdString(title), QApplication::activeWindow());
    return runModal(dialog, settings);
}

bool QtSettingsDialogPresenter::showExporterSettings(const platform::media::ComponentRegistry& registry,
                                                     const platform::media::RegisteredComponent& exporter,
                                                     ExporterSettings& settings) {
    ExporterSettingsDialog dialog(registry, exporter, settings, QApplication::activeWindow());
    return runModal(dialog, settings);
}

void installQtSettingsDialogs() {
    setSettingsDialogPresenter(std::make_shared<QtSettingsDialogPresenter>());
}
