/*
 * Drives the program from launch to exit around a delegate that lives in a loaded module. The
 * claim on the session comes before any window is made, so a launch that hands its files over
 * shows nothing; after that come the window, the delegate, the delegate's views and, once the
 * event loop turns, the launch notice and the files. Closing the last window and the termination
 * signals both lead to terminate, where the delegate can refuse to quit.
 */
#include "LauncherApplication.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "KickstartQuillar.h"
#include "MainWindow.h"
#include "Preferences/ModulePaths.h"
#include "SingleInstance.h"
#include "foundation/Exception.h"
#include "ui/Prompts.h"

namespace {

// The main window's first size, within the screen's free area.
constexpr int kFirstWidth = 1280;
constexpr int kFirstHeight = 800;

// Global because a signal handler is a plain function and receives no object.
int signalPipe[2] = {-1, -1};  // written by the SIGTERM handler, read on the main thread

void onTerminationSignal(int) {
    const char byte = 1;
    // write is among the few calls allowed in a signal handler. Its result can be ignored: if the
    // pipe is full, bytes are already waiting to wake the main thread.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Paths are made absolute here because the instance that opens them may have another working
// directory: "a/b.txt" given in /tmp becomes "/tmp/a/b.txt". Whatever does not start with a dash
// counts as a file, so the program's own name must not be among the arguments, and a file called
// "-x" has to be given as "./-x".
std::vector<std::string> absolutePaths(const std::vector<std::string>& arguments) {
    std::vector<std::string> paths;
    for (const auto& argument : arguments) {
        if (argument.empty() || argument.front() == '-') continue;  // options are Qt's or none
        paths.push_back(QFileInfo(QString::fromStdString(argument)).absoluteFilePath().toStdString());
    }
    return paths;
}

}  // namespace

LauncherApplication::LauncherApplication() = default;

LauncherApplication::~LauncherApplication() {
    // The delegate's views live in the window: the delegate goes first.
    delegate_.reset();
    window_.reset();
}

// The text goes to stderr and is flushed before the alert, so the reason is already out while the
// alert waits for an answer.
int LauncherApplication::reportLaunchFailure(const std::string& text) {
    std::fprintf(stderr, "Pellux: %s\n", text.c_str());
    std::fflush(stderr);
    platform::ui::AlertRequest alert;
    alert.messageText = "Pellux cannot start.";
    alert.informativeText = text;
    alert.style = platform::ui::AlertStyle::Critical;
    platform::ui::prompts().runAlert(alert, nullptr);
    return kLaunchFailureStatus;
}

void LauncherApplication::installTerminationSignal() {
    // Non-blocking at both ends: the handler must not hang on a full pipe, and the read loop below
    // needs an error to stop on once the pipe is empty. If no pipe can be made, the signals keep
    // the handling they had.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Emptying the pipe turns a burst of signals into one request: 20 waiting bytes are read
        // as 16, then 4, then the read fails and the loop ends.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        terminate(0);
    });
    // The handler is installed last, when the pipe it writes to exists.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int LauncherApplication::run(const std::vector<std::string>& arguments) {
    int status = 0;
    if (!start(arguments, status)) return status;
    return QApplication::exec();
}

bool LauncherApplication::start(const std::vector<std::string>& arguments, int& status) {
    installTerminationSignal();
    const std::vector<std::string> files = absolutePaths(arguments);
    instance_ = std::make_unique<SingleInstance>([this](const std::vector<std::string>& paths) { openFiles(paths); },
                                                 [this] { reopen(); });
    switch (instance_->claimOrHandOver(files)) {
        case SingleInstance::Role::HandedOver:
            std::printf("Pellux is running already; handed over %zu file(s)\n", files.size());
            return 0;
        case SingleInstance::Role::HandOverFailed:
            return 1;
        case SingleInstance::Role::First:
        case SingleInstance::Role::NoBus:
            break;
    }

    window_ = std::make_unique<MainWindow>();
    // Wide enough for the presets browser, the editor and the preview side by side.
    window_->resize(kFirstWidth, kFirstHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Leaves a margin of 40 in each direction on small screens: a free area of 1366 by 728
        // gives a window of 1280 by 688.
        window_->resize(std::min(kFirstWidth, area.width() - 40), std::min(kFirstHeight, area.height() - 40));
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->setBottomBarHeight(34);
    const std::string modulePath = pellux::modules::applicationModulePath();
    try {
        delegate_ = KickstartQuillar::makeApplicationDelegate(modulePath);
    } catch (const platform::Exception& e) {
        window_.reset();
        status = reportLaunchFailure(e.reason());
        return false;
    }
    // The delegate gets the application before it builds its views, so it can already reach these
    // actions while doing so.
    delegate_->setApplication(this);
    delegate_->loadMainWindow(*window_);
    window_->show();

    // Qt's own quitting is turned off because it would end the event loop without asking the
    // delegate.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] { terminate(0); });
    // The desktop session is ending: save now, the session manager ends the process.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (delegate_) delegate_->applicationShouldTerminate();
    });
    // Runs once the event loop turns, and keeps the order: the delegate finishes launching before
    // it is given files. The list is copied because start has returned by then.
    QTimer::singleShot(0, this, [this, files] {
        delegate_->applicationDidFinishLaunching();
        if (!files.empty()) openFiles(files);
    });
    return true;
}

void LauncherApplication::terminate(int status) {
    // A request that arrives while the delegate is still deciding, for example from a signal
    // during a dialog, is dropped. With no delegate there is nobody to ask, so the exit is direct.
    if (terminating_ || !delegate_) {
        if (!delegate_) QCoreApplication::exit(status);
        return;
    }
    terminating_ = true;
    const bool mayQuit = delegate_->applicationShouldTerminate();
    // Cleared even after a refusal, so that the next request asks again.
    terminating_ = false;
    if (mayQuit) QCoreApplication::exit(status);
}

void LauncherApplication::showAboutBox() {
    if (window_) window_->showAboutBox();
}

void LauncherApplication::openFiles(const std::vector<std::string>& paths) {
    if (delegate_) delegate_->applicationOpenFiles(paths);
}

// Qt counts a minimised window as visible, so the delegate is told true for one.
void LauncherApplication::reopen() {
    if (delegate_) delegate_->applicationShouldHandleReopen(window_ && window_->isVisible());
}
