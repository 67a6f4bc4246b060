#include "SettingsDialogs/SavedSettings.h"

namespace {
constexpr const char* kAtomContainerKey = "atomContainer";
}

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

void registerCommonArchivableClasses() {
    platform::registerArchivableClass(SavedSettings::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::static_pointer_cast<platform::Archivable>(SavedSettings::initWithCoder(coder));
    });
}
