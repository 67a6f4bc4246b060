#include "Preferences/ModulePaths.h"

#include <unistd.h>

#include <climits>

#include "foundation/Paths.h"

namespace pellux::modules {

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::string moduleFolderForExecutable(const std::string& executable) {
    return platform::paths::folderOf(executable) + "/../lib/Pellux";
}

std::string moduleFolder() {
    return moduleFolderForExecutable(executablePath());
}
std::string applicationModulePath() {
    return moduleFolder() + "/PelluxStuff.so";
}
std::string preferencePanesFolder() {
    return moduleFolder() + "/PreferencePanes";
}

}  // namespace pellux::modules
