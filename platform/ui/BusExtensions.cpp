/*
 * Keeps the one process-wide list of extra D-Bus objects in the order added; null and repeated
 * objects are ignored.
 */
#include "ui/BusExtensions.h"

#include <algorithm>

namespace platform::ui {

namespace {
std::vector<QDBusVirtualObject*>& extensions() {
    static std::vector<QDBusVirtualObject*> list;
    return list;
}
}  // namespace

void addBusExtension(QDBusVirtualObject* object) {
    auto& list = extensions();
    if (object && std::find(list.begin(), list.end(), object) == list.end()) list.push_back(object);
}

void removeBusExtension(QDBusVirtualObject* object) {
    auto& list = extensions();
    list.erase(std::remove(list.begin(), list.end(), object), list.end());
}

// This is the live list, not a copy: adding or removing while iterating over it invalidates the
// iterators.
const std::vector<QDBusVirtualObject*>& busExtensions() {
    return extensions();
}

}  // namespace platform::ui
