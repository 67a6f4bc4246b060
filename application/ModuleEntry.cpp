// The entry of the application module PelluxStuff: its classes by name.

#include "ApplicationModule.h"
#include "Delegate/DravelAppDelegate.h"
#include "Delegate/ModelClassBindings.h"

namespace {

std::unique_ptr<ApplicationDelegate> makeDelegate() {
    ModelClasses classes;
    bindApplicationModelClasses(classes);
    return std::make_unique<DravelAppDelegate>(std::move(classes));
}

const PelluxModuleClass kClasses[] = {{kApplicationDelegateClassName, makeDelegate}};

}  // namespace

// The unmangled, exported name lets the function be looked up by symbol. The result points into
// the static table, so the caller must not free it; an unknown name gives null. `name` itself must
// not be null.
extern "C" __attribute__((visibility("default"))) const PelluxModuleClass* PelluxStuffClassNamed(const char* name) {
    for (const auto& entry : kClasses) {
        if (std::string_view(entry.name) == name) return &entry;
    }
    return nullptr;
}
