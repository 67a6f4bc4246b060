#pragma once
// The shell's windows and menu actions around the main window: the queue monitor, the preview
// panel, the Help menu's links and support tickets, the crash sheet's window, and the scripting
// interface on the session bus with the delegate's part of the compress command. The delegate
// makes one once the main interface is loaded; `addShellMenus` puts the items into the main
// menu while it is built, and `wake` connects them.
//
// Connections from outside (the recordings list):
// - `previewPanel().setVideoRecordings(selection)` whenever the list's selection changes;
// - `scripting().setCompressMovieUsingPreset(...)`: the list's
//   `compressMovie:usingPreset:removeAtCompletion:` entry point (and optionally
//   `setFindPresetWithName`).
//
// Threads: the main thread.

#include <cstdint>
#include <memory>

#include "HUD/HUDWindowController.h"
#include "Help/LinkController.h"
#include "Scripting/DelegateScripting.h"

class DravelAppDelegate;
class QMenuBar;
class QWidget;
class QueueMonitorController;
class ScriptingBus;

// The Window menu's items (queue monitor, preview panel) and the Help menu.
void addShellMenus(QMenuBar* bar);

class ShellWindows {
public:
    static constexpr const char* kClassName = "ShellWindows";

    explicit ShellWindows(DravelAppDelegate& delegate);
    ~ShellWindows();
    ShellWindows(const ShellWindows&) = delete;
    ShellWindows& operator=(const ShellWindows&) = delete;

    // Connects the menu items made by `addShellMenus` and wakes the controllers.
    void wake(QMenuBar* menus, QWidget* mainWindow);
    void applicationDidFinishLaunching();

    // `showHideQueues:`: the one monitor, over the application's queue (logged and skipped while
    // the store is not open).
    void showHideQueues();
    QueueMonitorController* queueMonitor() const { return monitor_.get(); }
    HUDWindowController& previewPanel() { return previewPanel_; }
    LinkController& links() { return links_; }
    DelegateScripting& scripting() { return scripting_; }

private:
    DravelAppDelegate& delegate_;
    HUDWindowController previewPanel_;
    LinkController links_;
    DelegateScripting scripting_;
    std::unique_ptr<ScriptingBus> bus_;
    std::unique_ptr<QueueMonitorController> monitor_;  // a top-level window of its own
    std::uint64_t visibleObserver_ = 0;
};
