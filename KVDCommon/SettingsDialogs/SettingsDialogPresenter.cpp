#include "SettingsDialogs/SettingsDialogPresenter.h"

#include <mutex>

namespace {

// The one presenter slot the GUI fills at start.
std::mutex presenterMutex;
std::shared_ptr<SettingsDialogPresenter> installedPresenter;  // guarded by presenterMutex

}  // namespace

void setSettingsDialogPresenter(std::shared_ptr<SettingsDialogPresenter> presenter) {
    const std::lock_guard lock(presenterMutex);
    installedPresenter = std::move(presenter);
}

std::shared_ptr<SettingsDialogPresenter> settingsDialogPresenter() {
    const std::lock_guard lock(presenterMutex);
    return installedPresenter;
}
