#pragma once
// The crop overlay: a transparent child widget over the preview that covers exactly the part of
// its host where the video is shown, and edits the selected preset's crop there. The crop is a
// `Cropping` in video pixels (origin at the video's lower left), bound to the preset's
// "cropOptions" (the crop) and "crop" (whether it shows); every change of the crop is written to
// the preset and announced with kCropOverlayModifed. It also draws the crop's origin and size, a
// warning when the crop reaches outside the video and, with the user default
// "drawCropOutline", its own bounds in red.
//
// A preset whose crop is still the default area {0, 0, 5000, 5000} gets the whole video as its
// crop as soon as both the crop and the video size are known; that replacement is written and
// announced like any other change, so the overlay and the preset agree.
//
// The overlay is inert until `weveStarted` (launching has finished) and while the video size is
// unknown, retrying its placement every 0.2 s.
//
// Threads: the main thread only (widgets, bindings, timers).

#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Crop/NSCropView.h"
#include "DravelServer/Job/Cropping.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Value.h"

class CompressionPreset;
class CropOverlay;

// Posted after every change of the overlay's crop; object: a CropOverlayNotice, userInfo:
// {"cropRectAsData": the keyed archive of the Cropping}.
inline constexpr const char* kCropOverlayModifed = "kCropOverlayModifed";

// The poster of kCropOverlayModifed, standing for its overlay in the notice.
class CropOverlayNotice final : public platform::Object {
public:
    explicit CropOverlayNotice(CropOverlay* overlay) : overlay_(overlay) {}
    std::string className() const override { return "CropOverlay"; }
    // The overlay's current crop archive, or none once the overlay is gone.
    platform::Value cropRectAsData() const;

private:
    friend class CropOverlay;
    CropOverlay* overlay_;  // cleared by the overlay's destructor
};

class CropOverlay : public NSCropView {
public:
    static constexpr float kFadeStep = 0.05f;
    static constexpr int kFadeIntervalMilliseconds = 50;
    static constexpr int kRetryMilliseconds = 200;
    static constexpr int kHandleSize = 12;

    // Over `host` (its parent): it follows the host's size from then on.
    explicit CropOverlay(QWidget* host);
    // The overlay over `host`, made on first use (object name "cropOverlay", owned by the host).
    static CropOverlay* overlayOver(QWidget* host);
    ~CropOverlay() override;

    // Launching has finished: the overlay may place itself.
    void weveStarted();
    bool isAwake() const { return awake_; }
    bool readyToRock() const;

    // The size of the selected video as the selected preset will see it; zero when unknown.
    void setVideoSize(const platform::Size& size);
    platform::Size videoSize() const { return videoSize_; }
    // Where the host shows the video, in the host's coordinates; without a provider the video is
    // fitted and centred in the host's rectangle.
    void setDisplayedVideoRectProvider(std::function<QRect()> provider) { videoRectProvider_ = std::move(provider); }
    QRect displayedVideoRect() const;
    // Places the overlay over the video (retrying every 0.2 s until it is ready).
    void resizeCropOverlay();

    // The preset the crop belongs to (none: no crop is shown).
    void setPreset(const std::shared_ptr<CompressionPreset>& preset);
    const std::shared_ptr<CompressionPreset>& preset() const { return preset_; }

    platform::Value cropRectAsData() const;
    void setCropRectAsData(const platform::Value& archive);
    bool isCropRectVisible() const { return visible_; }
    void setCropRectVisible(bool visible);
    // Hides the crop while jobs are queued, and shows it again afterwards when it was shown.
    void lowerWindowLevel();
    void restoreWindowLevel();

    const Cropping& cropping() const { return cropping_; }
    platform::Rect getVideoSize() const;
    // The crop in video pixels; false when the video size is unknown or nothing changed.
    bool setCroppingRectAndRedrawRectInPixels(const platform::Rect& rect) override;
    platform::Rect croppingRectForView() const override;
    void setCroppingRectFromMouseDrag(const platform::Rect& rect) override;

    float alpha() const override { return alphaValue_; }
    int cropLineWidth() const override { return 1; }
    bool aliasOnRect() const override { return false; }
    // One fade step (the fade timer's work; public so that a test can step it).
    void performFade();
    bool fadeRunning() const { return fadeTimer_.isActive(); }
    // The warning shown while the crop reaches outside the video.
    static QString cropAreaLargerText();
    bool showsLargerWarning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Applies the preset's crop once the video size is known (the default area becomes the video).
    void applyPendingCrop();
    void announceCropChange();

    QWidget* host_ = nullptr;  // the parent, which outlives the overlay
    Cropping cropping_;
    std::optional<platform::Rect> pendingCropArea_;
    platform::Size videoSize_;
    std::function<QRect()> videoRectProvider_;
    std::shared_ptr<CompressionPreset> preset_;
    std::vector<platform::KeyValueObservable::ObserverToken> presetObservers_;
    std::shared_ptr<CropOverlayNotice> notice_;
    bool visible_ = false;
    bool wasVisible_ = false;
    bool awake_ = false;
    bool applyingFromPreset_ = false;
    float alphaValue_ = 0;
    QTimer fadeTimer_;
    QTimer retryTimer_;
};
