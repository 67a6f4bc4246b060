#pragma once
// The GUI's presenter of the settings dialogs: each call runs its dialog modally over the
// active window and copies the edited values back only when the user pressed OK.
//
// Threads: main thread only (installed once at start, then called from modal dialogs).

#include "SettingsDialogs/SettingsDialogPresenter.h"

class QtSettingsDialogPresenter : public SettingsDialogPresenter {
public:
    bool showVideoSettings(const platform::media::ComponentRegistry& registry, VideoCompressionSettings& settings,
                           const VideoDialogRequest& request) override;
    bool showAudioSettings(const platform::media::ComponentRegistry& registry, SoundCompressionSettings& settings,
                           const std::string& title) override;
    bool showExporterSettings(const platform::media::ComponentRegistry& registry,
                              const platform::media::RegisteredComponent& exporter,
                              ExporterSettings& settings) override;
};

// Installs a QtSettingsDialogPresenter as the process's presenter; called by the GUI at start.
void installQtSettingsDialogs();
