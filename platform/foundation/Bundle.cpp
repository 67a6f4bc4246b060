#include "foundation/Bundle.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"
#include "foundation/PropertyList.h"

namespace platform {

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A single path component that cannot climb out of the resources folder.
bool isSafeComponent(std::string_view part) {
    return part.find('/') == std::string_view::npos && part.find("..") == std::string_view::npos &&
           part.find('\0') == std::string_view::npos;
}

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

Bundle& Bundle::mainBundle() {
    static Bundle bundle(resourcesPathForExecutable(executablePath()));
    return bundle;
}

std::string Bundle::resourcesPathForExecutable(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::filesystem::path beside = folder / "Resources";
    if (isDirectory(beside)) return beside.string();
    return (folder / ".." / "share" / "Pellux").lexically_normal().string();
}

Bundle::Bundle(std::string resourcesPath) : resourcesPath_(std::move(resourcesPath)) {}

std::string Bundle::pathForResource(std::string_view name, std::string_view extension) const {
    if (name.empty() || !isSafeComponent(name) || !isSafeComponent(extension)) return {};
    std::string path = resourcesPath_ + "/" + std::string(name);
    if (!extension.empty()) path += "." + std::string(extension);
    return exists(path) ? path : std::string();
}

std::vector<std::string> Bundle::pathsForResourcesOfType(std::string_view extension) const {
    std::vector<std::string> paths;
    if (!isSafeComponent(extension)) return paths;
    const std::string suffix = extension.empty() ? std::string() : "." + std::string(extension);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(resourcesPath_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.ends_with(suffix)) paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

Value::Dictionary Bundle::readDictionary(const std::string& path) const {
    if (!exists(path)) return {};
    try {
        const std::string bytes = readFile(path, kPropertyListMaximumBytes);
        Value contents =
            propertyListFromData(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (contents.isDictionary()) return std::move(contents.mutableDictionary());
        std::fprintf(stderr, "%s: The resource %s is not a dictionary\n", programName().c_str(), path.c_str());
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: The resource %s is damaged: %s\n", programName().c_str(), path.c_str(),
                     e.reason().c_str());
    }
    return {};
}

const Value::Dictionary& Bundle::infoDictionary() const {
    std::call_once(infoOnce_, [this] { info_ = readDictionary(resourcesPath_ + "/Info.plist"); });
    return info_;
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    const auto& info = infoDictionary();
    const auto it = info.find(key);
    return it == info.end() ? Value() : it->second;
}

std::string Bundle::localizedString(std::string_view key, std::string_view defaultText, std::string_view table) const {
    std::shared_ptr<const Value::Dictionary> strings;
    if (!table.empty() && isSafeComponent(table)) {
        const std::lock_guard lock(tablesMutex_);
        auto it = tables_.find(table);
        if (it == tables_.end()) {
            auto loaded = std::make_shared<const Value::Dictionary>(
                readDictionary(resourcesPath_ + "/" + std::string(table) + ".strings"));
            it = tables_.emplace(std::string(table), std::move(loaded)).first;
        }
        strings = it->second;
    }
    if (strings) {
        const auto entry = strings->find(key);
        if (entry != strings->end() && entry->second.isString()) return entry->second.stringValue();
    }
    return std::string(defaultText.empty() ? key : defaultText);
}

}  // namespace platform
