#pragma once
// Images by name from the main bundle's resources: "<name>.<type>" for a PNG or SVG asked by
// type, and by name alone the SVG when there is one (drawn sharp at any device pixel ratio),
// else the PNG. SVGs are drawn at their natural size times the device pixel ratio asked for; the
// answer carries that ratio, so painting it at its logical size lands on whole device pixels.
// A missing or unreadable image answers a null QPixmap and is reported once on standard error.
//
// Threads: the main thread only (QPixmap); the cache is a member of the one catalog.

#include <QPixmap>
#include <QSize>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace platform {
class Bundle;
}

namespace platform::ui {

class ImageCatalog {
public:
    static ImageCatalog& shared();
    // `resourcesPath` empty: the main bundle's.
    explicit ImageCatalog(std::string resourcesPath = {});
    ~ImageCatalog();
    ImageCatalog(const ImageCatalog&) = delete;
    ImageCatalog& operator=(const ImageCatalog&) = delete;

    QPixmap imageNamed(std::string_view name, double devicePixelRatio = 1.0);
    QPixmap imageNamed(std::string_view name, std::string_view type, double devicePixelRatio);
    // The natural size in logical pixels; empty for a missing image.
    QSize naturalSize(std::string_view name);

private:
    QPixmap load(const std::string& path, double devicePixelRatio);

    std::unique_ptr<Bundle> bundle_;  // null: the main bundle
    std::map<std::tuple<std::string, std::string, double>, QPixmap> cache_;
    std::map<std::string, bool> reported_;
};

}  // namespace platform::ui
