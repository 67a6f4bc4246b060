#pragma once
// The crop rectangle shared by presets, the crop overlay and the engine, in video pixels with
// the origin at the lower left (y grows upwards). An empty rectangle means no crop; a new object
// holds the default area {0, 0, 5000, 5000}, larger than any video.
// Archived under the single key "cropArea".

#include "foundation/Geometry.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

class Cropping : public platform::Archivable {
public:
    static constexpr const char* kClassName = "Cropping";

    Cropping();
    ~Cropping() override = default;

    static platform::Rect defaultCropArea() { return {0, 0, 5000, 5000}; }

    const platform::Rect& cropArea() const { return cropArea_; }
    void setCropArea(const platform::Rect& area);
    // No crop.
    void reset() { cropArea_ = {}; }
    void floorIt();
    bool isNotEmpty() const { return !cropArea_.isEmpty(); }

    // The part of the crop area that lies inside the video; empty when they do not overlap.
    platform::Rect croppingAreaForVideo(const platform::Rect& videoRect) const;

    // `area` expressed in the scale of `target`, given in the scale of `reference`; only the sizes
    // count. A zero or non-finite size on either side answers the empty rectangle.
    static platform::Rect scale(const platform::Rect& target, const platform::Rect& reference,
                                const platform::Rect& area);
    // From a view's units (its bounds given) to video pixels, and back.
    static platform::Rect croppedAreaFromView(const platform::Rect& viewBounds, const platform::Rect& videoRect,
                                              const platform::Rect& cropAreaInView);
    platform::Rect rectForVideoInView(const platform::Rect& viewBounds, const platform::Rect& videoRect) const;

    std::string className() const override { return kClassName; }
    std::string description() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<Cropping> initWithCoder(platform::KeyedUnarchiver& coder);

protected:
    // A hook for subclasses, run after every change of the area.
    virtual void fixCropArea() {}

private:
    platform::Rect cropArea_;
};
