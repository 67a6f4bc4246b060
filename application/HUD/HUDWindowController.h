#pragma once
// The preview panel's controller: whether the panel is shown ("previewWindowVisible", toggled by
// the Window menu and cleared when the user closes the panel), whether it floats on top
// ("previewPanelOnTop", re-applied on `kPreviewPreferenceChanged`), and which of its two pages
// shows: "intro" while no recording is selected, "video" (the selected recording's details)
// while one is. The page follows the recordings list's selection 0.9 s after it changed, and
// only when the wanted page differs from the one shown (each delayed check reads the selection
// at that moment). The two settings are also followed as they change (the Preview preference
// pane edits them directly).
//
// Threads: the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/runloop/RunLoop.h"

class HUDWindow;
class QLabel;
class QStackedWidget;
class VideoRecording;

inline constexpr const char* kPreviewPreferenceChanged = "kPreviewPreferenceChanged";

class HUDWindowController {
public:
    static constexpr const char* kClassName = "HUDWindowController";
    static constexpr const char* kVisibleKey = "previewWindowVisible";
    static constexpr const char* kOnTopKey = "previewPanelOnTop";
    static constexpr double kSwitchDelaySeconds = 0.9;
    enum class Transition { None = 0, Fade = 10 };

    HUDWindowController();
    ~HUDWindowController();
    HUDWindowController(const HUDWindowController&) = delete;
    HUDWindowController& operator=(const HUDWindowController&) = delete;

    void awakeFromNib();
    // Launching finished: the panel follows "previewWindowVisible".
    void finishedLaunch() { showOrHideBasedOnPrefs(); }
    void showOrHideBasedOnPrefs();
    void toggleHudWindowVisibility();
    void panelPreferenceChanged();
    void switchTabsTo(Transition transition, const std::string& identifier);
    // The recordings list's selection (the preview panel follows it).
    void setVideoRecordings(const std::vector<std::shared_ptr<VideoRecording>>& selection);
    void switchTabs();
    void switchTabsNow();
    std::shared_ptr<VideoRecording> videoRecording() const;

    HUDWindow* window() const { return window_.get(); }
    std::string currentTab() const;

private:
    void showRecording(const std::shared_ptr<VideoRecording>& recording);

    std::unique_ptr<HUDWindow> window_;  // a top-level window of its own
    QStackedWidget* tabView_ = nullptr;
    QLabel* videoTitle_ = nullptr;
    QLabel* videoDetails_ = nullptr;
    std::vector<std::shared_ptr<VideoRecording>> selection_;
    std::vector<platform::RunLoop::Timer> pendingSwitches_;
    platform::NotificationCenter::ObserverToken preferenceObserver_ = 0;
    std::vector<std::uint64_t> defaultsObservers_;
};
