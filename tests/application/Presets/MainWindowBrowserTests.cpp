// The presets browser in the real main window: the delegate's start-up makes the factory
// presets on a new store, selects "H264" and opens "Built-in"; the window is kept as a
// screenshot, and the selected row is found by its highlight in the browser's pixels.

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include "../../support/QtTestSupport.h"
#include "Controls/PresetSummary.h"
#include "Controls/PreviewControls.h"
#include "Crop/CropOverlay.h"
#include "Delegate/DravelAppDelegate.h"
#include "Delegate/ModelClassBindings.h"
#include "Effects/EffectsController.h"
#include "KVDCommonTigerUI/PolishedWindow.h"
#include "MainWindow/QuillarController.h"
#include "PresetEditor/CompressionPresetsController.h"
#include "Presets/PresetsBrowser.h"
#include "Preview/CropOverlayHooks.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/Clock.h"
#include "ui/ScriptedPrompts.h"

namespace {

// The folder is made on the first call, which comes from the initialiser of kEnvironment below,
// and removed at process exit. Tests that run in one process share it, so files one of them leaves
// there are still present for the next.
QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}
// The constant exists only so that its initialiser runs before any test body. Code that looks up
// the home or XDG folders later then lands in the temporary folder; the last argument 1 makes
// setenv replace values already set.
const bool kEnvironment = [] {
    ::setenv("HOME", home().path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home().path() + "/config").toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", (home().path() + "/data").toLocal8Bit().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home().path() + "/run").toLocal8Bit().constData(), 1);
    // XDG_RUNTIME_DIR has to name an existing folder that only its owner can enter, so this one is
    // created and restricted here.
    QDir(home().path()).mkpath("run");
    QFile::setPermissions(home().path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}();

class NoApplication final : public ApplicationActions {
public:
    // A quit request that arrives here does nothing, so the test process carries on.
    void terminate(int) override {}
    void showAboutBox() override {}
};

// The delegate started on a manual clock up to the end of its start-up sequence.
struct StartedApplication {
    StartedApplication() {
        // The clock and the scripted prompts are process-wide, and both go in before the delegate
        // is built so that its whole start-up runs under them. The destructor puts them back.
        platform::RunLoop::main().setClock(clock);
        platform::ui::setPrompts(std::make_shared<platform::ui::ScriptedPrompts>());
        platform::UserDefaults::standardUserDefaults().setObject(platform::Value(false), "checkForUpdateOnStartup");
        bindApplicationModelClasses(classes);
        delegate = std::make_unique<DravelAppDelegate>(classes);
        delegate->setApplication(&application);
        // The queue's steps are not part of these tests.
        auto& hooks = delegate->hooks();
        window.resize(1240, 780);
        delegate->loadMainWindow(window);
        for (auto* hook : {&hooks.refreshProxyCache, &hooks.replayJournals, &hooks.startAcceptingRequests,
                           &hooks.informServersOfFeedbackURL})
            hook->connect([] {});
        window.show();
        delegate->applicationDidFinishLaunching();
        // The clock stops at 100.25, 101.25 and 101.5 instead of jumping to the end, so that work
        // scheduled during one step can fall due in a later one: a one-second delay begun at
        // 100.25 is due at 101.25. At each stop the run loop is drained before Qt's own events are
        // handled.
        for (double t : {0.25, 1.25, 1.5}) {
            clock->setNow(100.0 + t);
            while (platform::RunLoop::main().runOnce(0)) {
            }
            QCoreApplication::processEvents();
        }
    }
    ~StartedApplication() {
        delegate->applicationShouldTerminate();
        // Members are destroyed in reverse order, which would take the window away before the
        // delegate that loaded it. The explicit reset ends the delegate while the window,
        // application and classes still exist.
        delegate.reset();
        platform::ui::setPrompts(nullptr);
        platform::RunLoop::main().setClock(platform::Clock::system());
    }
    // Before every widget.
    bool hasApplication = (pellux_test::application(), true);
    // The start value 100.0 is the base that the constructor's time steps are added to.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100.0);
    ModelClasses classes;
    NoApplication application;
    std::unique_ptr<DravelAppDelegate> delegate;
    PolishedWindow window;
};

TEST(MainWindowBrowserTest, TheFirstStartShowsBuiltInOpenWithH264Selected) {
    StartedApplication started;
    auto& window = started.window;
    auto* controller = started.delegate->quillarController();
    ASSERT_TRUE(controller && controller->presetsBrowser);
    auto& ds = controller->presetsBrowser->datasource;
    const auto factory = ds.factoryDefaultsFolder();
    ASSERT_TRUE(factory);
    // A lower bound, because presets for export components come on top of the twelve fixed rows
    // and their number can vary.
    EXPECT_GE(factory->compressionPresets().size(), 12u);
    EXPECT_TRUE(ds.isExpanded(*factory));
    ASSERT_TRUE(ds.firstSelectedPreset());
    EXPECT_EQ(ds.firstSelectedPreset()->name(), "H264");
    // The Edit menu carries the browser's commands.
    auto* edit = controller->dravelMenus->findChild<QMenu*>(QStringLiteral("editMenu"));
    ASSERT_TRUE(edit);
    QStringList titles;
    for (QAction* action : edit->actions()) titles << action->text();
    EXPECT_TRUE(titles.contains("Copy") && titles.contains("Paste") && titles.contains("Reset Factory Presets\u2026"));

    QCoreApplication::processEvents();
    // The fixed 32-bit format drops alpha, so the pixel read below is a plain opaque colour.
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(PELLUX_BINARY_DIR "/screenshots"));
    ASSERT_TRUE(shot.save(QStringLiteral(PELLUX_BINARY_DIR "/screenshots/presets-browser.png")));
    // The selected row: highlight pixels across its width inside the browser.
    KVDOutlineView* outline = controller->presetsBrowser->outlineView;
    const auto indexes = outline->selectionModel()->selectedRows();
    ASSERT_EQ(indexes.size(), 1);
    const QRect row = outline->visualRect(indexes.front());
    // visualRect answers in viewport coordinates, while the image covers the whole window, so the
    // corner is mapped before it is used. Widget units match image pixels at a device pixel ratio
    // of 1.
    const QPoint topLeft = outline->viewport()->mapTo(&window, row.topLeft());
    const QColor highlight = outline->palette().color(QPalette::Active, QPalette::Highlight);
    // One pixel is sampled, 8 from the right end at half height, away from a name drawn at the
    // left. A row 200 wide and 24 high at (10, 50) gives (202, 62).
    const QRgb mid = shot.pixel(topLeft.x() + row.width() - 8, topLeft.y() + row.height() / 2);
    // The three channel differences are added up: 15, 20 and 20 make 55 and pass, while 20 each
    // make 60 and fail.
    EXPECT_LT(std::abs(qRed(mid) - highlight.red()) + std::abs(qGreen(mid) - highlight.green()) +
                  std::abs(qBlue(mid) - highlight.blue()),
              60)
        << "selected row pixel " << qRed(mid) << "," << qGreen(mid) << "," << qBlue(mid);
}

TEST(MainWindowBrowserTest, TheSelectedPresetsReachTheEditorTheEffectsListTheSummaryAndTheCropOverlay) {
    StartedApplication started;
    auto* controller = started.delegate->quillarController();
    ASSERT_TRUE(controller && controller->presetsBrowser && controller->presetEditor);
    ASSERT_TRUE(controller->effectsController && controller->previewControls);
    auto& ds = controller->presetsBrowser->datasource;
    const auto presets = ds.sortedCompressionPresets(*ds.factoryDefaultsFolder());
    ASSERT_GE(presets.size(), 2u);
    // The list must not be empty, since front() is read. The editor and the overlay are compared
    // with the first preset, the effects list with the entire list in order. A failed ASSERT
    // inside leaves only the lambda, and the test goes on.
    const auto expectSelected = [&](const std::vector<CompressionPreset::Ref>& chosen) {
        EXPECT_EQ(controller->presetEditor->firstSelectedPreset(), chosen.front());
        EXPECT_EQ(controller->effectsController->selectedPresets(), chosen);
        CropOverlay* overlay = cropOverlayFor(controller);
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->preset(), chosen.front());
    };
    // The start-up selection ("H264") has already gone round.
    ASSERT_TRUE(ds.firstSelectedPreset());
    expectSelected({ds.firstSelectedPreset()});
    ds.selectObjects({presets[1], presets[0]});
    QCoreApplication::processEvents();
    // The expected order is read back from the data source, because the presets were passed as
    // second, then first, and the selection need not keep that order.
    const auto selected = ds.selectedCompressionPresets();
    ASSERT_EQ(selected.size(), 2u);
    expectSelected(selected);
    // Two presets: the summary alternates between them.
    EXPECT_TRUE(controller->previewControls->summary()->timerRunning());
    ds.selectObjects({presets[0]});
    QCoreApplication::processEvents();
    expectSelected({presets[0]});
    // Going from two presets back to one has to stop the timer that the previous selection
    // started.
    EXPECT_FALSE(controller->previewControls->summary()->timerRunning());
}

}  // namespace
