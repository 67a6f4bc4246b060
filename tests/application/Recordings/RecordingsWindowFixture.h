#pragma once
// The application as a new user meets it: the delegate with its real main window on the test
// run's X server, a private home, the real clock, prompts answered from a script, the queue over
// real PelluxServer processes (started next to the test program) on a private range of ports,
// and tiny generated movies. Screenshots go to <build>/screenshots/.

#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../../model/QueueTestSupport.h"
#include "../../support/FreePorts.h"
#include "../../support/QtTestSupport.h"
#include "Delegate/DravelAppDelegate.h"
#include "Delegate/ModelClassBindings.h"
#include "KVDCommonTigerUI/PolishedWindow.h"
#include "MainWindow/QuillarController.h"
#include "Recordings/RecordingsRegion.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"
#include "ui/ScriptedPrompts.h"

namespace recordings_test {

namespace fs = std::filesystem;

// Fixed before the standard user defaults are first used (their file is chosen then).
inline QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}
inline const bool kEnvironment = [] {
    const QString root = home().path();
    ::setenv("HOME", root.toLocal8Bit().constData(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        QDir(root).mkpath(QString::fromLatin1(name));
        ::setenv(name, (root + "/" + name).toLocal8Bit().constData(), 1);
    }
    return true;
}();

class FakeApplication final : public ApplicationActions {
public:
    void terminate(int status) override { terminations.push_back(status); }
    void showAboutBox() override {}
    std::vector<int> terminations;
};

class RecordingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        // The session bus is shared by every test process of the run: only a test that posts the
        // screen recorder's notice itself uses it, so no other test receives that test's files.
        if (!usesSessionBus()) ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        const int base = freePortBase();
        ASSERT_NE(base, 0);
        ::setenv("PELLUX_PORT_BASE", std::to_string(base).c_str(), 1);
        registerProtocolArchivableClasses();
        folder_ =
            fs::path(home().path().toStdString()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_ / "movies");
        prompts_ = std::make_shared<platform::ui::ScriptedPrompts>();
        platform::ui::setPrompts(prompts_);
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(platform::Value(false), "checkForUpdateOnStartup");
        defaults.setObject(platform::Value(false), "useInProcServer");
        defaults.setObject(platform::Value(false), "beNice");
        defaults.setObject(platform::Value(std::int64_t{1}), "maximumConcurrentTasks");
        defaults.setObject(platform::Value(std::int64_t{1}), "creationDirectoryOption");
        defaults.setObject(platform::Value((folder_ / "tmp").string()), "temporaryFileLocation");
        fs::create_directories(folder_ / "tmp");
    }

    void TearDown() override {
        delegate_.reset();
        window_.reset();
        platform::ui::setPrompts(nullptr);
        auto& pool = PortAllocator::defaultAllocator();
        for (int port : pool.allocatedPorts())
            if (const auto info = pool.portInfoOnPort(port); info && info->processID() > 0)
                ::kill(info->processID(), SIGKILL);
    }

    virtual bool usesSessionBus() const { return false; }

    // The delegate with its main window shown, started up to the end of its sequence.
    void launch() {
        ModelClasses classes;
        bindApplicationModelClasses(classes);
        delegate_ = std::make_unique<DravelAppDelegate>(std::move(classes));
        delegate_->setApplication(&application_);
        window_ = std::make_unique<PolishedWindow>();
        window_->resize(1240, 780);
        delegate_->loadMainWindow(*window_);
        window_->setWindowTitle(QStringLiteral("Pellux"));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        delegate_->applicationDidFinishLaunching();
        ASSERT_TRUE(runUntil([this] { return delegate_->hasFinishedStartup(); }, 10));
        region().processing().setPresetProvider([this] { return preset_; });
    }

    RecordingsRegion& region() { return *delegate_->recordingsRegion(); }
    VideoRecordings& recordings() { return region().recordings(); }
    QTableView* table() { return recordings().table(); }
    platform::store::ManagedObjectContext& context() { return *delegate_->managedObjectContext(); }
    QAbstractButton* button(const char* name) {
        return delegate_->quillarController()->mainRecordingsAndButtons->findChild<QAbstractButton*>(
            QString::fromLatin1(name));
    }

    // The preset the presets browser would hand over: H.264 at 10 frames a second, no sound.
    void makePreset() {
        preset_ = queue_test::makeSmallPreset(context());
        context().save();
        region().processing().presetSelectionChanged();
    }

    // A generated movie in the test's "movies" folder.
    std::string movie(const std::string& name, int frames = 30, int width = 64, int height = 48) {
        fixtures::MovieSpec spec;
        spec.frames = frames;
        spec.width = width;
        spec.height = height;
        return fixtures::makeMovie((folder_ / "movies" / (name + ".mov")).string(), spec);
    }

    // Qt's events and the main run loop turn until `done` or `seconds` of real time.
    static bool runUntil(const std::function<bool()>& done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            platform::RunLoop::main().runOnce(0.01);
        }
        return true;
    }
    static void runFor(double seconds) {
        runUntil([] { return false; }, seconds);
    }

    // A drop of `urls` as a file manager sends it, on the list's viewport; answers whether it was accepted.
    bool drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QWidget* viewport = table()->viewport();
        const QPoint where(viewport->width() / 2, viewport->height() - 10);
        QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent dropped(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
        return dropped.isAccepted();
    }

    void clickRow(int row) {
        QTableView* view = table();
        QAbstractItemModel* model = view ? view->model() : nullptr;
        if (!model) return ADD_FAILURE() << "no recordings table";
        const QRect cell = view->visualRect(model->index(row, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }

    QImage screenshot(const QString& name) {
        QCoreApplication::processEvents();
        const QImage image = window_->grab().toImage();
        const QString dir = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        image.save(dir + "/" + name + ".png");
        return image;
    }

    std::size_t jobCount() { return context().allObjects(kCompressionJobEntity).size(); }

    fs::path folder_;
    std::shared_ptr<platform::ui::ScriptedPrompts> prompts_;
    FakeApplication application_;
    std::unique_ptr<PolishedWindow> window_;
    std::unique_ptr<DravelAppDelegate> delegate_;
    CompressionPreset::Ref preset_;
};

}  // namespace recordings_test
