#include "Preview/CropOverlayHooks.h"

#include "Crop/CropOverlay.h"
#include "Delegate/StartupHooks.h"
#include "KVDCommonTiger/Logging.h"
#include "MainWindow/QuillarController.h"

namespace {
constexpr const char* kClassName = "VideoRecordings";
}

QWidget* cropOverlayHost(const QuillarController& controller) {
    if (!controller.mainVideoPreview) return nullptr;
    return controller.mainVideoPreview->findChild<QWidget*>(QStringLiteral("previewScreen"));
}

CropOverlay* cropOverlayFor(const QuillarController* controller) {
    if (!controller) return nullptr;
    return CropOverlay::overlayOver(cropOverlayHost(*controller));
}

void connectCropOverlayHooks(StartupHooks& hooks, std::function<QuillarController*()> controller) {
    hooks.startCropOverlay.connect([controller = std::move(controller)] {
        CropOverlay* overlay = cropOverlayFor(controller ? controller() : nullptr);
        if (!overlay) {
            logLine(kClassName, "No preview to put the crop overlay on");
            return;
        }
        logMessage(kClassName, kLoggingDebug, "App started - taking on the size and position of %@",
                   overlay->parentWidget()->objectName().toStdString());
        overlay->weveStarted();
    });
}
