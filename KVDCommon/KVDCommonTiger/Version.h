#pragma once
// The version record of the running system and of QuickTime, the operations that read them,
// and the application's name from its bundle. Callers pick code paths by release: 10.4
// (Tiger), 10.5 (Leopard), 10.6 (Snow Leopard).

#include <cstdint>
#include <string>

namespace platform {
class Bundle;
}  // namespace platform

class Version {
public:
    Version() = default;
    Version(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t version = 0)
        : major_(major), minor_(minor), build_(build), version_(version) {}

    std::int32_t major() const { return major_; }
    std::int32_t minor() const { return minor_; }
    std::int32_t build() const { return build_; }
    // QuickTime's packed version value; 0 for system versions.
    std::int32_t version() const { return version_; }
    void setMajor(std::int32_t value) { major_ = value; }
    void setMinor(std::int32_t value) { minor_ = value; }
    void setBuild(std::int32_t value) { build_ = value; }
    void setVersion(std::int32_t value) { version_ = value; }

    // 10.4, 10.5 and 10.6 whatever the third number.
    bool isTiger() const { return major_ == 10 && minor_ == 4; }
    bool isLeopard() const { return major_ == 10 && minor_ == 5; }
    bool isSnowLeopard() const { return major_ == 10 && minor_ == 6; }

    // "major.minor.build"
    std::string description() const;

    bool operator==(const Version&) const = default;

private:
    std::int32_t major_ = 0;
    std::int32_t minor_ = 0;
    std::int32_t build_ = 0;
    std::int32_t version_ = 0;
};

namespace Utils {

// The running system's version from its product version text; 0.0.0 when there is none.
Version systemVersion();
// The installed QuickTime's version from its packed value; all 0 when the selector fails.
Version quickTimeVersion();
// Whether QuickTime is older than 7.1.3 (final release).
bool upgradeQuickTime();

}  // namespace Utils

// The main bundle's "CFBundleExecutable" (the name crash reports send); empty when it has none.
// The second form reads the given bundle.
std::string applicationName();
std::string applicationName(const platform::Bundle& bundle);
