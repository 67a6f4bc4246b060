/*
 * Keeps one crop rectangle and converts it between a view's units and video pixels. Both
 * directions go through scale, with target and reference swapped for the way back. Clipping to a
 * video returns a new rectangle, so the stored area may stay larger than the video.
 */
#include "DravelServer/Job/Cropping.h"

#include <cmath>

#include "foundation/Format.h"

namespace {
constexpr const char* kCropAreaKey = "cropArea";

// The finite tests are needed because NaN compares unequal to 0 and would pass the zero tests
// alone.
bool isUsableSize(const platform::Size& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width != 0 && size.height != 0;
}
}  // namespace

Cropping::Cropping() : cropArea_(defaultCropArea()) {}

void Cropping::setCropArea(const platform::Rect& area) {
    cropArea_ = area;
    fixCropArea();
}

// Each number rounds down by itself: x 10.7 with width 100.6 becomes 10 and 100, so the right edge
// moves from 111.3 to 110.
void Cropping::floorIt() {
    cropArea_ = {std::floor(cropArea_.origin.x), std::floor(cropArea_.origin.y), std::floor(cropArea_.size.width),
                 std::floor(cropArea_.size.height)};
}

platform::Rect Cropping::croppingAreaForVideo(const platform::Rect& videoRect) const {
    return platform::intersection(videoRect, cropArea_);
}

platform::Rect Cropping::scale(const platform::Rect& target, const platform::Rect& reference,
                               const platform::Rect& area) {
    if (!isUsableSize(target.size) || !isUsableSize(reference.size)) return {};
    // The ratios are reference over target, hence the divisions below: from a 640 wide view to a
    // 1920 wide video sx is 1/3, and x 100 becomes 300.
    const float sx = reference.size.width / target.size.width;
    const float sy = reference.size.height / target.size.height;
    return {area.origin.x / sx, area.origin.y / sy, area.size.width / sx, area.size.height / sy};
}

platform::Rect Cropping::croppedAreaFromView(const platform::Rect& viewBounds, const platform::Rect& videoRect,
                                             const platform::Rect& cropAreaInView) {
    return scale(videoRect, viewBounds, cropAreaInView);
}

platform::Rect Cropping::rectForVideoInView(const platform::Rect& viewBounds, const platform::Rect& videoRect) const {
    return scale(viewBounds, videoRect, cropArea_);
}

std::string Cropping::description() const {
    return platform::format("area: %@", platform::toString(cropArea_));
}

void Cropping::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeRect(cropArea_, kCropAreaKey);
}

std::shared_ptr<Cropping> Cropping::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto cropping = std::make_shared<Cropping>();
    cropping->cropArea_ = coder.decodeRect(kCropAreaKey);  // a missing key reads as the empty rectangle
    return cropping;
}
