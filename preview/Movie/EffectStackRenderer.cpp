#include "Movie/EffectStackRenderer.h"

#include <sys/stat.h>

#include "DravelServer/Effects/CIFilterFactory.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"

using platform::Value;
using platform::imaging::ImageRef;

ImageRef EffectStackRenderer::imageForURL(const platform::URL& url) {
    const std::string key = url.absoluteString();
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    ImageRef image;
    try {
        if (!url.isFileURL()) platform::Exception::raise("CIImage", "only local files are read as images");
        const std::string path = url.path();
        struct stat info {};
        // lstat: a link is not followed to a device or a file elsewhere.
        if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            platform::Exception::raise("CIImage", "%@ is not a regular file", path);
        if (info.st_size > limits_.maximumFileBytes)
            platform::Exception::raise("CIImage", "%@ is larger than %lld bytes", path, limits_.maximumFileBytes);
        // The decoder checks the picture's size against the limits before it decodes it.
        image = platform::imaging::CIImage::imageWithContentsOfURL(url, limits_);
    } catch (const platform::Exception& e) {
        logLine(kClassName, "Image input %@ refused: %@", key, e.reason());
    }
    images_[key] = image;
    return image;
}

void EffectStackRenderer::fillInImages(Value& effectStack) {
    if (!effectStack["stack"].isArray()) return;
    for (Value& entry : effectStack.mutableDictionary()["stack"].mutableArray()) {
        if (!entry.isDictionary() || !entry["attributes"].isDictionary()) continue;
        auto& attributes = entry.mutableDictionary()["attributes"].mutableDictionary();
        for (auto& [key, value] : attributes) {
            if (!value.isURL()) continue;
            ImageRef image = imageForURL(value.urlValue());
            // A refused image leaves the input empty, so the filter counts as incomplete.
            value = image ? Value(image) : Value();
        }
    }
}

ImageRef EffectStackRenderer::apply(const ImageRef& image, const Value& effectStack) {
    if (!image || !effectStack.isDictionary()) return image;
    Value stack = effectStack;  // the posted stack stays as it was posted
    fillInImages(stack);
    const auto chain = CIFilterFactory::generateFromEffectStack(image, stack);
    if (!chain) return image;
    ImageRef output = chain->outputImage();
    return output ? output : image;
}
