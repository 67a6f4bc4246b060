#pragma once
// The launcher as the application object: it makes the main window, loads the application
// module and its delegate, forwards the application's events to the delegate (launching
// finished, files to open, reopen, quit), quits when the last window closes, on SIGTERM and when
// the desktop session ends, and keeps one instance per session.
//
// Threads: the main thread only; the SIGTERM handler only writes one byte to a pipe that the
// main run loop watches.

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationModule.h"

class MainWindow;
class SingleInstance;

class LauncherApplication final : public QObject, public ApplicationActions {
public:
    LauncherApplication();
    ~LauncherApplication() override;

    // The whole start; answers the process exit status (`exec`'s, or a failure's).
    int run(const std::vector<std::string>& arguments);
    // Everything before the event loop: false, with `status` set, when the program ends at once
    // (a second instance handed its files over, or the start failed).
    bool start(const std::vector<std::string>& arguments, int& status);
    MainWindow* mainWindow() const { return window_.get(); }

    void terminate(int status = 0) override;
    void showAboutBox() override;

    // stderr and an alert; answers the failure status.
    static int reportLaunchFailure(const std::string& text);
    static constexpr int kLaunchFailureStatus = 2;

private:
    void installTerminationSignal();
    void openFiles(const std::vector<std::string>& paths);
    void reopen();

    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ApplicationDelegate> delegate_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    bool terminating_ = false;
};
