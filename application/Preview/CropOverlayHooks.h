#pragma once
// The start-up hook that wakes the crop overlay over the preview once launching has finished.
//
// Threads: the main thread only.

#include <functional>

class QWidget;
class QuillarController;
struct StartupHooks;
class CropOverlay;

// The preview's movie view, over which the crop overlay lies ("previewScreen" inside the main
// window's preview area), or null.
QWidget* cropOverlayHost(const QuillarController& controller);
// The overlay over the preview's movie view, made on first use; null before the main interface.
CropOverlay* cropOverlayFor(const QuillarController* controller);
// Connects `startCropOverlay`: the overlay is made over the movie view and starts placing itself.
void connectCropOverlayHooks(StartupHooks& hooks, std::function<QuillarController*()> controller);
