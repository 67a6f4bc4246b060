// A module in PelluxStuff's form that holds no DravelAppDelegate.
#include "ApplicationModule.h"

extern "C" __attribute__((visibility("default"))) const PelluxModuleClass* PelluxStuffClassNamed(const char*) {
    return nullptr;
}
