#pragma once
// Where the program's modules live, derived only from the running executable's own path (never
// from the working folder, the defaults or the environment): "<exe dir>/../lib/Pellux", in the
// build tree and in an installed prefix alike.
//
// Threads: any thread.

#include <string>

namespace pellux::modules {

// The running executable, resolved through /proc/self/exe.
std::string executablePath();
// The module folder for an executable at `executable`.
std::string moduleFolderForExecutable(const std::string& executable);
std::string moduleFolder();
// "<module folder>/PelluxStuff.so".
std::string applicationModulePath();
// "<module folder>/PreferencePanes".
std::string preferencePanesFolder();

}  // namespace pellux::modules
