#include "Devices/Device.h"

#include <typeinfo>

Device::Device(std::string name, std::string identifier, bool alive)
    : name_(std::move(name)), identifier_(std::move(identifier)), isAlive_(alive) {}

bool Device::isEqualTo(const platform::Object* other) const {
    if (!other || typeid(*other) != typeid(Device)) return false;
    return static_cast<const Device*>(other)->rawType_ == rawType_;
}

std::string Device::description() const {
    const std::string raw = rawType_ ? std::to_string(*rawType_) : std::string("(null)");
    return platform::format("%@ (%@, ID:%@)", name_, identifier_, raw);
}

std::vector<std::shared_ptr<Device>> Device::compressionFormats(const platform::media::ComponentRegistry& registry) {
    std::vector<std::shared_ptr<Device>> formats;
    for (const auto* compressor : registry.find({platform::media::kImageCompressorType, 0, 0, 0, 0})) {
        auto device = std::make_shared<Device>(compressor->name, osTypeToString(compressor->subType), true);
        device->setRawType(compressor->subType);
        formats.push_back(std::move(device));
    }
    return formats;
}

std::shared_ptr<Device> Device::compressorForType(OSType code, const platform::media::ComponentRegistry& registry) {
    const auto formats = compressionFormats(registry);
    if (formats.empty()) {
        logLine(kClassName, "No video compressors. That's kinda bad");
        return nullptr;
    }
    const std::string text = osTypeToString(code);
    for (const auto& device : formats)
        if (device->identifier() == text) return device;
    logLine(kClassName, "Didn't find codec of type %@", text);
    return nullptr;
}
