#include "KVDCommonTiger/GeometryAdditions.h"

#include <cmath>

#include "foundation/Format.h"

NSRect NSFloorIntegralRect(const NSRect& rect) {
    return NSRect(std::floor(rect.origin.x), std::floor(rect.origin.y), std::floor(rect.size.width),
                  std::floor(rect.size.height));
}

std::string NSStringFromCGRect(const CGRect& rect) {
    return platform::format("{{%1.0f,%1.0f}, {%1.0f,%1.0f}}", rect.origin.x, rect.origin.y, rect.size.width,
                            rect.size.height);
}

NSRect RectToNSRect(const QDRect& rect) {
    // In int: the width of a rectangle spanning both halves of the 16-bit range does not fit 16 bits.
    const int width = int{rect.right} - int{rect.left};
    const int height = int{rect.bottom} - int{rect.top};
    return NSRect(rect.left, rect.top, static_cast<float>(width), static_cast<float>(height));
}

namespace Utils {

CGRect nsRectToCGRect(const NSRect& rect) {
    return CGRect{rect.origin, rect.size};
}

NSRect cgRectToNSRect(const CGRect& rect) {
    return NSRect(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

}  // namespace Utils
