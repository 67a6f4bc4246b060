// The main window's preview area holds the strip of controls under the movie view, and the
// delegate's crop-overlay hook, run when launching finishes, puts the overlay over the movie view
// and wakes it.

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

#include "../../support/QtTestSupport.h"
#include "Controls/PreviewControls.h"
#include "Controls/ScrubberSlider.h"
#include "Crop/CropOverlay.h"
#include "Delegate/DravelAppDelegate.h"
#include "KVDCommonTigerUI/PolishedWindow.h"
#include "MainWindow/QuillarController.h"
#include "Preview/CropOverlayHooks.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/Clock.h"
#include "ui/ScriptedPrompts.h"

namespace {

// A function's static is made on first call, so it is ready for the initializer below whatever the
// order of other globals. The folder is removed when the program ends.
QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}
// The value is unused; its initializer is what matters, setting the variables before the test body
// runs. The last argument 1 replaces values already in the environment, keeping code that follows
// them out of the real home.
const bool kEnvironment = [] {
    ::setenv("HOME", home().path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home().path() + "/config").toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", (home().path() + "/data").toLocal8Bit().constData(), 1);
    return true;
}();

TEST(PreviewArea, TheStripSitsUnderTheMovieViewAndTheOverlayWakesAtLaunch) {
    pellux_test::application();
    auto clock = std::make_shared<platform::ManualClock>(100.0);
    platform::RunLoop::main().setClock(clock);
    platform::ui::setPrompts(std::make_shared<platform::ui::ScriptedPrompts>());
    // Written before the delegate exists, so the setting is in place when launching finishes.
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(false), "checkForUpdateOnStartup");
    {
        // The inner block ends the delegate and window before the prompts and clock they ran with
        // are replaced.
        auto delegate = std::make_unique<DravelAppDelegate>(ModelClasses{});
        PolishedWindow window;
        window.resize(1000, 700);
        delegate->loadMainWindow(window);
        QuillarController* controller = delegate->quillarController();
        ASSERT_NE(controller, nullptr);
        QWidget* preview = controller->mainVideoPreview;
        ASSERT_NE(preview, nullptr);
        auto* strip = dynamic_cast<PreviewControls*>(preview->findChild<QWidget*>(QStringLiteral("previewControls")));
        ASSERT_NE(strip, nullptr);
        // findChild searches at every depth, so the direct parent is checked separately.
        EXPECT_EQ(strip->parentWidget(), preview);
        // Nothing to scrub before a recording is shown.
        EXPECT_FALSE(strip->scrubber()->isEnabled());
        // Fetched before launching finishes, so the overlay can be looked for under this same
        // widget afterwards.
        QWidget* screen = cropOverlayHost(*controller);
        ASSERT_NE(screen, nullptr);
        // Searching the whole preview area shows that neither loading the window nor asking for
        // the host has made an overlay there.
        EXPECT_EQ(preview->findChild<QWidget*>(QStringLiteral("cropOverlay")), nullptr);

        delegate->applicationDidFinishLaunching();
        // The cast gives null for a missing child and for one of another type, so the assertion
        // below covers both.
        auto* overlay = dynamic_cast<CropOverlay*>(screen->findChild<QWidget*>(QStringLiteral("cropOverlay")));
        ASSERT_NE(overlay, nullptr);
        EXPECT_TRUE(overlay->isAwake());
        EXPECT_EQ(cropOverlayFor(controller), overlay);  // made once
        EXPECT_FALSE(overlay->isVisible());              // no preset with a crop yet
        window.show();
        // Lets pending layout and paint events run before the window is grabbed. The picture is
        // for viewing; nothing is compared with it.
        QApplication::processEvents();
        const QString folder = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        window.grab().toImage().save(folder + "/main-window-preview.png");
        // Ends the delegate while the window is still alive; left to the end of the block, the
        // window, declared later, would go first.
        delegate.reset();
    }
    platform::ui::setPrompts(nullptr);
    platform::RunLoop::main().setClock(platform::Clock::system());
}

}  // namespace
