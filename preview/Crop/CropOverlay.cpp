/*
 * Keeps one crop in video pixels and shows it, scaled, over the displayed video. Archives from the
 * preset pass through setCropRectAsData and applyPendingCrop, drags through
 * setCroppingRectFromMouseDrag; both routes end in setCroppingRectAndRedrawRectInPixels, which
 * stores the crop, redraws, writes to the preset and posts the notification. A crop from the
 * preset waits in pendingCropArea_ until the video size is known. Placement and fading both need
 * weveStarted and a known size. visible_ is the wanted state, and alphaValue_ moves towards it
 * under the fade timer.
 */
#include "Crop/CropOverlay.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "CompressionPreset.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

namespace {

constexpr const char* kClassName = "CropOverlay";
constexpr float kEditorOpacity = 0.75f;

bool isKnown(const platform::Size& size) {
    return size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height);
}

platform::Rect floored(const platform::Rect& r) {
    return {std::floor(r.origin.x), std::floor(r.origin.y), std::floor(r.size.width), std::floor(r.size.height)};
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return colour;
}

}  // namespace

platform::Value CropOverlayNotice::cropRectAsData() const {
    return overlay_ ? overlay_->cropRectAsData() : platform::Value();
}

// The crop is reset before setCroppingEnabled, because that call already works out the active
// areas from croppingRectForView. The widget starts hidden and stays so until
// setCropRectVisible(true).
CropOverlay::CropOverlay(QWidget* host)
    : NSCropView(host), host_(host), notice_(std::make_shared<CropOverlayNotice>(this)) {
    setObjectName(QStringLiteral("cropOverlay"));
    cropping_.reset();
    setCroppingEnabled(true);
    setDrawInsideRect(true);
    setHandleWidth(kHandleSize);
    setHandleHeight(kHandleSize);
    fadeTimer_.setInterval(kFadeIntervalMilliseconds);
    QObject::connect(&fadeTimer_, &QTimer::timeout, this, [this] { performFade(); });
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, this, [this] { resizeCropOverlay(); });
    if (host) host->installEventFilter(this);
    hide();
}

// Receivers may still hold the notice, so its pointer is cleared first. setPreset(nullptr) removes
// the observers, whose lambdas capture this, but it also starts the fade timer through
// setCropRectVisible(false), so the timers are stopped after it.
CropOverlay::~CropOverlay() {
    notice_->overlay_ = nullptr;
    setPreset(nullptr);
    fadeTimer_.stop();
    retryTimer_.stop();
}

CropOverlay* CropOverlay::overlayOver(QWidget* host) {
    if (!host) return nullptr;
    // The class has no meta-object of its own: found by name, then checked by its C++ type.
    for (QWidget* child : host->findChildren<QWidget*>(QStringLiteral("cropOverlay"), Qt::FindDirectChildrenOnly)) {
        if (auto* existing = dynamic_cast<CropOverlay*>(child)) return existing;
    }
    return new CropOverlay(host);  // owned by the host
}

void CropOverlay::weveStarted() {
    awake_ = true;
    resizeCropOverlay();
}

bool CropOverlay::readyToRock() const {
    return awake_ && isKnown(videoSize_);
}

// Anything that isn't a positive, finite size is stored as zero. The overlay is placed before the
// crop is applied, since the redraw converts the crop with the widget's new width and height.
void CropOverlay::setVideoSize(const platform::Size& size) {
    if (size == videoSize_) return;
    videoSize_ = isKnown(size) ? size : platform::Size{};
    resizeCropOverlay();
    applyPendingCrop();
}

platform::Rect CropOverlay::getVideoSize() const {
    if (!isKnown(videoSize_)) return {};
    return {0, 0, videoSize_.width, videoSize_.height};
}

QRect CropOverlay::displayedVideoRect() const {
    if (videoRectProvider_) return videoRectProvider_();
    if (!host_) return {};
    const QRect bounds = host_->rect();
    // The host's rectangle with the origin at its lower left; a centred fit is symmetric, so
    // only y needs turning over.
    const platform::Rect fitted = crop::maxBoundsGivenVideoSize(
        {0, 0, static_cast<float>(bounds.width()), static_cast<float>(bounds.height())}, videoSize_);
    if (fitted.isEmpty()) return {};
    // For a host of 800 by 600 and a video of 1920 by 1080 the fit is 800 by 450 at y 75, and
    // turning it over gives 600 - 75 - 450 = 75 again.
    const QRectF inHost(fitted.origin.x, bounds.height() - fitted.origin.y - fitted.size.height, fitted.size.width,
                        fitted.size.height);
    return inHost.toAlignedRect().intersected(bounds);
}

// Before weveStarted this returns without arming the retry timer, as weveStarted calls it again.
// With an unknown size the single-shot timer calls back here and is armed anew, which makes a poll
// every 200 ms.
void CropOverlay::resizeCropOverlay() {
    if (!awake_) {
        logMessage(kClassName, kLoggingDebug, "Not resizing overlay because it's not yet time");
        return;
    }
    if (!isKnown(videoSize_)) {
        if (!retryTimer_.isActive()) retryTimer_.start(kRetryMilliseconds);
        return;
    }
    const QRect target = displayedVideoRect();
    if (target.isEmpty()) return;
    if (geometry() != target) setGeometry(target);
    raise();
    // The active areas are cached in view coordinates and go stale when the size changes; the crop
    // itself is in video pixels and needs no change.
    resetTrackingRects();
    update();
}

// Qt has already given the host its new size when it sends the resize event, so host_->rect() is
// current here.
bool CropOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) resizeCropOverlay();
    return NSCropView::eventFilter(watched, event);
}

// --- Crop and its binding ------------------------------------------------------------------------

void CropOverlay::setPreset(const std::shared_ptr<CompressionPreset>& preset) {
    if (preset_) {
        // The tokens belong to the old preset, so they are removed before preset_ is replaced.
        for (const auto token : presetObservers_) preset_->removeObserver(token);
    }
    presetObservers_.clear();
    preset_ = preset;
    if (!preset_) {
        setCropRectVisible(false);
        return;
    }
    // While announceCropChange writes to the preset the flag is set, and this observer ignores the
    // echo of the overlay's own crop.
    presetObservers_.push_back(preset_->addObserver("cropOptions", [this](const platform::KeyValueChange& change) {
        if (!applyingFromPreset_) setCropRectAsData(change.newValue);
    }));
    presetObservers_.push_back(preset_->addObserver(
        "crop", [this](const platform::KeyValueChange& change) { setCropRectVisible(change.newValue.boolValue()); }));
    setCropRectAsData(preset_->valueForKey("cropOptions"));
    setCropRectVisible(preset_->valueForKey("crop").boolValue());
}

platform::Value CropOverlay::cropRectAsData() const {
    auto copy = std::make_shared<Cropping>(cropping_);
    return platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(copy)));
}

// A value that isn't data, a damaged archive or an object of another class leaves the present crop
// as it is. A usable crop is first noted as pending, and a later one replaces it if the video size
// is still unknown.
void CropOverlay::setCropRectAsData(const platform::Value& archive) {
    if (!archive.isData()) return;
    platform::Value root;
    try {
        root = platform::KeyedUnarchiver::unarchiveRootObject(archive.dataValue(), {Cropping::kClassName});
    } catch (const platform::Exception& e) {
        logLine(kClassName, "Attempted to setup the %@ with damaged data (%@) - *** IGNORED ***", kClassName,
                e.reason());
        return;
    }
    const auto cropping = root.objectAs<Cropping>();
    if (!cropping) {
        logLine(kClassName, "Attempted to setup the %@ with a %@ - which isn't supported - *** IGNORED ***", kClassName,
                root.isObject() && root.objectValue() ? root.objectValue()->className() : root.description());
        return;
    }
    cropping->floorIt();
    pendingCropArea_ = cropping->cropArea();
    applyPendingCrop();
}

// With a 1920 by 1080 video the default area becomes {0, 0, 1920, 1080}. If the video then changes
// to 1280 by 720, the crop is no longer the default and keeps its size, so showsLargerWarning
// turns true.
void CropOverlay::applyPendingCrop() {
    const platform::Rect video = getVideoSize();
    if (video.isEmpty()) return;  // kept until the video size is known
    platform::Rect area = pendingCropArea_ ? *pendingCropArea_ : cropping_.cropArea();
    const bool fromPreset = pendingCropArea_.has_value();
    pendingCropArea_.reset();
    // The default area stands for "all of the video": it becomes the video's rectangle here, once,
    // and the replacement is written back and announced like any change.
    if (area == Cropping::defaultCropArea()) area = video;
    if (!fromPreset && area == cropping_.cropArea()) return;
    setCroppingRectAndRedrawRectInPixels(area);
}

// The crop is stored before the base class is called, because croppingRectForView and the active
// areas are derived from cropping_. The preset is written before the notification goes out.
bool CropOverlay::setCroppingRectAndRedrawRectInPixels(const platform::Rect& rect) {
    if (getVideoSize().isEmpty()) return false;
    if (rect == cropping_.cropArea()) return false;
    const platform::Rect clamped = crop::clampedOrigin(rect);
    cropping_.setCropArea(clamped);
    const bool changed = NSCropView::setCroppingRectAndRedrawRectInPoints(croppingRectForView());
    announceCropChange();
    if (changed) {
        platform::NotificationCenter::defaultCenter().post(kCropOverlayModifed, notice_,
                                                           {{"cropRectAsData", cropRectAsData()}});
    }
    return changed;
}

void CropOverlay::announceCropChange() {
    if (!preset_) return;
    // The binding's write into the preset; the preset ignores an archive it already holds.
    applyingFromPreset_ = true;
    try {
        preset_->setCropOptions(cropRectAsData());
    } catch (...) {
        // Cleared on failure too, or the observer would ignore later changes of the preset's crop.
        applyingFromPreset_ = false;
        throw;
    }
    applyingFromPreset_ = false;
}

// Worked out anew on each call, so a resize needs no conversion of a stored rectangle. In a view
// of 960 by 540 over a 1920 by 1080 video, the crop {480, 270, 960, 540} gives {240, 135, 480,
// 270}.
platform::Rect CropOverlay::croppingRectForView() const {
    const platform::Rect bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())};
    return crop::videoToView(bounds, getVideoSize(), cropping_.cropArea());
}

// The way back: in a view half the video's size, a drag of 10 points moves the crop by 20 video
// pixels.
void CropOverlay::setCroppingRectFromMouseDrag(const platform::Rect& rect) {
    const platform::Rect bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())};
    setCroppingRectAndRedrawRectInPixels(crop::viewToVideo(bounds, getVideoSize(), rect));
}

// --- Showing and fading --------------------------------------------------------------------------

void CropOverlay::setCropRectVisible(bool visible) {
    // Hiding leaves the widget shown until performFade has brought the alpha down. If the timer is
    // already running, the new value turns the fade round from the alpha it has reached.
    visible_ = visible;
    if (visible) show();
    resizeCropOverlay();
    if (!fadeTimer_.isActive()) fadeTimer_.start();
}

void CropOverlay::lowerWindowLevel() {
    wasVisible_ = visible_;
    setCropRectVisible(false);
}

void CropOverlay::restoreWindowLevel() {
    if (wasVisible_) setCropRectVisible(true);
}

void CropOverlay::performFade() {
    // The timer keeps ticking without effect until the overlay is ready, so a fade asked for early
    // starts then.
    if (!readyToRock()) return;
    // From 0 to 0.75 in steps of 0.05 takes 15 or 16 ticks of 50 ms, about 0.8 s, as the end is
    // noticed only once the limit is passed.
    alphaValue_ += visible_ ? kFadeStep : -kFadeStep;
    update();
    if (alphaValue_ < 0) {
        // Exactly 0, because paintEvent tests for that value to skip drawing.
        alphaValue_ = 0;
        fadeTimer_.stop();
        hide();  // a hidden crop takes no clicks from the preview
    } else if (alphaValue_ > kEditorOpacity) {
        alphaValue_ = kEditorOpacity;
        fadeTimer_.stop();
    }
}

// --- Drawing -----------------------------------------------------------------------------------

QString CropOverlay::cropAreaLargerText() {
    // The spaces at both ends of the text serve as side margins, since paintEvent makes the box
    // just as wide as the text.
    return QString::fromStdString(platform::Bundle::mainBundle().localizedString(
        "Crop area larger", "  The crop area is larger than the video  "));
}

bool CropOverlay::showsLargerWarning() const {
    // Whole pixels are compared, so a crop 1920.4 wide doesn't count as larger than a video 1920
    // wide. An unknown video size gives no warning.
    const platform::Rect video = floored(getVideoSize());
    const platform::Rect area = floored(cropping_.cropArea());
    return !video.isEmpty() && !crop::containsRect(video, area);
}

void CropOverlay::paintEvent(QPaintEvent*) {
    if (!visible_ && alphaValue_ == 0) return;
    const bool outline = platform::UserDefaults::standardUserDefaults().boolForKey("drawCropOutline");
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, visible_);
    const platform::Rect V = croppingRectForView();
    const platform::Rect& A = cropping_.cropArea();
    QFont small = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    small.setPointSizeF(9);
    const QColor text = withAlpha(Qt::black, alphaValue_);
    const QColor box = withAlpha(QColor::fromRgbF(0.9f, 0.9f, 0.9f), alphaValue_);
    const QString originLabel = QString::asprintf("%1.0f x %1.0f", A.origin.x, A.origin.y);
    const QString sizeLabel = QString::asprintf("%1.0f x %1.0f", A.size.width, A.size.height);
    const QFontMetricsF metrics(small);
    const auto sw = static_cast<float>(metrics.horizontalAdvance(sizeLabel));
    const auto sh = static_cast<float>(metrics.height());
    const auto h = static_cast<float>(handleWidth());
    painter.setFont(small);
    if (!V.isEmpty()) {
        const platform::Rect originBox{V.origin.x, V.origin.y + 1, sw + 2 * h, sh};
        painter.fillRect(toWidget(originBox), box);
        painter.setPen(text);
        painter.drawText(toWidget({V.origin.x + 1.5f * h, V.origin.y + 1, sw + h, sh}), Qt::AlignLeft | Qt::AlignBottom,
                         originLabel);
        const platform::Rect sizeBox{V.maxX() - sw - 2 * h, V.maxY() - sh, sw + 2 * h, sh};
        painter.fillRect(toWidget(sizeBox), box);
        // With handles of 12 the box is sw + 24 wide and the text starts 6 points in, which leaves
        // 18 points at the right edge, the same gap as the origin label has at the left.
        painter.drawText(toWidget({sizeBox.origin.x + std::floor(h / 2), sizeBox.origin.y, sw + h, sh}),
                         Qt::AlignLeft | Qt::AlignBottom, sizeLabel);
    }
    drawEditor(painter);
    if (showsLargerWarning()) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        QFont large = small;
        large.setPointSizeF(18);
        const QString warning = cropAreaLargerText();
        const QFontMetricsF largeMetrics(large);
        const auto ww = static_cast<float>(largeMetrics.horizontalAdvance(warning));
        const auto wh = static_cast<float>(largeMetrics.height());
        const QRectF area = toWidget({static_cast<float>(width()) / 2 - ww / 2, 20, ww, wh});
        QPainterPath rounded;
        rounded.addRoundedRect(area, 5, 5);
        painter.fillPath(rounded, box);
        painter.setFont(large);
        painter.setPen(text);
        painter.drawText(area, Qt::AlignCenter, warning);
    }
    if (outline) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Qt::red, 1));
        painter.setBrush(Qt::NoBrush);
        // One less in each direction, so that the right and lower lines fall inside the widget.
        painter.drawRect(QRectF(0, 0, width() - 1, height() - 1));
    }
}
