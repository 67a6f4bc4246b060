#pragma once
// The standard compression components as plain state: `AudioSettings` (the sound settings
// component 'scdi'/'audi') and `VideoSettings` (the image-sequence one, 'scdi'/'imag'). Each
// holds the component's current settings, loads them from a `SavedSettings` and answers them
// as a settings container. Loading settings whose codec this build cannot encode fails with
// "CantLoadSetings", never silently choosing another codec. The dialogs are the GUI's: `show`
// runs them through the installed SettingsDialogPresenter (none installed: NO).
//
// Threads: an object belongs to the thread that made it (the main thread for dialogs, the job
// thread when a session or exporter is built); it is short-lived and not shared.

#include <map>
#include <memory>
#include <string>

#include "KVDCommonTiger/Logging.h"
#include "QuickTime/QTComponent.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/SavedSettings.h"

inline constexpr const char* kCantLoadSettingsException = "CantLoadSetings";
inline constexpr const char* kCantOpenAudioComponentException = "CantOpenAudioComponent";

class AbstractSettings : public platform::Object, public Loggable<AbstractSettings> {
public:
    // Status of settings whose codec is not registered here (QuickTime's noCodecErr).
    static constexpr OSStatus kNoCodecErr = -8961;
    // `showComponent` of a dialog the user cancelled, and of one there is no presenter for.
    static constexpr OSStatus kUserCanceledErr = -128;
    static constexpr OSStatus kNoDialogErr = -3000;

    ~AbstractSettings() override;
    AbstractSettings(const AbstractSettings&) = delete;
    AbstractSettings& operator=(const AbstractSettings&) = delete;

    const ComponentInstance& component() const { return ci_; }

    // Applies the settings' container to the component; none or empty settings change nothing.
    // Bad bytes or an unavailable codec: the diagnostic line on standard error, then
    // "CantLoadSetings" / "Unable to restore settings. Error %d".
    void loadSettings(const SavedSettings* settings);
    // The component's settings as a container (the standard compression's atoms).
    virtual std::shared_ptr<QTCocoaAtomContainer> settingsAsAtomContainer() const = 0;
    // The same, as the stored form.
    SavedSettings savedSettings() const;

    // `show:`: loads `settings`, runs the dialog and, only when the user confirmed, replaces the
    // bytes of this very object with the new settings and answers YES. A cancelled dialog, a
    // missing presenter or settings that cannot be loaded answer NO and leave `settings` alone.
    bool show(SavedSettings& settings);
    // The dialog's result (0 = confirmed); without a dialog it answers 0.
    virtual int showComponent() { return 0; }
    // The localised "Unknown format".
    virtual std::string settingsDescription() const;

protected:
    AbstractSettings(const platform::media::ComponentRegistry& registry);
    // Applies a parsed container; raises ErrorException with the failing status.
    virtual void applySettings(QTCocoaAtomContainer& container) = 0;
    // Opens the first registered component of the description into `ci_`; the status on failure.
    OSStatus openDefaultComponent(OSType type, OSType subType);

    const platform::media::ComponentRegistry& registry_;
    ComponentInstance ci_;

private:
    void closeComponent() noexcept;
};

// "%s:%d:%s ### Err %ld\n" on standard error: source file, line, operation, error.
void writeDiagnostic(const char* file, int line, const char* operation, long error);
