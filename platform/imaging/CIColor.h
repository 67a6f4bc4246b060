#pragma once
// The platform's colour value ("CIColor"): unpremultiplied red, green, blue and alpha from 0 to 1
// in the working colour space. Text form "r g b a". Immutable; safe to share between threads.
// Archived under "CIColor" with the text form in "CIColorValue".

#include <memory>
#include <string>
#include <string_view>

#include "foundation/archiving/KeyedArchiver.h"
#include "imaging/Tile.h"

namespace platform::imaging {

class CIColor : public Archivable {
public:
    static constexpr const char* kClassName = "CIColor";

    CIColor(float red, float green, float blue, float alpha = 1.0f) : r_(red), g_(green), b_(blue), a_(alpha) {}
    static std::shared_ptr<CIColor> make(float red, float green, float blue, float alpha = 1.0f) {
        return std::make_shared<CIColor>(red, green, blue, alpha);
    }
    // Parses "r g b [a]"; raises NSInvalidArgumentException otherwise.
    static std::shared_ptr<CIColor> fromString(std::string_view text);

    float red() const { return r_; }
    float green() const { return g_; }
    float blue() const { return b_; }
    float alpha() const { return a_; }
    // The colour as the engine's premultiplied working pixel.
    Float4 premultiplied() const { return {r_ * a_, g_ * a_, b_ * a_, a_}; }

    std::string stringRepresentation() const;
    std::string className() const override { return kClassName; }
    std::string description() const override { return stringRepresentation(); }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::shared_ptr<CIColor> initWithCoder(KeyedUnarchiver& coder);
    bool operator==(const CIColor& o) const { return r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && a_ == o.a_; }

private:
    float r_, g_, b_, a_;
};

}  // namespace platform::imaging
