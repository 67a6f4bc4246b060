#pragma once
// The seam between the headless settings components and the GUI's dialogs. The GUI installs
// one presenter at start (`setSettingsDialogPresenter`); the components' `show` calls go
// through it, so the core never touches a widget. With none installed every dialog answers NO.
//
// A presenter edits plain values: it receives a copy of the component's state, changes it
// only when the user confirms, and answers whether they did. Turning the result into atoms
// and into the caller's SavedSettings is the component's job.
//
// Threads: dialogs are modal and run on the main thread only. The installed presenter is
// guarded by a mutex inside SettingsDialogPresenter.cpp, so installing at start and reading
// from a dialog call never race.

#include <memory>
#include <string>

#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/ExporterSettings.h"
#include "media/ComponentRegistry.h"

namespace platform::imaging {
class PixelBuffer;
}

// What the video dialog is asked to show besides the settings.
struct VideoDialogRequest {
    std::uint32_t preferenceFlags = 0;
    // A picture of the movie being set up (32-bit ARGB), or null.
    const platform::imaging::PixelBuffer* testImage = nullptr;
};

class SettingsDialogPresenter {
public:
    virtual ~SettingsDialogPresenter() = default;

    // Each answers YES only when the user confirmed; `settings` is changed only then.
    virtual bool showVideoSettings(const platform::media::ComponentRegistry& registry,
                                   VideoCompressionSettings& settings, const VideoDialogRequest& request) = 0;
    virtual bool showAudioSettings(const platform::media::ComponentRegistry& registry,
                                   SoundCompressionSettings& settings, const std::string& title) = 0;
    // `exporter` is a 'spit' component of `registry`.
    virtual bool showExporterSettings(const platform::media::ComponentRegistry& registry,
                                      const platform::media::RegisteredComponent& exporter,
                                      ExporterSettings& settings) = 0;
};

// Replaces the installed presenter (null removes it).
void setSettingsDialogPresenter(std::shared_ptr<SettingsDialogPresenter> presenter);
std::shared_ptr<SettingsDialogPresenter> settingsDialogPresenter();
