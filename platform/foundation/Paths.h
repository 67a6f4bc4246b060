#pragma once
// Where the system keeps its files, from the XDG base directories. Every folder answered here
// has been created with all its parents and checked to be a folder; failure raises
// platform::Exception. `$HOME` and the XDG variables are read on each call, so tests can move them.

#include <string>

namespace platform::paths {

std::string homeDirectory();
// $XDG_DATA_HOME/Pellux (Application Support): the store "Pellux.xml" and "Journals/".
std::string applicationSupportDirectory();
// $XDG_CONFIG_HOME/Pellux: the user defaults file.
std::string configurationDirectory();
// $XDG_STATE_HOME/Pellux/CrashReports.
std::string crashReportsDirectory();
// A private 0700 folder of the user's own, in place of the shared system temporary folder:
// $XDG_RUNTIME_DIR/Pellux when that is usable, else $TMPDIR (or /tmp)/pellux-<uid>. An existing
// folder is accepted only when it is a real folder (not a link) owned by the user with mode 0700.
std::string temporaryDirectory();
// The XDG videos folder (the Movies folder), from user-dirs.dirs; ~/Videos when none is set.
std::string moviesDirectory();

// Creates every missing folder of `path` (mode `mode`); answers false when a component is not a
// folder or cannot be made. Does not raise.
bool createDirectoryWithParents(const std::string& path, unsigned mode = 0755);
// "~" and "~/..." expanded to the home folder.
std::string expandTilde(const std::string& path);
// The folder part of a path: "." when it has no slash, "/" for an entry at the root.
std::string folderOf(const std::string& path);
// The last component, trailing slashes ignored ("a/b/" gives "b").
std::string lastPathComponent(const std::string& path);

}  // namespace platform::paths
