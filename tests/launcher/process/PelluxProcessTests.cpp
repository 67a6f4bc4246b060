// The real program under the virtual X server: start, store, main window by pixels, SIGTERM,
// restart; one instance per session; the launcher's failures; the installed program.

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include "../../support/QtTestSupport.h"
#include "PelluxProcess.h"

namespace {

using pellux_test::PelluxRun;
using pellux_test::PelluxSession;

// Seen in standard output, this text is the tests' sign that start-up got as far as they need; the
// failure cases check that it stays absent.
constexpr const char* kReady = "Refreshing proxy state and accepting requests";

bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

QImage grabScreen() {
    // The application object has to exist before a screen can be asked for. It connects to the
    // display named by DISPLAY at that moment, so a test that wants its private display must call
    // usePrivateDisplay() first. Window 0 stands for the whole screen, and the RGB32 format is
    // what lets paintedBounds() read a row as QRgb values.
    pellux_test::application();
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

// The bounds of everything that is not the server's black root window.
QRect paintedBounds(const QImage& image) {
    // The bounds start inside out, so the first lit pixel sets all four sides. If none is found,
    // right stays -1 and the result is an empty rectangle.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The three channels are summed, so near-black still counts as background: 10, 10, 10
            // gives 30 and is passed over, 11, 10, 10 gives 31 and is taken.
            if (qRed(row[x]) + qGreen(row[x]) + qBlue(row[x]) > 30) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Both ends are included because QRect's right() and bottom() name the last pixel inside. An empty
// area gives 0. The area must lie within the image, since pixel() has no meaningful answer outside
// it.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += test(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

class PelluxProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) GTEST_SKIP() << "needs an X display (test.sh runs the tests under xvfb-run)";
        if (session_.busAddress().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
    }
    // A fresh session for each test. As a member of the fixture it outlives the runs made in a
    // test's body, so its folders and bus last until those programs have ended.
    PelluxSession session_;
};

TEST_F(PelluxProcessTest, StartsWithANewStoreShowsItsWindowQuitsOnSigtermAndFindsItsStoreAgain) {
    // Must come before the first run, which copies the display's name into its environment, and
    // before grabScreen() makes this process's application.
    ASSERT_TRUE(session_.usePrivateDisplay());
    {
        PelluxRun run(session_, pellux_test::builtPellux());
        ASSERT_TRUE(run.waitFor(kReady)) << run.output().toStdString() << run.errors().toStdString();
        EXPECT_TRUE(run.output().contains("Opened the store " + session_.storePath() + " (new)"));
        // A new store is written at once, so that its identity stays the same across starts.
        EXPECT_TRUE(QFile::exists(session_.storePath()));
        QThread::msleep(400);  // the last paint after the start-up steps
        const QImage shot = grabScreen();
        ASSERT_FALSE(shot.isNull());
        pellux_test::saveArtifact(shot, QStringLiteral("pellux-main-window"));
        const QRect window = paintedBounds(shot);
        // The main window at its first size (1280 x 800), within the screen's free area less 40.
        EXPECT_NEAR(window.width(), std::min(1280, shot.width() - 40), 12);
        // On the private 1280 x 1024 screen the expected size is 1240 x 800: the width is cut to
        // 1280 - 40, while 800 fits below 984. Each may be off by 12 pixels.
        EXPECT_NEAR(window.height(), std::min(800, shot.height() - 40), 12);
        // The frame's title bar: a light grey gradient across the top rows.
        const QRect titleBar(window.left() + 20, window.top() + 4, window.width() - 40, 14);
        // Both limits are exclusive, leaving out dark text and pure white. For a window 1240 wide
        // the strip is 1200 x 14, or 16800 pixels, of which more than 13440 must be grey.
        const int grey = countPixels(shot, titleBar, [](QRgb p) { return qGray(p) > 120 && qGray(p) < 250; });
        EXPECT_GT(grey, titleBar.width() * titleBar.height() * 8 / 10);
        // The preview's black screen inside the window, at least its least size.
        const QRect inside = window.adjusted(2, 30, -2, -2);
        const int black =
            countPixels(shot, inside, [](QRgb p) { return qRed(p) < 8 && qGreen(p) < 8 && qBlue(p) < 8; });
        EXPECT_GT(black, 320 * 180);
        // The recordings table: a large white area.
        const int white = countPixels(shot, inside, [](QRgb p) { return qGray(p) > 245; });
        EXPECT_GT(white, 200 * 1000);
        run.terminate();
        // A program that died of the signal itself would give -1 here, so 0 shows that it handled
        // SIGTERM and quit normally.
        EXPECT_EQ(run.waitForExit(), 0) << run.errors().toStdString();
    }
    QFile store(session_.storePath());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    // Read only after the program has ended, so that anything written while quitting is part of
    // the comparison.
    const QByteArray firstBytes = store.readAll();
    store.close();
    {
        PelluxRun again(session_, pellux_test::builtPellux());
        ASSERT_TRUE(again.waitFor(kReady)) << again.output().toStdString();
        EXPECT_TRUE(again.output().contains("Opened the store " + session_.storePath() + " (existing)"));
        again.terminate();
        EXPECT_EQ(again.waitForExit(), 0);
    }
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), firstBytes);  // the same store, its identity kept
}

TEST_F(PelluxProcessTest, ASecondLaunchHandsItsFilesAndReopensToTheFirstInstance) {
    PelluxRun first(session_, pellux_test::builtPellux());
    // The second launch needs a running instance to hand its file to, so the first must be ready
    // before it starts.
    ASSERT_TRUE(first.waitFor(kReady)) << first.output().toStdString();
    QTemporaryDir folder;
    QFile clip(folder.path() + "/clip one.mov");
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.close();
    {
        // A relative path from the second launch's own working folder arrives absolute.
        PelluxRun second(session_, pellux_test::builtPellux(), {"clip one.mov"}, folder.path());
        // No signal is sent: the second launch has to end by itself.
        EXPECT_EQ(second.waitForExit(), 0);
        EXPECT_TRUE(second.output().contains("handed over 1 file"));
    }
    // The first instance logs independently of the second's exit, so this line is waited for. The
    // next check does not wait and relies on its text having arrived by then.
    EXPECT_TRUE(first.waitFor("Open file " + folder.path() + "/clip one.mov")) << first.output().toStdString();
    EXPECT_TRUE(first.output().contains("Asked to open 1 files"));
    {
        // Without arguments there is no file to hand over, and the launch only brings the running
        // instance forward.
        PelluxRun reopen(session_, pellux_test::builtPellux());
        EXPECT_EQ(reopen.waitForExit(), 0);
    }
    EXPECT_TRUE(first.waitFor("Reopened: the main window comes to the front"));
    first.terminate();
    EXPECT_EQ(first.waitForExit(), 0);
}

// A launcher copied next to a module folder of the test's making.
class LauncherFaultTest : public PelluxProcessTest {
protected:
    // Builds bin and lib/Pellux under prefix_ and answers the launcher's path. The module is
    // stored as PelluxStuff.so whatever its source is called; an empty source leaves the module
    // folder without one.
    QString launcherWith(const QString& moduleSource) {
        QDir(prefix_.path()).mkpath("bin");
        QDir(prefix_.path()).mkpath("lib/Pellux");
        const QString launcher = prefix_.path() + "/bin/Pellux";
        QFile::copy(pellux_test::builtPellux(), launcher);
        QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
        if (!moduleSource.isEmpty()) QFile::copy(moduleSource, prefix_.path() + "/lib/Pellux/PelluxStuff.so");
        return launcher;
    }
    QTemporaryDir prefix_;
};

TEST_F(LauncherFaultTest, AMissingModuleOrOneWithoutTheDelegateIsReportedAndEndsWithAFailureStatus) {
    struct Case {
        const char* name;
        QString module;
        const char* message;
    };
    const Case cases[] = {
        {"missing module", QString(), "Unable to load the Dravel bundle! - not found!"},
        {"no delegate", QStringLiteral(PELLUX_BINARY_DIR "/test-modules/NoDelegateStuff.so"),
         "holds no class named DravelAppDelegate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // QFile::copy() does not replace an existing file, and all cases share one prefix. Without
        // these removals a case could run with the module of the case before it.
        QFile::remove(prefix_.path() + "/lib/Pellux/PelluxStuff.so");
        QFile::remove(prefix_.path() + "/bin/Pellux");
        PelluxRun run(session_, launcherWith(c.module));
        ASSERT_TRUE(run.waitFor(c.message, 20000, true)) << run.errors().toStdString();
        // The alert is up; a quit request ends it, and the status still says the start failed.
        QThread::msleep(300);
        run.terminate();
        // The status 2 differs from the 0 of a normal quit and from the -1 that waitForExit()
        // gives for a crash or a timeout.
        EXPECT_EQ(run.waitForExit(), 2);
        EXPECT_FALSE(run.output().contains(kReady));
    }
}

TEST_F(PelluxProcessTest, TheInstalledProgramStartsAndFindsItsModulePanesAndResources) {
    QTemporaryDir prefix;
    QProcess install;
    // Installs the build into a temporary prefix, so the run below uses the installed layout.
    install.start("cmake", {"--install", PELLUX_BINARY_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    for (const char* file :
         {"bin/Pellux", "bin/PelluxServer", "lib/Pellux/PelluxStuff.so",
          "lib/Pellux/PreferencePanes/Output.preferencePane/Output.so",
          "lib/Pellux/PreferencePanes/Logging.preferencePane/Info.plist", "share/Pellux/Info.plist",
          "share/Pellux/Localizable.strings", "share/applications/com.vellicor.Pellux.desktop",
          "share/mime/packages/com.vellicor.Pellux.xml", "share/icons/hicolor/scalable/apps/com.vellicor.Pellux.svg"}) {
        // An expectation rather than an assertion, so one run names every missing file.
        EXPECT_TRUE(QFile::exists(prefix.path() + "/" + file)) << file;
    }
    QFile desktop(prefix.path() + "/share/applications/com.vellicor.Pellux.desktop");
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    EXPECT_TRUE(entry.contains("MimeType=video/quicktime;video/mp4;"));
    EXPECT_TRUE(entry.contains("Exec=Pellux %F"));
    PelluxRun run(session_, prefix.path() + "/bin/Pellux");
    ASSERT_TRUE(run.waitFor(kReady)) << run.output().toStdString() << run.errors().toStdString();
    // The path with "bin/.." folded away, as in prefix/share/Pellux. The resources line may show
    // either form, while the panes line is expected with "bin/.." kept.
    const QString resources = QDir::cleanPath(prefix.path() + "/bin/../share/Pellux");
    EXPECT_TRUE(
        run.output().contains("preference panes in " + prefix.path() + "/bin/../lib/Pellux/PreferencePanes (4 found)"))
        << run.output().toStdString();
    EXPECT_TRUE(run.output().contains("Resources in " + prefix.path() + "/bin/../share/Pellux") ||
                run.output().contains("Resources in " + resources))
        << run.output().toStdString();
    run.terminate();
    EXPECT_EQ(run.waitForExit(), 0);
}

}  // namespace
