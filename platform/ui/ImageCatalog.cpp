/*
 * Turns an image name into a QPixmap by finding a file in a bundle, decoding it and keeping the
 * answer. The lookup by name alone tries the typed lookup for SVG and then PNG; the typed one
 * consults the cache, finds a path and hands it to load. SVGs are rasterised for the ratio asked
 * for, while bitmaps keep their own pixels.
 */
#include "ui/ImageCatalog.h"

#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <cstdio>

#include "foundation/Bundle.h"

namespace platform::ui {

ImageCatalog& ImageCatalog::shared() {
    static ImageCatalog instance;
    return instance;
}

ImageCatalog::ImageCatalog(std::string resourcesPath)
    : bundle_(resourcesPath.empty() ? nullptr : std::make_unique<Bundle>(std::move(resourcesPath))) {}

ImageCatalog::~ImageCatalog() = default;

QPixmap ImageCatalog::imageNamed(std::string_view name, double devicePixelRatio) {
    const auto svg = imageNamed(name, "svg", devicePixelRatio);
    if (!svg.isNull()) return svg;
    return imageNamed(name, "png", devicePixelRatio);
}

QPixmap ImageCatalog::imageNamed(std::string_view name, std::string_view type, double devicePixelRatio) {
    // The ratio belongs in the key because an SVG drawn for 1.0 has fewer pixels than the same one
    // drawn for 2.0.
    const auto key = std::make_tuple(std::string(name), std::string(type), devicePixelRatio);
    if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
    const Bundle& bundle = bundle_ ? *bundle_ : Bundle::mainBundle();
    std::string path;
    // A bitmap drawn for double density is taken where one exists.
    if (type != "svg" && devicePixelRatio >= 2) path = bundle.pathForResource(std::string(name) + "@2x", type);
    // Noted before path can be refilled below: a 64 by 64 pixel "@2x" bitmap must be marked 2.0 to
    // paint at 32 by 32 logical pixels.
    const bool doubleDensity = !path.empty();
    if (path.empty()) path = bundle.pathForResource(name, type);
    QPixmap image = path.empty() ? QPixmap() : load(path, devicePixelRatio);
    if (doubleDensity && !image.isNull()) image.setDevicePixelRatio(2.0);
    // Null answers are kept as well, so a name that failed is not searched for again at that type
    // and ratio.
    cache_.emplace(key, image);
    return image;
}

QSize ImageCatalog::naturalSize(std::string_view name) {
    const auto image = imageNamed(name, 1.0);
    return image.isNull() ? QSize() : image.deviceIndependentSize().toSize();
}

QPixmap ImageCatalog::load(const std::string& path, double devicePixelRatio) {
    const QString file = QString::fromStdString(path);
    QPixmap result;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0) {
        QSvgRenderer renderer(file);
        if (renderer.isValid()) {
            const QSize logical = renderer.defaultSize();
            // A 15 by 15 SVG at ratio 1.5 gets 23 by 23 pixels, as 22.5 rounds up.
            result = QPixmap(QSize(static_cast<int>(std::lround(logical.width() * devicePixelRatio)),
                                   static_cast<int>(std::lround(logical.height() * devicePixelRatio))));
            result.fill(Qt::transparent);
            QPainter painter(&result);
            renderer.render(&painter);
            painter.end();
            result.setDevicePixelRatio(devicePixelRatio);
        }
    } else {
        QImageReader reader(file);
        const QImage image = reader.read();
        if (!image.isNull()) result = QPixmap::fromImage(image);
    }
    // The lookup inserts false for a new path, so a failure at several ratios prints one message.
    if (result.isNull() && !reported_[path]) {
        reported_[path] = true;
        std::fprintf(stderr, "Image %s could not be read\n", path.c_str());
    }
    return result;
}

}  // namespace platform::ui
