#pragma once
// One settings atom container kept as bytes: the stored form of a preset's, a job's and a
// factory settings file's compression settings. Archived under the single key "atomContainer"
// (nothing is written when empty).

#include <optional>

#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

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

private:
    platform::Value::Data atomContainer_;
};

// Registers the archivable classes of the common framework; called once at start.
void registerCommonArchivableClasses();
