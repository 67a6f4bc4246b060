#pragma once
// The value transformers of the effect editors, registered by name:
// - "AngleTransform": radians (stored) to degrees (shown) and back;
// - "CIColorNSColorTransform": a CIColor to the platform colour (an "NSColor" value) and back;
// - "CIImageNSImageTransform": a file URL to the picture read from it (one way).
// Pictures are read through the filter engine's image reader, so an image input accepts only
// what a job would accept: a local regular file within the engine's size and decode limits.
//
// Threads: registration once from any thread; the transformers run on the main thread.

#include <QImage>
#include <memory>
#include <string>

#include "foundation/Value.h"

// Degrees per radian, as the single-precision constant the editors use.
inline constexpr float angleTransformDivisor = 57.29578f;

// A picture for an image editor.
class EditorImage final : public platform::Object {
public:
    explicit EditorImage(QImage image) : image_(std::move(image)) {}
    const QImage& image() const { return image_; }
    std::string className() const override { return "NSImage"; }

private:
    QImage image_;
};

// Registers the three transformers (once; later calls do nothing).
void registerEffectValueTransformers();

// The picture of a local image file as the image editor shows it; raises platform::Exception
// ("CIImage") for a URL that is not a local regular file, a file or picture beyond the limits,
// or a file that cannot be decoded.
std::shared_ptr<EditorImage> editorImageFromURL(const platform::URL& url);
