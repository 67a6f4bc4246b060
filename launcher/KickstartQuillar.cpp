/*
 * Turns a module path into a live delegate in three steps: load the shared library, ask its
 * exported lookup function for the delegate class, and call that class's create function. Each
 * step that yields nothing raises an exception, so a caller that gets a return value holds a
 * non-null delegate and owns it.
 */
#include "KickstartQuillar.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "foundation/Exception.h"
#include "foundation/Format.h"

std::unique_ptr<ApplicationDelegate> KickstartQuillar::makeApplicationDelegate(const std::string& modulePath) {
    struct stat info {};
    if (::stat(modulePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw platform::Exception(kNoDravelException,
                                  platform::format("Unable to load the Dravel bundle! - not found! (%@)", modulePath));
    }
    // Never closed: the delegate's code and the objects it makes live in the module.
    void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW resolves the module's symbols during the load, so an unresolved function fails here
    // with the loader's text rather than at its first call.
    if (!handle) {
        throw platform::Exception(kNoDravelException, platform::format("Unable to load the Dravel bundle! - %@ (%s)",
                                                                       modulePath, std::string(::dlerror())));
    }
    const auto classNamed =
        reinterpret_cast<PelluxStuffClassNamedFunction>(::dlsym(handle, kPelluxStuffClassNamedSymbol));
    // A module without the lookup symbol ends in the same exception as one whose lookup knows no
    // such class.
    const PelluxModuleClass* entry = classNamed ? classNamed(kApplicationDelegateClassName) : nullptr;
    if (!entry || !entry->create) {
        throw platform::Exception(kNoDelegateException,
                                  platform::format("The Dravel bundle %@ holds no class named %s", modulePath,
                                                   std::string(kApplicationDelegateClassName)));
    }
    auto delegate = entry->create();
    if (!delegate) {
        throw platform::Exception(kNoDelegateException, platform::format("The Dravel bundle %@ made no %s", modulePath,
                                                                         std::string(kApplicationDelegateClassName)));
    }
    return delegate;
}
