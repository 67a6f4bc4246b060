// The crop overlay over a host that shows a frame, on a real window at device pixel ratios 1
// and 2: the crop drawn over the frame (pixels read back on both sides of each edge), a drag of
// a corner handle and of the whole rectangle by synthetic mouse events storing exactly the
// Cropping the geometry gives, each change announced and written to the preset, a press that
// does not move announcing nothing, the default crop becoming the video once its size is known
// (not when painting), the warning for a crop larger than the video and the red outline.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include "../../support/QtTestSupport.h"
#include "../PreviewTestSupport.h"
#include "Crop/CropGeometry.h"
#include "Crop/CropOverlay.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

namespace {

using platform::Rect;

constexpr QColor kFrameColour{160, 160, 160};

// A preview stand-in: black, with the frame's grey where the video is shown.
class FrameHost final : public QWidget {
public:
    void setVideoRect(QRect r) { video_ = r; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.fillRect(video_, kFrameColour);
    }

private:
    QRect video_;
};

void send(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class CropOverlayWindow : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        pellux_test::application(GetParam());
        model = std::make_unique<preview_test::ModelFixture>();
        host = std::make_unique<FrameHost>();
        host->resize(480, 300);
        overlay = CropOverlay::overlayOver(host.get());
        ASSERT_EQ(CropOverlay::overlayOver(host.get()), overlay);
        notices = platform::NotificationCenter::defaultCenter().addObserver(kCropOverlayModifed,
                                                                            [this](const platform::Notification& n) {
                                                                                ++noticeCount;
                                                                                lastNotice = n;
                                                                            });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(notices);
        host.reset();
        model.reset();
    }
    // The crop shown, the overlay started over a 1920 x 1080 video and faded in fully.
    void showCrop(const Rect& crop) {
        model->preset->setCropTo(crop);
        model->preset->setValueForKey(true, "crop");
        overlay->weveStarted();
        overlay->setVideoSize({1920, 1080});
        overlay->setPreset(model->preset);
        host->setVideoRect(overlay->displayedVideoRect());
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        for (int i = 0; i < 20; ++i) overlay->performFade();
        ASSERT_FLOAT_EQ(overlay->alpha(), 0.75f);
    }
    QImage shot() const { return host->grab().toImage(); }
    // Grey level at a point of the host (logical coordinates).
    int grey(const QImage& image, QPointF p) const {
        const double ratio = image.devicePixelRatio();
        return qGray(image.pixel(static_cast<int>(p.x() * ratio), static_cast<int>(p.y() * ratio)));
    }
    Rect storedCrop() const { return model->preset->currentCropping()->cropArea(); }

    std::unique_ptr<preview_test::ModelFixture> model;
    std::unique_ptr<FrameHost> host;
    CropOverlay* overlay = nullptr;
    platform::NotificationCenter::ObserverToken notices = 0;
    int noticeCount = 0;
    platform::Notification lastNotice;
};

TEST_P(CropOverlayWindow, DrawnOverTheFrame) {
    showCrop({192, 108, 960, 540});
    // The 16:9 video is letterboxed in the 480 x 300 host: 15 points above and below.
    EXPECT_EQ(overlay->geometry(), QRect(0, 15, 480, 270));
    EXPECT_EQ(overlay->croppingRectForView(), (Rect{48, 27, 240, 135}));
    const QImage image = shot();
    preview_test::saveScreenshot(image, QStringLiteral("crop-overlay-dpr%1").arg(GetParam()));
    // In host coordinates the crop spans x 48..288 and y 123..258.
    struct Probe {
        const char* name;
        QPointF outside, inside;
    };
    const Probe probes[] = {{"left", {40, 190}, {70, 190}},
                            {"right", {296, 190}, {270, 190}},
                            {"top", {150, 116}, {150, 140}},
                            {"bottom", {150, 266}, {150, 246}}};
    for (const Probe& p : probes) {
        EXPECT_LT(grey(image, p.outside), 70) << p.name;  // the frame under 75 % black
        EXPECT_GT(grey(image, p.inside), 140) << p.name;  // the frame itself
    }
    // The dashed outline is white over the frame along the left edge somewhere.
    const double ratio = image.devicePixelRatio();
    int whiteOnEdge = 0;
    for (int y = static_cast<int>(130 * ratio); y < static_cast<int>(250 * ratio); ++y) {
        int brightest = 0;
        for (int x = static_cast<int>(48 * ratio) - 1; x <= static_cast<int>(48 * ratio) + 1; ++x) {
            brightest = std::max(brightest, qGray(image.pixel(x, y)));
        }
        whiteOnEdge += brightest > 200;
    }
    EXPECT_GT(whiteOnEdge, static_cast<int>(40 * ratio));
}

TEST_P(CropOverlayWindow, DragsStoreTheCroppingTheGeometryGives) {
    showCrop({192, 108, 960, 540});
    const int before = noticeCount;
    const Rect frame{0, 0, 480, 270};
    // The lower-right handle: y-up {276, 27, 12, 12}, in widget coordinates y 231..243.
    const QPointF handle(282, 237);
    send(overlay, QEvent::MouseMove, handle, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(overlay->theCorner(), crop::kLowerRight);
    EXPECT_EQ(overlay->cursor().shape(), Qt::CrossCursor);
    send(overlay, QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton);
    send(overlay, QEvent::MouseMove, {310, 245}, Qt::NoButton, Qt::LeftButton);
    send(overlay, QEvent::MouseMove, {330, 250}, Qt::NoButton, Qt::LeftButton);
    send(overlay, QEvent::MouseButtonRelease, {330, 250}, Qt::LeftButton, Qt::NoButton);
    crop::DragInput corner;
    corner.frame = frame;
    corner.location = {330, 20};
    corner.rect = {48, 27, 240, 135};
    corner.corner = crop::kLowerRight;
    corner.mouseDown = true;
    corner.handleWidth = corner.handleHeight = 12;
    const Rect cornerView = *crop::draggedRect(corner);
    EXPECT_EQ(cornerView, (Rect{48, 20, 282, 142}));
    const Rect cornerVideo = crop::viewToVideo(frame, {0, 0, 1920, 1080}, cornerView);
    EXPECT_EQ(cornerVideo, (Rect{192, 80, 1128, 568}));
    EXPECT_EQ(overlay->cropping().cropArea(), cornerVideo);
    EXPECT_EQ(storedCrop(), cornerVideo);
    EXPECT_GT(noticeCount, before);
    EXPECT_EQ(lastNotice.userInfo.at("cropRectAsData"), model->preset->valueForKey("cropOptions"));
    auto poster = std::dynamic_pointer_cast<CropOverlayNotice>(lastNotice.object);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->cropRectAsData(), overlay->cropRectAsData());

    // The whole rectangle: grabbed inside, moved 30 right and 10 down (10 lower in the video).
    const QPointF inside(189, 179);
    send(overlay, QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(overlay->theCorner(), crop::kMove);
    EXPECT_EQ(overlay->cursor().shape(), Qt::OpenHandCursor);
    send(overlay, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    send(overlay, QEvent::MouseMove, inside + QPointF(15, 5), Qt::NoButton, Qt::LeftButton);
    send(overlay, QEvent::MouseMove, inside + QPointF(30, 10), Qt::NoButton, Qt::LeftButton);
    send(overlay, QEvent::MouseButtonRelease, inside + QPointF(30, 10), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(overlay->croppingRectForView(), (Rect{78, 10, 282, 142}));
    EXPECT_EQ(storedCrop(), (Rect{312, 40, 1128, 568}));
    // Far to the right: it stops where it ends at the frame's right edge.
    const QPointF again(219, 189);
    send(overlay, QEvent::MouseMove, again, Qt::NoButton, Qt::NoButton);
    send(overlay, QEvent::MouseButtonPress, again, Qt::LeftButton, Qt::LeftButton);
    send(overlay, QEvent::MouseMove, again + QPointF(500, 0), Qt::NoButton, Qt::LeftButton);
    send(overlay, QEvent::MouseButtonRelease, again + QPointF(500, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(overlay->croppingRectForView(), (Rect{198, 10, 282, 142}));
    EXPECT_EQ(storedCrop(), (Rect{792, 40, 1128, 568}));

    // A press and release in place changes and announces nothing.
    const int settled = noticeCount;
    send(overlay, QEvent::MouseButtonPress, {300, 150}, Qt::LeftButton, Qt::LeftButton);
    send(overlay, QEvent::MouseButtonRelease, {300, 150}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(noticeCount, settled);
    // A corner drag below three handles is ignored.
    const Rect kept = storedCrop();
    const QPointF upperRight(474, 124);  // y-up {468, 140, 12, 12}: widget y 118..130
    send(overlay, QEvent::MouseMove, upperRight, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(overlay->theCorner(), crop::kUpperRight);
    send(overlay, QEvent::MouseButtonPress, upperRight, Qt::LeftButton, Qt::LeftButton);
    send(overlay, QEvent::MouseMove, {220, 124}, Qt::NoButton, Qt::LeftButton);
    send(overlay, QEvent::MouseButtonRelease, {220, 124}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(storedCrop(), kept);
    preview_test::saveScreenshot(shot(), QStringLiteral("crop-overlay-dragged-dpr%1").arg(GetParam()));
}

TEST_P(CropOverlayWindow, DefaultCropBecomesTheVideoWhenItsSizeIsKnown) {
    // The preset's crop is the default area {0, 0, 5000, 5000}.
    ASSERT_EQ(storedCrop(), Cropping::defaultCropArea());
    model->preset->setValueForKey(true, "crop");
    overlay->weveStarted();
    overlay->setPreset(model->preset);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    // Drawing changes nothing while the video's size is unknown.
    (void)shot();
    EXPECT_EQ(storedCrop(), Cropping::defaultCropArea());
    EXPECT_EQ(noticeCount, 0);
    overlay->setVideoSize({1920, 1080});
    EXPECT_EQ(overlay->cropping().cropArea(), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(storedCrop(), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(noticeCount, 1);
    EXPECT_FALSE(overlay->showsLargerWarning());
    (void)shot();
    EXPECT_EQ(noticeCount, 1);
}

TEST_P(CropOverlayWindow, WarningAndOutline) {
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(true), "drawCropOutline");
    showCrop({0, 0, 2000, 1080});
    EXPECT_TRUE(overlay->showsLargerWarning());
    EXPECT_EQ(CropOverlay::cropAreaLargerText(), QStringLiteral("  The crop area is larger than the video  "));
    const QImage image = shot();
    preview_test::saveScreenshot(image, QStringLiteral("crop-overlay-warning-dpr%1").arg(GetParam()));
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(false), "drawCropOutline");
    // The warning's light box sits centred near the video's bottom; the outline is red.
    const double ratio = image.devicePixelRatio();
    const QColor outline = image.pixelColor(0, static_cast<int>(150 * ratio));
    EXPECT_GT(outline.red(), 200);
    EXPECT_LT(outline.green(), 60);
    int light = 0;
    for (int x = 200; x < 280; ++x) light += grey(image, {x + 0.5, 15 + 270 - 20 - 6.5}) > 190;
    EXPECT_GT(light, 10);
}

TEST_P(CropOverlayWindow, HiddenAndRefused) {
    // Without a window a rectangle is refused; with no video size the overlay sets no crop.
    NSCropView loose;
    EXPECT_FALSE(loose.setCroppingRectAndRedrawRectInPoints({1, 1, 50, 50}));
    EXPECT_FALSE(overlay->setCroppingRectAndRedrawRectInPixels({0, 0, 100, 100}));
    // Hiding fades out over 15 steps and the overlay then takes no clicks.
    showCrop({192, 108, 960, 540});
    EXPECT_TRUE(overlay->isVisible());
    overlay->setCropRectVisible(false);
    for (int i = 0; i < 15; ++i) overlay->performFade();
    EXPECT_NEAR(overlay->alpha(), 0, 1e-5);
    overlay->performFade();
    EXPECT_FALSE(overlay->isVisible());
    // Binding data that is not a Cropping is ignored.
    const Rect kept = overlay->cropping().cropArea();
    overlay->setCropRectAsData(platform::Value(
        platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(std::string("not a crop")))));
    EXPECT_EQ(overlay->cropping().cropArea(), kept);
}

INSTANTIATE_TEST_SUITE_P(Ratios, CropOverlayWindow, ::testing::Values(1.0, 2.0));

}  // namespace
