#include "foundation/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "foundation/Exception.h"

namespace platform::paths {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// An XDG variable is used only when it holds an absolute path, as the base-directory rules say.
std::string xdgBase(const char* variable, const char* fallbackBelowHome) {
    std::string value = environment(variable);
    if (!value.empty() && value.front() == '/') return value;
    return homeDirectory() + "/" + fallbackBelowHome;
}

std::string ensured(const std::string& path, unsigned mode = 0755) {
    if (!createDirectoryWithParents(path, mode)) {
        Exception::raise(kFileHandleOperationException, "Unable to create the folder %@", path);
    }
    return path;
}

bool isPrivateFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

// Makes `path` (whose parent exists) a private folder, or answers false.
bool makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return isPrivateFolder(path);
}

}  // namespace

std::string homeDirectory() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::string expandTilde(const std::string& path) {
    if (path == "~") return homeDirectory();
    if (path.rfind("~/", 0) == 0) return homeDirectory() + path.substr(1);
    return path;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool createDirectoryWithParents(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::string partial;
    size_t start = 0;
    if (path.front() == '/') {
        partial = "/";
        start = 1;
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (!partial.empty() && partial.back() != '/') partial += '/';
        partial += component;
        struct stat info {};
        if (::stat(partial.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return false;
            continue;
        }
        if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
        if (::stat(partial.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    return true;
}

std::string applicationSupportDirectory() {
    return ensured(xdgBase("XDG_DATA_HOME", ".local/share") + "/Pellux");
}

std::string configurationDirectory() {
    return ensured(xdgBase("XDG_CONFIG_HOME", ".config") + "/Pellux");
}

std::string crashReportsDirectory() {
    return ensured(xdgBase("XDG_STATE_HOME", ".local/state") + "/Pellux/CrashReports");
}

std::string temporaryDirectory() {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/' && isPrivateFolder(runtime)) {
        const std::string candidate = runtime + "/Pellux";
        if (makePrivateFolder(candidate)) return candidate;
    }
    std::string base = environment("TMPDIR");
    if (base.empty() || base.front() != '/') base = "/tmp";
    const std::string candidate = base + "/pellux-" + std::to_string(::geteuid());
    if (createDirectoryWithParents(base) && makePrivateFolder(candidate)) return candidate;
    Exception::raise(kFileHandleOperationException,
                     "Unable to use %@ as a private temporary folder (it must be a folder of ours with mode 0700)",
                     candidate);
}

std::string moviesDirectory() {
    const std::string dirsFile = xdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs";
    std::ifstream in(dirsFile);
    std::string line;
    while (std::getline(in, line)) {
        static const std::string key = "XDG_VIDEOS_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = homeDirectory() + value.substr(5);
        if (!value.empty() && value.front() == '/') return ensured(value);
    }
    return ensured(homeDirectory() + "/Videos");
}

}  // namespace platform::paths
