#include "QuickTime/QTComponent.h"

#include <algorithm>

#include "QuickTime/AtomContainerDumper.h"
#include "foundation/Bundle.h"

using platform::media::ComponentRegistry;
using platform::media::RegisteredComponent;

std::string componentCodeText(OSType code) {
    return code == 0 ? std::string() : osTypeToString(code);
}

OSType componentCodeFromText(const std::string& text) {
    return stringToOSType(text);
}

std::string componentKey(OSType type, OSType subType, OSType manufacturer) {
    return platform::format("component.%@.%@.%@", componentCodeText(type), componentCodeText(subType),
                            componentCodeText(manufacturer));
}

std::string qtComponentKey(const platform::Value::Dictionary& entry) {
    auto text = [&entry](const char* key) {
        const auto it = entry.find(key);
        return it == entry.end() ? std::string() : it->second.stringValue();
    };
    return platform::format("component.%@.%@.%@", text("type"), text("subtype"), text("manufacturer"));
}

QTComponent::QTComponent(const RegisteredComponent* component, const ComponentRegistry& registry)
    : component_(component), registry_(&registry) {}

std::shared_ptr<QTComponent> QTComponent::componentWithQuickTimeComponent(const RegisteredComponent* component,
                                                                          const ComponentRegistry& registry) {
    return std::make_shared<QTComponent>(component, registry);
}

const RegisteredComponent& QTComponent::checked(const char* exceptionName, const char* reason) const {
    const auto& all = registry_->components();
    const bool registered = component_ && std::any_of(all.begin(), all.end(), [this](const RegisteredComponent& c) {
                                return &c == component_;
                            });
    if (!registered) ErrorException::raise(exceptionName, kInvalidComponentID, reason);
    return *component_;
}

ComponentInstance QTComponent::open() const {
    return ComponentInstance{&checked(QTComponentOpenException, "Can't open component")};
}

void QTComponent::close(ComponentInstance& instance) const {
    if (!instance) return;
    if (instance.component != component_)
        ErrorException::raise(QTComponentCloseException, kInvalidComponentID, "Can't close component");
    instance.component = nullptr;
}

void QTComponent::getComponentInfo(ComponentDescription* description, std::string* name, std::string* info) const {
    const auto& c = checked(QTComponentInfoException, "Can't get component info");
    if (description) *description = ComponentDescription{c.type, c.subType, c.manufacturer, c.flags, 0};
    if (name) *name = c.name;
    if (info) *info = c.info;
}

OSType QTComponent::type() const {
    ComponentDescription d;
    getComponentInfo(&d, nullptr, nullptr);
    return d.type;
}

OSType QTComponent::subType() const {
    ComponentDescription d;
    getComponentInfo(&d, nullptr, nullptr);
    return d.subType;
}

OSType QTComponent::manufacturer() const {
    ComponentDescription d;
    getComponentInfo(&d, nullptr, nullptr);
    return d.manufacturer;
}

std::string QTComponent::name() const {
    std::string text;
    getComponentInfo(nullptr, &text, nullptr);
    return text;
}

std::string QTComponent::info() const {
    std::string text;
    getComponentInfo(nullptr, nullptr, &text);
    return text;
}

std::string QTComponent::versionString() const {
    ComponentInstance instance = open();
    const std::uint32_t version = instance.component->version;
    close(instance);
    return platform::format("%hu.%hu", static_cast<unsigned short>(version >> 16),
                            static_cast<unsigned short>(version & 0xFFFF));
}

std::string QTComponent::description() const {
    std::string version;
    try {
        version = versionString();
    } catch (const platform::Exception& e) {
        version = platform::format("Can't get version, error (%@)", e.description());
    }
    const std::string text = platform::Bundle::mainBundle().localizedString(
        "qtCompDesc", "Type: %@, Subtype: %@, Manufacturer: %@, Name: %@, Version: %@\nInfo: %@");
    return platform::format(text, componentCodeText(type()), componentCodeText(subType()),
                            componentCodeText(manufacturer()), name(), version, info());
}

bool QTComponent::isEqualTo(const platform::Object* other) const {
    const auto* component = dynamic_cast<const QTComponent*>(other);
    if (!component) return false;
    return manufacturer() == component->manufacturer() && type() == component->type() &&
           subType() == component->subType();
}

std::string QTComponent::keyString() const {
    return componentKey(type(), subType(), manufacturer());
}

std::shared_ptr<QTComponent> QTComponent::nextComponent(const ComponentDescription& description,
                                                        const QTComponent* last, const ComponentRegistry& registry) {
    const auto* next = registry.findNext(description, last ? last->component_ : nullptr);
    return next ? componentWithQuickTimeComponent(next, registry) : nullptr;
}

std::shared_ptr<QTComponent> QTComponent::findComponent(const ComponentDescription& description,
                                                        const ComponentRegistry& registry) {
    return nextComponent(description, nullptr, registry);
}

std::vector<std::shared_ptr<QTComponent>> QTComponent::findComponents(const ComponentDescription& description,
                                                                      const ComponentRegistry& registry) {
    std::vector<std::shared_ptr<QTComponent>> found;
    for (const auto* c : registry.find(description)) found.push_back(componentWithQuickTimeComponent(c, registry));
    return found;
}

std::vector<std::shared_ptr<QTComponent>> QTComponent::allComponents(const ComponentRegistry& registry) {
    return findComponents(ComponentDescription{}, registry);
}

void installCodecNameLookup(const ComponentRegistry& registry) {
    setCodecNameLookup([&registry](std::uint32_t code) -> std::string {
        if (code == 0) return "NULL";
        std::string name = registry.compressorName(code);
        return name.empty() ? printableOSType(code) : name;
    });
}
