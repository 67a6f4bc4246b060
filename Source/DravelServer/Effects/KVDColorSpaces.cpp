/*
 * Chooses the colour space for rendering by trying the display profile first and falling back to
 * generic RGB. currentColorSpace asks systemProfile for the bytes, which in turn calls the
 * installed source; a platform::Exception at either step is logged and ends in the fallback.
 */
#include "DravelServer/Effects/KVDColorSpaces.h"

#include <mutex>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"

namespace {
std::mutex sourceMutex;
KVDColorSpaces::ProfileSource& profileSource() {  // guarded by sourceMutex
    static KVDColorSpaces::ProfileSource source;
    return source;
}
}  // namespace

std::shared_ptr<const platform::imaging::ColorSpace> KVDColorSpaces::genericColorSpace() {
    return platform::imaging::ColorSpace::genericRGB();
}

void KVDColorSpaces::setProfileSource(ProfileSource source) {
    std::lock_guard lock(sourceMutex);
    profileSource() = std::move(source);
}

std::optional<platform::Value::Data> KVDColorSpaces::systemProfile() {
    // The source is copied under the lock and called after it is released, so a slow source does
    // not block setProfileSource, and one that calls back into this class does not deadlock on the
    // mutex.
    ProfileSource source;
    {
        std::lock_guard lock(sourceMutex);
        source = profileSource();
    }
    if (!source) return std::nullopt;
    try {
        return source();
    } catch (const platform::Exception& e) {
        logLine(kClassName, "Cannot read the system colour profile: %@", e.reason());
        return std::nullopt;
    }
}

std::shared_ptr<const platform::imaging::ColorSpace> KVDColorSpaces::currentColorSpace() {
    auto profile = systemProfile();
    if (!profile) return genericColorSpace();
    try {
        return platform::imaging::ColorSpace::withICCProfile(std::move(*profile));
    } catch (const platform::Exception& e) {
        logLine(kClassName, "Unusable system colour profile: %@", e.reason());
        return genericColorSpace();
    }
}

void KVDColorSpaces::releaseColorSpace(std::shared_ptr<const platform::imaging::ColorSpace>& space) {
    space.reset();
}
