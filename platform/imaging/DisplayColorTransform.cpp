#include "imaging/DisplayColorTransform.h"

#include <lcms2.h>

#include "foundation/Exception.h"

namespace platform::imaging {

std::shared_ptr<const DisplayColorTransform> DisplayColorTransform::toDisplay(const ColorSpace& display) {
    if (display.isGenericRGB()) return nullptr;
    const Value::Data& bytes = display.iccProfile();
    cmsHPROFILE target = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (!target) Exception::raise("ColorSpace", "The display profile %@ cannot be read", display.name());
    cmsHPROFILE source = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_ARGB_8, target, TYPE_ARGB_8, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
    cmsCloseProfile(source);
    cmsCloseProfile(target);
    if (!transform) Exception::raise("ColorSpace", "No transform to the display profile %@", display.name());
    return std::make_shared<const DisplayColorTransform>(Key{}, transform);
}

DisplayColorTransform::~DisplayColorTransform() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void DisplayColorTransform::apply(PixelBuffer& argb) const {
    if (!transform_ || argb.format() != PixelFormat::ARGB32) return;
    const auto width = static_cast<cmsUInt32Number>(argb.width());
    const auto rowBytes = static_cast<cmsUInt32Number>(argb.bytesPerRow());
    cmsDoTransformLineStride(static_cast<cmsHTRANSFORM>(transform_), argb.planeData(), argb.planeData(), width,
                             static_cast<cmsUInt32Number>(argb.height()), rowBytes, rowBytes, 0, 0);
}

}  // namespace platform::imaging
