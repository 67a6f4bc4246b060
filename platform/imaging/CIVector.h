#pragma once
// The platform's vector value ("CIVector"): one to four numbers (x, y, z, w), used for
// positions, offsets, rectangles (x, y, width, height) and colour-matrix rows. Text form
// "[x y z w]" with only the components present. Immutable; safe to share between threads.
// Archived under "CIVector" with the text form in "CIVectorValue".

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Geometry.h"
#include "foundation/archiving/KeyedArchiver.h"

namespace platform::imaging {

class CIVector : public Archivable {
public:
    static constexpr const char* kClassName = "CIVector";

    CIVector(float x, float y) : values_{x, y, 0, 0}, count_(2) {}
    CIVector(float x, float y, float z, float w) : values_{x, y, z, w}, count_(4) {}
    explicit CIVector(float x) : values_{x, 0, 0, 0}, count_(1) {}
    CIVector(float x, float y, float z) : values_{x, y, z, 0}, count_(3) {}
    static std::shared_ptr<CIVector> make(float x, float y) { return std::make_shared<CIVector>(x, y); }
    static std::shared_ptr<CIVector> make(float x, float y, float z, float w) {
        return std::make_shared<CIVector>(x, y, z, w);
    }
    static std::shared_ptr<CIVector> withRect(const Rect& r) {
        return make(r.minX(), r.minY(), r.size.width, r.size.height);
    }
    // Parses "[x y ...]" (1 to 4 numbers); raises NSInvalidArgumentException otherwise.
    static std::shared_ptr<CIVector> fromString(std::string_view text);

    int count() const { return count_; }
    // Components beyond count() read as 0.
    float valueAtIndex(int i) const { return i >= 0 && i < 4 ? values_[static_cast<std::size_t>(i)] : 0.0f; }
    float X() const { return values_[0]; }
    float Y() const { return values_[1]; }
    float Z() const { return values_[2]; }
    float W() const { return values_[3]; }
    Rect rectValue() const { return Rect(X(), Y(), Z(), W()); }
    Point pointValue() const { return Point{X(), Y()}; }

    std::string stringRepresentation() const;
    std::string className() const override { return kClassName; }
    std::string description() const override { return stringRepresentation(); }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::shared_ptr<CIVector> initWithCoder(KeyedUnarchiver& coder);
    bool operator==(const CIVector& o) const { return count_ == o.count_ && values_ == o.values_; }

private:
    std::array<float, 4> values_;
    int count_;
};

}  // namespace platform::imaging
