/*
 * Finds the movie view inside the main window's preview area and lays the crop overlay over it
 * when the start-up hook fires. The hook's handler asks for the controller, gets the overlay,
 * gives it a function that computes the picture's current rectangle, and only then starts it.
 */
#include "Preview/CropOverlayHooks.h"

#include "Crop/CropOverlay.h"
#include "Delegate/StartupHooks.h"
#include "KVDCommonTiger/Logging.h"
#include "MainWindow/QuillarController.h"
#include "Movie/MoviePreviewArea.h"

QWidget* cropOverlayHost(const QuillarController& controller) {
    if (!controller.mainVideoPreview) return nullptr;
    return controller.mainVideoPreview->findChild<QWidget*>(QStringLiteral("previewScreen"));
}

CropOverlay* cropOverlayFor(const QuillarController* controller) {
    if (!controller) return nullptr;
    return CropOverlay::overlayOver(cropOverlayHost(*controller));
}

namespace {

constexpr const char* kClassName = "VideoRecordings";

// The overlay lies over the movie's picture, not the whole view (the letterbox bars stay free).
// Weak: while the window goes, the view may be gone before the overlay.
void followThePicture(CropOverlay& overlay) {
    // Without a MoviePreviewArea as parent no provider is set, and the overlay keeps its own idea
    // of the rectangle.
    auto* area = qobject_cast<MoviePreviewArea*>(overlay.parentWidget());
    if (!area) return;
    QPointer<CommonGLViewWithTexture> view(area->movieView());
    QPointer<CropOverlay> weakOverlay(&overlay);
    overlay.setDisplayedVideoRectProvider([view, weakOverlay]() -> QRect {
        CommonGLViewWithTexture* shown = view.data();
        CropOverlay* over = weakOverlay.data();
        QWidget* host = over ? over->parentWidget() : nullptr;
        if (!shown || !host) return {};
        // Rounds outward to whole pixels: a left edge of 10.4 and a width of 99.2 give 10 to 110,
        // so 100 wide.
        const QRect image = shown->imageRect().toAlignedRect();
        return QRect(shown->mapTo(host, image.topLeft()), image.size());
    });
}

}  // namespace

void connectCropOverlayHooks(StartupHooks& hooks, std::function<QuillarController*()> controller) {
    // The controller is looked up when the hook fires, not when it is connected, so it may be
    // created in between.
    hooks.startCropOverlay.connect([controller = std::move(controller)] {
        CropOverlay* overlay = cropOverlayFor(controller ? controller() : nullptr);
        if (!overlay) {
            logLine(kClassName, "No preview to put the crop overlay on");
            return;
        }
        logMessage(kClassName, kLoggingDebug, "App started - taking on the size and position of %@",
                   overlay->parentWidget()->objectName().toStdString());
        followThePicture(*overlay);
        overlay->weveStarted();
    });
}
