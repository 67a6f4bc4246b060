#pragma once
// The colour spaces the engine and the preview render in: the display's profile where one is
// known, otherwise the process-wide generic RGB space.
//
// Class operations only. Threads: any. The display-profile source (set once at start by the
// program that knows the display; none in a server) is guarded by a mutex inside.

#include <functional>
#include <memory>
#include <optional>

#include "foundation/Value.h"
#include "imaging/ColorSpace.h"

class KVDColorSpaces {
public:
    static constexpr const char* kClassName = "KVDColorSpaces";
    // Answers the system (display) profile's bytes, none when there is no display, or raises
    // platform::Exception carrying the error.
    using ProfileSource = std::function<std::optional<platform::Value::Data>()>;

    KVDColorSpaces() = delete;

    static std::shared_ptr<const platform::imaging::ColorSpace> genericColorSpace();
    // The display profile, or none when the source reports an error (logged on the general log)
    // or there is no source.
    static std::optional<platform::Value::Data> systemProfile();
    // A space from the system profile; the generic space when there is none or it is unusable.
    static std::shared_ptr<const platform::imaging::ColorSpace> currentColorSpace();
    // Gives a space back. Spaces are shared objects, so this only drops the caller's reference;
    // the generic space stays usable.
    static void releaseColorSpace(std::shared_ptr<const platform::imaging::ColorSpace>& space);

    static void setProfileSource(ProfileSource source);
};
