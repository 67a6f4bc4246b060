// The launcher in this process with the built module: closing the last window quits through the
// delegate, which saves the store and the defaults.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

#include "../support/QtTestSupport.h"
#include "LauncherApplication.h"
#include "MainWindow.h"
#include "ui/QtRunLoopDriver.h"

namespace {

QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}
const bool kEnvironment = [] {
    ::setenv("HOME", home().path().toLocal8Bit().constData(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        ::setenv(name, (home().path() + "/" + name).toLocal8Bit().constData(), 1);
    }
    QDir(home().path()).mkpath("run");
    QFile::setPermissions(home().path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("XDG_RUNTIME_DIR", (home().path() + "/run").toLocal8Bit().constData(), 1);
    // No bus: this process must not meet another test's instance.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    return true;
}();

TEST(LauncherApplication, ClosingTheLastWindowQuitsAndSavesTheStore) {
    pellux_test::application();
    platform::ui::driveMainRunLoopWithQt();  // as main() does
    LauncherApplication launcher;
    int status = -1;
    ASSERT_TRUE(launcher.start({}, status));
    MainWindow* window = launcher.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Closed after the start-up steps have run (the store opens with the tables at 0.25 s).
    QTimer::singleShot(1500, window, [window] { window->close(); });
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });  // a guard, never reached
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(QFile::exists(home().path() + "/XDG_DATA_HOME/Pellux/Pellux.xml"));
    EXPECT_TRUE(QFile::exists(home().path() + "/XDG_CONFIG_HOME/Pellux/com.vellicor.pellux.plist"));
}

}  // namespace
