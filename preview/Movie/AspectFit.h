#pragma once
// The fit of a picture into a view: the content size scaled down to the bounds (and, when asked,
// up to them) keeping its aspect, centred. Computed in single-precision floats with the same
// rounding steps the preview has always used, so letterboxes stay where users know them.
// Pure function: any thread.

#include "foundation/Geometry.h"

platform::Rect rectAdjustedToAspectRatio(const platform::Rect& bounds, const platform::Size& content, bool scaleUp);
