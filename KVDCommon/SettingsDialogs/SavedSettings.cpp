#include "SettingsDialogs/SavedSettings.h"

#include <sys/stat.h>

#include "KVDCommonTiger/Logging.h"
#include "foundation/AtomicFile.h"
#include "foundation/Bundle.h"

namespace {
constexpr const char* kAtomContainerKey = "atomContainer";
// One object in a settings archive; a little room for what another writer may add.
constexpr platform::ArchiveLimits kSettingsLimits{kMaximumSettingsFileBytes, 8, 64};
}  // namespace

std::optional<platform::Value::Data> SavedSettings::atomContainer() const {
    if (atomContainer_.empty()) return std::nullopt;
    return atomContainer_;
}

void SavedSettings::encodeWithCoder(platform::KeyedArchiver& coder) const {
    if (!atomContainer_.empty()) coder.encodeBytes(atomContainer_, kAtomContainerKey);
}

std::shared_ptr<SavedSettings> SavedSettings::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto settings = std::make_shared<SavedSettings>();
    if (coder.containsValueForKey(kAtomContainerKey)) settings->atomContainer_ = coder.decodeBytes(kAtomContainerKey);
    return settings;
}

platform::Value::Data SavedSettings::archivedData() const {
    return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(std::make_shared<SavedSettings>(*this)));
}

std::shared_ptr<SavedSettings> SavedSettings::fromArchivedData(std::span<const std::uint8_t> data) {
    const platform::Value root = platform::KeyedUnarchiver::unarchiveRootObject(data, {kClassName}, kSettingsLimits);
    auto settings = root.objectAs<SavedSettings>();
    if (!settings)
        platform::Exception::raise(platform::kInvalidUnarchiveOperationException,
                                   "The settings archive holds %@, not settings", platform::typeName(root.type()));
    return settings;
}

std::string SavedSettings::settingsFilePath(const std::string& folder, const std::string& name, SettingsKind kind) {
    return platform::format("%@/%@.%@-settings", folder, name, kind == SettingsKind::Video ? "video" : "audio");
}

void SavedSettings::writeToFile(const std::string& path) const {
    platform::writeFileAtomically(path, archivedData());
}

std::shared_ptr<SavedSettings> SavedSettings::readFromFile(const std::string& path) {
    const std::string bytes = platform::readFile(path, kMaximumSettingsFileBytes);
    return fromArchivedData({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::shared_ptr<SavedSettings> SavedSettings::loadFromBundle(const platform::Bundle& bundle, const std::string& name,
                                                             SettingsKind kind) {
    const std::string path = settingsFilePath(bundle.resourcesPath(), name, kind);
    logMessage(kClassName, kLoggingDebug, "Attempting to load %@", path);
    // A name that could leave the resources folder is not there.
    const bool confined = name.find('/') == std::string::npos && name.find("..") == std::string::npos;
    struct stat info {};
    if (!confined || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        platform::Exception::raise("Server", "Unable to locate %@", path);
    return readFromFile(path);
}

void registerCommonArchivableClasses() {
    platform::registerArchivableClass(SavedSettings::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::static_pointer_cast<platform::Archivable>(SavedSettings::initWithCoder(coder));
    });
}
