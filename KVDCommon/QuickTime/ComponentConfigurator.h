#pragma once
// The catalogue of movie exporters that the preset editor offers as special output formats,
// with each one's user setting ("enabled", "useFolder") kept in the user defaults under
// "component.<type>.<subtype>.<manufacturer>". A change of an entry's "enabled" is saved
// 0.3 s later (every entry changed in the meantime, not only the last one) and announced with
// kQTComponentConfigChanged.
//
// Threads: owner thread only (the main thread), whose run loop carries the save timer. A
// pending timer keeps the configurator alive until it fires.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "QuickTime/QTComponent.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"

inline constexpr const char* kQTComponentConfigChanged = "kQTComponentConfigChanged";

// One catalogue entry: the dictionary of "type", "subtype", "manufacturer", "enabled",
// "useFolder", "name", "info", "tip" (and the variation's "width", "height", "resizeMode",
// "resize"), answering and announcing its values by key. An absent key answers null.
class ComponentEntry : public platform::Object, public platform::KeyValueObservable {
public:
    static constexpr const char* kClassName = "ComponentEntry";

    explicit ComponentEntry(platform::Value::Dictionary values = {}) : values_(std::move(values)) {}

    std::string className() const override { return kClassName; }
    std::string description() const override { return platform::Value(values_).description(); }

    platform::Value valueForKey(std::string_view key) const override {
        const auto it = values_.find(key);
        return it == values_.end() ? platform::Value() : it->second;
    }
    // A null value removes the key; the change is announced either way.
    void setValueForKey(const platform::Value& value, std::string_view key) override;

    const platform::Value::Dictionary& dictionary() const { return values_; }
    std::string qtComponentKey() const { return ::qtComponentKey(values_); }
    OSType code(std::string_view key) const { return componentCodeFromText(valueForKey(key).stringValue()); }

private:
    platform::Value::Dictionary values_;
};
using ComponentEntryRef = std::shared_ptr<ComponentEntry>;

class ComponentConfigurator : public platform::Object,
                              public Loggable<ComponentConfigurator>,
                              public std::enable_shared_from_this<ComponentConfigurator> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr const char* kClassName = "ComponentConfigurator";
    static constexpr double kSaveDelaySeconds = 0.3;

    // Registers the factory defaults with `defaults`, then builds the list (`findCompressors`).
    static std::shared_ptr<ComponentConfigurator> create(
        const platform::media::ComponentRegistry& registry = platform::media::ComponentRegistry::shared(),
        platform::UserDefaults& defaults = platform::UserDefaults::standardUserDefaults(),
        platform::RunLoop& runLoop = platform::RunLoop::main(),
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    ComponentConfigurator(Passkey, const platform::media::ComponentRegistry& registry, platform::UserDefaults& defaults,
                          platform::RunLoop& runLoop, platform::NotificationCenter& center);
    ~ComponentConfigurator() override;
    ComponentConfigurator(const ComponentConfigurator&) = delete;
    ComponentConfigurator& operator=(const ComponentConfigurator&) = delete;

    std::string className() const override { return kClassName; }

    // The factory rows, keyed by their user-defaults key; built once.
    static const platform::Value::Dictionary& factoryDefaults();

    const std::vector<ComponentEntryRef>& compressors() const { return compressors_; }
    void setCompressors(std::vector<ComponentEntryRef> compressors);

    void findCompressors();
    void addComp(const QTComponent& component);
    void addVariations();

    // The first entry with these three codes, or none.
    ComponentEntryRef compressorForType(OSType type, OSType subType, OSType manufacturer) const;
    // NO only for an entry whose "useFolder" is a true number; YES for no setting.
    bool outputsMovie(const std::string& type, const std::string& subType, const std::string& manufacturer) const;
    // 0 for 'appl' or no maker, 1 'ElGt', 2 'musi' or 'soun', else the code (read unsigned, so
    // every other maker sorts after these groups).
    static std::int64_t deriveManufacturerGroup(const ComponentEntry& entry);

    platform::Value::Dictionary defaultsFor(const QTComponent& component) const;
    // Stores the whole entry under its key and writes the user defaults at once.
    void storeDefaultsFor(const ComponentEntry& entry);

    void associateTagWithType(int tag, const ComponentEntryRef& entry);
    ComponentEntryRef lookupCompressorUsingTag(int tag) const;
    void clearAssociations() { compressorLookup_.clear(); }
    std::vector<ComponentEntryRef> unassociated() const;

    // Whether a save is pending (the timer armed and not yet fired).
    bool hasPendingSave() const { return sendNotificationComponentConfiguration_.isValid(); }

private:
    void observe(const ComponentEntryRef& entry);
    void stopObserving();
    void enabledChanged(const ComponentEntryRef& entry);
    void saveChangedEntries();
    void sortCompressors();

    // Owner thread only.
    const platform::media::ComponentRegistry& registry_;
    platform::UserDefaults& defaults_;
    platform::RunLoop& runLoop_;
    platform::NotificationCenter& center_;
    std::vector<ComponentEntryRef> compressors_;
    std::map<std::string, ComponentEntryRef> compressorLookup_;  // decimal tag -> entry
    platform::RunLoop::Timer sendNotificationComponentConfiguration_;
    std::vector<ComponentEntryRef> changedSinceArmed_;  // in order of first change, each once
    std::vector<std::pair<ComponentEntryRef, platform::KeyValueObservable::ObserverToken>> observed_;
};
