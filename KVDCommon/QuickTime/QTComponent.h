#pragma once
// One registered component of the media layer's registry (platform/media/ComponentRegistry.h)
// as the framework sees it: identity (type, subtype, manufacturer), name, information,
// version, description and the component searches. Equal when the three codes are equal.
//
// Threads: a QTComponent only reads the registry, which is immutable once filled; any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KVDCommonTiger/ErrorException.h"
#include "KVDCommonTiger/StringAdditions.h"
#include "foundation/Value.h"
#include "media/ComponentRegistry.h"

// The component search record.
using ComponentDescription = platform::media::ComponentDescription;

// The four characters of a component code; 0 (no code) is the empty text so that the
// user-defaults keys of components without a manufacturer stay printable and read back as 0.
std::string componentCodeText(OSType code);
OSType componentCodeFromText(const std::string& text);

// "component.<type>.<subtype>.<manufacturer>"
std::string componentKey(OSType type, OSType subType, OSType manufacturer);
// `qtComponentKey` of an entry dictionary: the key from its "type", "subtype" and "manufacturer".
std::string qtComponentKey(const platform::Value::Dictionary& entry);

// An opened component; closing it twice, or a default one, does nothing.
struct ComponentInstance {
    const platform::media::RegisteredComponent* component = nullptr;
    explicit operator bool() const { return component != nullptr; }
};

class QTComponent : public platform::Object {
public:
    static constexpr const char* kClassName = "QTComponent";
    // Status of a call on a component that is not registered.
    static constexpr OSStatus kInvalidComponentID = -3000;

    // `component` is an element of `registry`, which must outlive the object.
    QTComponent(const platform::media::RegisteredComponent* component,
                const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());
    static std::shared_ptr<QTComponent> componentWithQuickTimeComponent(
        const platform::media::RegisteredComponent* component,
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());

    std::string className() const override { return kClassName; }
    const platform::media::RegisteredComponent* quickTimeComponent() const { return component_; }

    // Raises QTComponentOpenException "Can't open component" for a component not in the registry.
    ComponentInstance open() const;
    // Raises QTComponentCloseException "Can't close component" for an instance of another component.
    void close(ComponentInstance& instance) const;
    // Fills what is asked for; raises QTComponentInfoException "Can't get component info".
    void getComponentInfo(ComponentDescription* description, std::string* name, std::string* info) const;

    OSType type() const;
    OSType subType() const;
    OSType manufacturer() const;
    std::string name() const;
    std::string info() const;
    // "%hu.%hu" of the version's high and low 16 bits; opens and closes the component.
    std::string versionString() const;
    // The localised "qtCompDesc" text with the codes, name, version and info.
    std::string description() const override;

    // NO for none or another class; else equal codes.
    bool isEqualTo(const platform::Object* other) const;
    // The component's user-defaults key (`keyString`).
    std::string keyString() const;

    static void clearDescription(ComponentDescription& description) { description = {}; }
    // The next match after `last` (none: the first), or none.
    static std::shared_ptr<QTComponent> nextComponent(
        const ComponentDescription& description, const QTComponent* last,
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());
    static std::shared_ptr<QTComponent> findComponent(
        const ComponentDescription& description,
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());
    static std::vector<std::shared_ptr<QTComponent>> findComponents(
        const ComponentDescription& description,
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());
    static std::vector<std::shared_ptr<QTComponent>> allComponents(
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());

private:
    const platform::media::RegisteredComponent& checked(const char* exceptionName, const char* reason) const;

    const platform::media::RegisteredComponent* component_;
    const platform::media::ComponentRegistry* registry_;
};

// Points the atom-container dumper's codec names at the registry's compressors; called at start.
void installCodecNameLookup(
    const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared());
