/*
 * Converts stored effect values into the forms the editors show, and angles and colours back
 * again. registerEffectValueTransformers enters the conversions in a registry under their names,
 * and editors look them up there, so it has to run before an editor uses one. A value that a
 * conversion cannot handle comes back unchanged for angles and colours, and as null for images.
 */
#include "Effects/EffectTransformers.h"

#include <algorithm>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/archiving/ArchivedColor.h"
#include "imaging/CIColor.h"
#include "imaging/CIContext.h"
#include "imaging/CIImage.h"
#include "ui/ValueTransformer.h"

using platform::Value;
namespace img = platform::imaging;

namespace {

constexpr const char* kAngleTransform = "AngleTransform";
constexpr const char* kImageTransform = "CIImageNSImageTransform";
// The editor shows a thumbnail; larger pictures are sampled down before they become one.
constexpr int kThumbnailSide = 512;

// A numeric string gives a number as its result. stod reads a leading number, so "45 deg" counts
// as 45; text without one, or with one out of range, throws and is returned as it was.
Value angle(const Value& value, bool toDegrees) {
    if (value.isNull()) return value;
    double number = 0;
    if (value.isString()) {
        try {
            number = std::stod(value.stringValue());
        } catch (const std::exception&) {
            return value;
        }
        logMessage(kAngleTransform, kLoggingDebug, "Converted %@ to from a string to a number", value.stringValue());
    } else if (value.isNumber()) {
        number = value.doubleValue();
    } else {
        return value;
    }
    const double factor = static_cast<double>(angleTransformDivisor);
    return Value(toDegrees ? number * factor : number / factor);
}

// The components are copied as they stand, and an object of another class passes through.
Value colorToPlatform(const Value& value) {
    if (const auto color = value.isObject() ? value.objectAs<img::CIColor>() : nullptr)
        return Value(
            std::make_shared<platform::ArchivedColor>(color->red(), color->green(), color->blue(), color->alpha()));
    return value;
}

Value colorFromPlatform(const Value& value) {
    if (const auto color = value.isObject() ? value.objectAs<platform::ArchivedColor>() : nullptr)
        return Value(img::CIColor::make(color->red(), color->green(), color->blue(), color->alpha()));
    return value;
}

Value imageFromURL(const Value& value) {
    if (value.isNull()) return Value();
    if (value.isURL()) {
        logMessage(kImageTransform, kLoggingDebug, "Loading image from %@", value.urlValue().absoluteString());
        try {
            // A platform exception from the load ends here as a null value, while direct callers
            // of editorImageFromURL receive it.
            return Value(editorImageFromURL(value.urlValue()));
        } catch (const platform::Exception& e) {
            logMessage(kImageTransform, kLoggingDebug, "Couldn't transform %@ (%@) to an NSImage",
                       value.urlValue().absoluteString(), e.reason());
            return Value();
        }
    }
    logMessage(kImageTransform, kLoggingDebug, "Couldn't transform %@ (%@) to an NSImage", value.description(),
               std::string(platform::typeName(value.type())));
    return Value();
}

}  // namespace

// The picture is rendered in full size and scaled down afterwards, so the memory needed follows
// the source's dimensions, not the thumbnail's.
std::shared_ptr<EditorImage> editorImageFromURL(const platform::URL& url) {
    // The engine's reader checks the scheme, the kind of file, its size and the picture's
    // dimensions before anything is decoded.
    const img::ImageRef picture = img::CIImage::imageWithContentsOfURL(url);
    const auto extent = picture->extent();
    const int width = static_cast<int>(extent.size.width), height = static_cast<int>(extent.size.height);
    img::CIContext context({.threadCount = 1});
    const img::Tile tile = context.renderToTile(*picture, img::PixelRect{0, 0, width, height});
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        // With a height of 4, image row 0 takes tile row 3.
        const img::Float4* row = tile.row(height - 1 - y);  // tiles are y-up
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Clamping comes before scaling, so 1.2 ends as 255; adding 0.5 rounds to the nearest
            // step, 0.5 giving 128.
            const auto channel = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
            out[x] = qRgba(channel(row[x].r), channel(row[x].g), channel(row[x].b), channel(row[x].a));
        }
    }
    // A picture of 2048 x 1024 becomes 512 x 256; one within 512 on both sides keeps its size.
    if (width > kThumbnailSide || height > kThumbnailSide)
        image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return std::make_shared<EditorImage>(std::move(image));
}

void registerEffectValueTransformers() {
    // The initializer of the static runs once, so repeated calls register nothing again.
    static const bool registered = [] {
        using platform::ui::ValueTransformer;
        ValueTransformer::setValueTransformer(
            platform::ui::makeValueTransformer([](const Value& v) { return angle(v, true); },
                                               [](const Value& v) { return angle(v, false); }),
            kAngleTransform);
        ValueTransformer::setValueTransformer(platform::ui::makeValueTransformer(colorToPlatform, colorFromPlatform),
                                              "CIColorNSColorTransform");
        // Just one function is given here, since an image is not turned back into a URL.
        ValueTransformer::setValueTransformer(platform::ui::makeValueTransformer(imageFromURL), kImageTransform);
        return true;
    }();
    (void)registered;
}
