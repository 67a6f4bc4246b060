#pragma once
// A colour in archived form ("NSColor"): calibrated RGB components from 0 to 1 plus alpha,
// written as the platform does ("NSColorSpace" 1 and "NSRGB", the components as text).
// Grey colours ("NSColorSpace" 3 or 4 with "NSWhite") are read as equal components.
// Immutable once made; safe to share between threads.

#include <memory>
#include <string>

#include "foundation/archiving/KeyedArchiver.h"

namespace platform {

class ArchivedColor : public Archivable {
public:
    static constexpr const char* kClassName = "NSColor";

    ArchivedColor(float red, float green, float blue, float alpha = 1.0f);

    float red() const { return red_; }
    float green() const { return green_; }
    float blue() const { return blue_; }
    float alpha() const { return alpha_; }

    std::string className() const override { return kClassName; }
    std::string description() const override;
    void encodeWithCoder(KeyedArchiver& coder) const override;
    // Raises NSInvalidUnarchiveOperationException for an unknown colour space or component text
    // that is not two to four numbers.
    static std::shared_ptr<ArchivedColor> initWithCoder(KeyedUnarchiver& coder);

private:
    float red_, green_, blue_, alpha_;
};

}  // namespace platform
