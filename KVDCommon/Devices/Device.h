#pragma once
// Codec descriptors: a codec's shown name paired with its four-character type, built from the
// image compressors of the component registry (so only codecs this build can encode). Presets
// keep the type's text as their `compressorID`.
//
// Threads: a descriptor belongs to the thread that made it; the class operations read the
// registry, which is immutable once filled, from any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "KVDCommonTiger/StringAdditions.h"
#include "foundation/Value.h"
#include "media/ComponentRegistry.h"

class Device : public platform::Object, public Loggable<Device> {
public:
    static constexpr const char* kClassName = "Device";

    // `initWithNameAndID:ident:alive:`; no raw type.
    Device(std::string name, std::string identifier, bool alive);

    std::string className() const override { return kClassName; }

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    std::optional<OSType> rawType() const { return rawType_; }
    void setRawType(std::optional<OSType> rawType) { rawType_ = rawType; }
    bool isAlive() const { return isAlive_; }

    // YES for an object of this very class (not a subclass) with an equal raw type.
    bool isEqualTo(const platform::Object* other) const;
    // "%@ (%@, ID:%@)": name, identifier, raw type.
    std::string description() const override;

    // One descriptor per registered image compressor, in registry order; a fresh list each call.
    static std::vector<std::shared_ptr<Device>> compressionFormats(
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());
    // The first descriptor whose identifier is the code's text, or none (logged).
    static std::shared_ptr<Device> compressorForType(
        OSType code, const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());

private:
    std::string name_;
    std::string identifier_;
    std::optional<OSType> rawType_;
    bool isAlive_;
};
