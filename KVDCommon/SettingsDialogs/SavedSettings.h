#pragma once
// One settings atom container kept as bytes: the stored form of a preset's, a job's and a
// factory settings file's compression settings. Archived under the single key "atomContainer"
// (nothing is written when empty). A settings file is a keyed archive whose root object is a
// SavedSettings, named "<folder>/<name>.video-settings" or ".audio-settings".
//
// Threads: a plain value; no shared state.

#include <optional>
#include <string>

#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

namespace platform {
class Bundle;
}

// Which of a preset's two settings a file holds.
enum class SettingsKind { Video, Audio };

// A settings file larger than this is not read.
inline constexpr std::size_t kMaximumSettingsFileBytes = 4u << 20;

class SavedSettings : public platform::Archivable {
public:
    static constexpr const char* kClassName = "SavedSettings";

    SavedSettings() = default;
    explicit SavedSettings(platform::Value::Data bytes) : atomContainer_(std::move(bytes)) {}

    // A copy of the container's bytes, or none when empty.
    std::optional<platform::Value::Data> atomContainer() const;
    void setAtomContainer(const platform::Value::Data& bytes) { atomContainer_ = bytes; }
    std::uint32_t atomContainerSize() const { return static_cast<std::uint32_t>(atomContainer_.size()); }
    bool isEmpty() const { return atomContainer_.empty(); }

    std::string className() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<SavedSettings> initWithCoder(platform::KeyedUnarchiver& coder);

    // The keyed archive with this object as root, and back. A damaged archive, or one whose root
    // is not a SavedSettings, raises NSInvalidUnarchiveOperationException.
    platform::Value::Data archivedData() const;
    static std::shared_ptr<SavedSettings> fromArchivedData(std::span<const std::uint8_t> data);

    // "%@/%@.%@-settings": folder, name, "video" or "audio".
    static std::string settingsFilePath(const std::string& folder, const std::string& name, SettingsKind kind);
    // Written atomically.
    void writeToFile(const std::string& path) const;
    static std::shared_ptr<SavedSettings> readFromFile(const std::string& path);
    // `loadFromBundle:named:vidSettings:`: a settings file of the bundle's resources; a missing
    // file raises "Server" / "Unable to locate %@".
    static std::shared_ptr<SavedSettings> loadFromBundle(const platform::Bundle& bundle, const std::string& name,
                                                         SettingsKind kind);

private:
    platform::Value::Data atomContainer_;
};

// Registers the archivable classes of the common framework; called once at start.
void registerCommonArchivableClasses();
