// The main window's preview area, as the application builds it, playing a movie on the real
// display link: the frame appears in the area above the transport strip.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "KVDCommonTigerUI/PolishedWindow.h"
#include "MainWindow/QuillarController.h"
#include "Movie/CommonGLView.h"
#include "Movie/MoviePreviewArea.h"
#include "MovieFixtures.h"
#include "QtTestSupport.h"
#include "foundation/runloop/MainThread.h"
#include "media/EditedMovie.h"
#include "media/Movie.h"
#include "ui/WindowBuilder.h"

namespace {

TEST(MainWindowPreview, TheMoviePlaysInThePreviewArea) {
    // Settings go to this folder, and the sound server's address names a path in it where nothing
    // listens. The variables are set before the application object exists, so that it starts with
    // them.
    QTemporaryDir home;
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);
    ::setenv("PULSE_SERVER", (home.path() + "/no-sound-server").toLocal8Bit().constData(), 1);
    pellux_test::application();
    platform::markMainThread();
    // Registered before loadWindow asks for "MainUI" by name. Loading fills in the owner's
    // quillarController, which the next steps need.
    registerMainUIBuilder();
    auto owner = std::make_shared<MainUIOwner>();
    auto loaded = platform::ui::loadWindow("MainUI", platform::Value(owner));
    ASSERT_TRUE(owner->quillarController);
    PolishedWindow window;
    window.resize(1000, 700);
    owner->quillarController->setupUsingFrame(window.contentView()->rect(), window.contentView());
    window.show();
    // The preview is drawn in a window that is really on screen, so the test goes on only once the
    // window system has exposed it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QWidget* previewRegion = owner->quillarController->mainVideoPreview;
    ASSERT_NE(previewRegion, nullptr);
    auto* area = previewRegion->findChild<MoviePreviewArea*>(QStringLiteral("previewScreen"));
    ASSERT_NE(area, nullptr);
    fixtures::TemporaryFolder folder;
    fixtures::MovieSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.frames = 50;
    const std::string path = fixtures::makeMovie(folder.file("playing.mov"), spec);
    auto movie = platform::media::EditedMovie::fromMovie(platform::media::Movie::open(path));
    area->controller().setMovie(movie, platform::Time{0, movie->timeScale(), 0});
    area->controller().playOrPause();
    // This wait runs the event loop, which a plain sleep would not, so playback can advance. The
    // movie must outlast it, as it is expected to be still playing afterwards.
    QTest::qWait(700);
    EXPECT_TRUE(area->controller().isPlaying());
    EXPECT_GT(area->controller().currentTime().value, 0);

    const QImage shot = previewRegion->grab().toImage();
    const QString screenshots = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
    QDir().mkpath(screenshots);
    shot.save(screenshots + "/main-window-preview.png");
    window.grab().toImage().save(screenshots + "/main-window-playing.png");
    // The frame shows in the middle of the movie view: the fixture's blue lower half.
    const QRectF drawn = area->movieView()->imageRect();
    ASSERT_GT(drawn.width(), 100);
    // A quarter of the height below the centre is the middle of the lower half. With a picture 180
    // high, that is 90 + 45 = 135, well clear of the edge between the colours.
    const QPoint lower =
        area->movieView()->mapTo(previewRegion, drawn.center().toPoint() + QPoint(0, int(drawn.height() / 4)));
    // The grabbed image is in device pixels while the point is in widget coordinates. At a ratio
    // of 2, (100, 135) is read at (200, 270).
    const QColor c = shot.pixelColor(lower * shot.devicePixelRatio());
    EXPECT_NEAR(c.red(), fixtures::kBottomColour.r, 12);
    EXPECT_NEAR(c.green(), fixtures::kBottomColour.g, 12);
    EXPECT_NEAR(c.blue(), fixtures::kBottomColour.b, 12);
    // Playback ends while the movie, its folder and the window still exist.
    area->controller().stop();
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
