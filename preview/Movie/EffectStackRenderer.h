#pragma once
// Applies a posted effect stack to one frame's image. The stack itself is never changed (it is
// shared, read-only, by every renderer it was posted to): each frame gets a copy whose image
// inputs (file URLs) are replaced by images this renderer loaded once and keeps by path.
//
// Image inputs are outside input: only a local regular file, no larger than the limits, is
// read, and its size is checked before anything is decoded. A refused or unreadable image is
// logged once per path and its effect is then left incomplete (the filter engine skips it).
//
// Threads: one renderer belongs to one render thread.

#include <map>
#include <memory>
#include <string>

#include "foundation/Value.h"
#include "imaging/CIImage.h"

class EffectStackRenderer {
public:
    static constexpr const char* kClassName = "EffectStackRenderer";

    explicit EffectStackRenderer(platform::imaging::ImageFileLimits limits = {}) : limits_(limits) {}

    // The image with the stack's effects, or the image itself for no stack or an empty one.
    platform::imaging::ImageRef apply(const platform::imaging::ImageRef& image, const platform::Value& effectStack);
    // The image read from a file URL for an effect input, or null when it is refused.
    platform::imaging::ImageRef imageForURL(const platform::URL& url);
    std::size_t cachedImageCount() const { return images_.size(); }

private:
    void fillInImages(platform::Value& effectStack);

    platform::imaging::ImageFileLimits limits_;
    std::map<std::string, platform::imaging::ImageRef> images_;  // null: refused, not tried again
};
