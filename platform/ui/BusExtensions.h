#pragma once
// More interfaces on the program's session-bus object. The launcher owns the bus name and the
// object "/com/vellicor/Pellux" on the process's one session connection (a second connection
// could not answer under that name); parts of the application add their own interfaces here, and
// the object hands every message it does not know to them, in the order added, and adds their
// introspection data to its own. Only pointers are kept: each part removes its object before it
// is destroyed.
//
// Threads: the main thread only.

#include <vector>

class QDBusVirtualObject;

namespace platform::ui {

void addBusExtension(QDBusVirtualObject* object);
void removeBusExtension(QDBusVirtualObject* object);
const std::vector<QDBusVirtualObject*>& busExtensions();

}  // namespace platform::ui
