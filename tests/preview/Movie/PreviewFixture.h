/*
 * Builds a preview window of 400 x 300 whose clock moves only when a test ticks it, so a test can
 * name the exact time and pixel it expects. SetUp makes the window and keeps hold of the display
 * link the controller is given. showAt ticks that link for a new frame, then settle waits for
 * rendering and reads the pixels, which near compares with a colour. After a change that needs no
 * new tick, such as another effect stack, a test calls settle alone.
 */
#pragma once
// A movie preview in a real window, driven by a manual display link: a tick, then waiting for
// the decoder and the render thread, then the view's framebuffer read back.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "Movie/CommonGLView.h"
#include "Movie/FrameProducerWithContext.h"
#include "Movie/MoviePreviewArea.h"
#include "MovieFixtures.h"
#include "QtTestSupport.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/MainThread.h"
#include "media/EditedMovie.h"
#include "media/Movie.h"
#include "ui/DisplayLink.h"

namespace preview_test {

struct Rgb {
    int r, g, b;
};

inline Rgb rgbAt(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return {c.red(), c.green(), c.blue()};
}

// The tolerance applies to each channel separately and includes its bound: with 8, a red of 200
// accepts 192 to 208.
inline ::testing::AssertionResult near(const QImage& image, int x, int y, Rgb want, int tolerance = 8) {
    const Rgb got = rgbAt(image, x, y);
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << got.r << ", " << got.g << ", "
                                         << got.b << "), not (" << want.r << ", " << want.g << ", " << want.b << ")";
}

class PreviewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        platform::markMainThread();
        defaults_ = std::make_unique<platform::UserDefaults>(folder_.file("defaults.plist"));
        MoviePreviewController::Dependencies deps;
        deps.makeDisplayLink = [this] {
            auto link = std::make_unique<platform::ui::ManualDisplayLink>();
            // The link is given away as a unique_ptr; link_ only borrows it and must not be used
            // once its owner is gone.
            link_ = link.get();
            return link;
        };
        deps.useDefaultSound = false;
        deps.defaults = defaults_.get();
        deps.noMovieMoviePath = placeholderPath_;
        deps.renderThreads = 2;
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        // Without margins the view takes the whole 400 x 300, which the tests' pixel coordinates
        // rely on.
        layout->setContentsMargins(0, 0, 0, 0);
        area_ = new MoviePreviewArea(window_.get(), std::move(deps));
        layout->addWidget(area_);
        window_->resize(400, 300);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The window goes while defaults_, to which the controller was given a raw pointer, still
    // exists.
    void TearDown() override { window_.reset(); }

    MoviePreviewController& controller() { return area_->controller(); }
    CommonGLViewWithTexture* view() { return area_->movieView(); }

    std::shared_ptr<platform::media::EditedMovie> openMovie(const std::string& name, fixtures::MovieSpec spec) {
        const std::string path = fixtures::makeMovie(folder_.file(name), spec);
        return platform::media::EditedMovie::fromMovie(platform::media::Movie::open(path));
    }

    // One display-link tick that waits for its frame and its texture, then the view's pixels.
    QImage showAt(double now) {
        if (link_ && controller().player()) {
            // The first tick asks for the frame at this time, the wait lets the decoder finish,
            // and the second tick at the same time picks up the result.
            link_->tick(now);
            controller().player()->waitForCurrentFrame();
            link_->tick(now);
        }
        return settle();
    }
    QImage settle() {
        controller().frameProducer().waitUntilIdle();
        // Handling events can queue further ones, so the queue is run twice before the pixels are
        // read.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return view()->grabFramebuffer();
    }

    fixtures::TemporaryFolder folder_;
    std::string placeholderPath_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<QWidget> window_;
    MoviePreviewArea* area_ = nullptr;
    platform::ui::ManualDisplayLink* link_ = nullptr;
};

}  // namespace preview_test
