#pragma once
// The colour space images are rendered in. The engine works on the encoded values of its
// colour space directly (no linearisation), so a colour space only names what the numbers mean:
// the process-wide generic RGB space, or a display's ICC profile. Immutable; safe to share.

#include <memory>
#include <string>

#include "foundation/Value.h"

namespace platform::imaging {

class ColorSpace {
public:
    // Profiles larger than this are refused (they are outside input).
    static constexpr std::size_t kMaximumProfileBytes = 4u << 20;

    // The generic RGB space: one object for the whole process, made at first use.
    static std::shared_ptr<const ColorSpace> genericRGB();
    // A space from an RGB ICC profile. Raises "ColorSpace" for bytes that are not one: shorter
    // than the 128-byte header, a header size that differs from the data, no "acsp" signature,
    // a data colour space other than "RGB ", or more than kMaximumProfileBytes.
    static std::shared_ptr<const ColorSpace> withICCProfile(Value::Data profile);

    const std::string& name() const { return name_; }
    bool isGenericRGB() const { return profile_.empty(); }
    const Value::Data& iccProfile() const { return profile_; }

    ColorSpace(std::string name, Value::Data profile) : name_(std::move(name)), profile_(std::move(profile)) {}

private:
    std::string name_;
    Value::Data profile_;
};

}  // namespace platform::imaging
