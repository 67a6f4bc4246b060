#pragma once
// Converts rendered pixels from the engine's generic RGB space to a display's ICC profile,
// through Little CMS. The generic RGB space is taken as sRGB, what an untagged display shows.
// Immutable once made; `apply` may run on several threads at once (the transform keeps no cache).

#include <memory>

#include "imaging/ColorSpace.h"
#include "imaging/PixelBuffer.h"

namespace platform::imaging {

class DisplayColorTransform {
public:
    // The transform to `display`, or null for the generic space itself; raises "ColorSpace"
    // when Little CMS refuses the profile.
    static std::shared_ptr<const DisplayColorTransform> toDisplay(const ColorSpace& display);
    ~DisplayColorTransform();
    DisplayColorTransform(const DisplayColorTransform&) = delete;
    DisplayColorTransform& operator=(const DisplayColorTransform&) = delete;

    bool isIdentity() const { return transform_ == nullptr; }
    // In place; an ARGB buffer only (the first byte stays 0xFF).
    void apply(PixelBuffer& argb) const;

    struct Key {
        explicit Key() = default;
    };
    DisplayColorTransform(Key, void* transform) : transform_(transform) {}

private:
    void* transform_;  // cmsHTRANSFORM
};

}  // namespace platform::imaging
