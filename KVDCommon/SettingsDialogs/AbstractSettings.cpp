#include "SettingsDialogs/AbstractSettings.h"

#include <cstdio>
#include <filesystem>

#include "foundation/Bundle.h"

void writeDiagnostic(const char* file, int line, const char* operation, long error) {
    std::fprintf(stderr, "%s:%d:%s ### Err %ld\n", std::filesystem::path(file).stem().c_str(), line, operation, error);
    std::fflush(stderr);
}

AbstractSettings::AbstractSettings(const platform::media::ComponentRegistry& registry) : registry_(registry) {}

AbstractSettings::~AbstractSettings() {
    closeComponent();
}

void AbstractSettings::closeComponent() noexcept {
    if (!ci_) return;
    try {
        QTComponent(ci_.component, registry_).close(ci_);
    } catch (const platform::Exception& e) {
        // A destructor cannot throw: the failure is logged.
        logLine("AbstractSettings", "Can't close the settings component: %@", e.reason());
    }
}

OSStatus AbstractSettings::openDefaultComponent(OSType type, OSType subType) {
    const auto found = QTComponent::findComponent({type, subType, 0, 0, 0}, registry_);
    if (!found) return QTComponent::kInvalidComponentID;
    try {
        ci_ = found->open();
    } catch (const ErrorException& e) {
        return static_cast<OSStatus>(e.error().code());
    }
    return 0;
}

void AbstractSettings::loadSettings(const SavedSettings* settings) {
    if (!settings || settings->isEmpty()) return;
    OSStatus status = 0;
    try {
        const auto bytes = *settings->atomContainer();
        auto container = QTCocoaAtomContainer::fromData(bytes);
        if (!ci_) ErrorException::raise(QTComponentOpenException, QTComponent::kInvalidComponentID, "No component");
        applySettings(*container);
    } catch (const ErrorException& e) {
        status = static_cast<OSStatus>(e.error().code());
        log("Unable to restore settings: %@", e.reason());
    }
    if (status != 0) {
        writeDiagnostic(__FILE__, __LINE__, "SCSetSettingsFromAtomContainer", status);
        platform::Exception::raise(kCantLoadSettingsException, "Unable to restore settings. Error %d", status);
    }
}

SavedSettings AbstractSettings::savedSettings() const {
    return SavedSettings(settingsAsAtomContainer()->asData());
}

bool AbstractSettings::show(SavedSettings& settings) {
    try {
        loadSettings(&settings);
        if (showComponent() != 0) return false;
        std::shared_ptr<QTCocoaAtomContainer> container;
        try {
            container = settingsAsAtomContainer();
        } catch (const ErrorException& e) {
            const auto status = static_cast<long>(e.error().code());
            writeDiagnostic(__FILE__, __LINE__, "SCGetSettingsAsAtomContainer", status);
            log("Unble to show settings dialog, error %d", status);
            return false;
        }
        settings.setAtomContainer(container->asData());
        return true;
    } catch (const platform::Exception& e) {
        log("Unble to show settings dialog, error %@", e.reason());
        return false;
    }
}

std::string AbstractSettings::settingsDescription() const {
    return platform::Bundle::mainBundle().localizedString("Unknown format", "");
}
