#pragma once
// What a preference pane module ("<Name>.preferencePane/<Name>.so") exports: one C entry that
// answers its classes by name and, on its first call, registers the window builders of its
// interface files. The pane loader calls it once, after opening the module.

#include <QObject>
#include <memory>

struct PelluxPaneClass {
    const char* name;
    // A new object of the class; the loader checks that it is a GenericPreferencesPaneController.
    std::unique_ptr<QObject> (*create)();
};

// Null for a name the module does not hold.
extern "C" {
using PelluxPaneClassNamedFunction = const PelluxPaneClass* (*)(const char* name);
}
inline constexpr const char* kPelluxPaneClassNamedSymbol = "PelluxPaneClassNamed";
