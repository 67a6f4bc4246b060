#pragma once
// ICC profiles made by Little CMS for the colour tests: sRGB itself, and an RGB space with the
// sRGB primaries but a linear tone curve (so mid grey moves a known way).

#include <lcms2.h>

#include "foundation/Value.h"

namespace fixtures {

inline platform::Value::Data profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    platform::Value::Data bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline platform::Value::Data sRGBProfile() {
    return profileBytes(cmsCreate_sRGBProfile());
}

inline platform::Value::Data linearRGBProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return profileBytes(profile);
}

}  // namespace fixtures
