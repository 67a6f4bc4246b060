#pragma once
// The colour profile of an X11 screen: the ICC bytes a colour manager stores on the root window
// as `_ICC_PROFILE` (`_ICC_PROFILE_<n>` for screen n > 0). None without X11, without the
// property, or when the bytes are no RGB profile (outside input: they are checked by ColorSpace).
//
// Threads: main thread (it talks to the GUI's X connection).

#include <memory>
#include <string>

#include "imaging/ColorSpace.h"

namespace platform::ui {

// The display's colour space: its profile when one is set and readable, else generic RGB.
std::shared_ptr<const imaging::ColorSpace> displayColorSpace(int screenNumber = 0);
// The same from a root-window property of another name (tests use a private one).
std::shared_ptr<const imaging::ColorSpace> colorSpaceFromRootProperty(int screenNumber, const std::string& property);

}  // namespace platform::ui
