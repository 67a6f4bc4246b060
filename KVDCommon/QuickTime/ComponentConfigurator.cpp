#include "QuickTime/ComponentConfigurator.h"

#include <algorithm>
#include <cctype>

#include "QuickTime/FourCharCode.h"
#include "foundation/Bundle.h"

using platform::Value;
using platform::media::ComponentRegistry;

namespace {

constexpr OSType kMovieExportType = fourCharCode("spit");
constexpr OSType kApple = fourCharCode("appl");
constexpr OSType kM4V = fourCharCode("M4V ");

std::string localized(const char* key) {
    return platform::Bundle::mainBundle().localizedString(key, key);
}

void addDefault(Value::Dictionary& table, OSType type, OSType subType, OSType manufacturer, bool enabled,
                bool useFolder) {
    table[componentKey(type, subType, manufacturer)] = Value::Dictionary{
        {"type", componentCodeText(type)},
        {"subtype", componentCodeText(subType)},
        {"manufacturer", componentCodeText(manufacturer)},
        {"enabled", enabled},
        {"useFolder", useFolder},
    };
}

bool lessCaseInsensitive(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// --- ComponentEntry ------------------------------------------------------------------------

void ComponentEntry::setValueForKey(const Value& value, std::string_view key) {
    changeValueForKey(key, [&] {
        if (value.isNull())
            values_.erase(std::string(key));
        else
            values_[std::string(key)] = value;
    });
}

// --- ComponentConfigurator -----------------------------------------------------------------

const Value::Dictionary& ComponentConfigurator::factoryDefaults() {
    static const Value::Dictionary table = [] {
        Value::Dictionary t;
        const OSType none = 0;
        addDefault(t, kMovieExportType, fourCharCode("3gpp"), kApple, true, false);
        addDefault(t, kMovieExportType, fourCharCode("AIFF"), kApple, true, false);
        addDefault(t, kMovieExportType, fourCharCode("ASF_"), fourCharCode("TELE"), true, false);
        addDefault(t, kMovieExportType, fourCharCode("BMPf"), none, false, true);
        addDefault(t, kMovieExportType, fourCharCode("FLC "), kApple, true, false);
        addDefault(t, kMovieExportType, kM4V, kApple, true, false);
        addDefault(t, kMovieExportType, fourCharCode("M4VH"), kApple, true, false);
        addDefault(t, kMovieExportType, fourCharCode("M4VP"), kApple, true, false);
        addDefault(t, kMovieExportType, fourCharCode("Midi"), fourCharCode("musi"), false, false);
        addDefault(t, kMovieExportType, fourCharCode("OggS"), fourCharCode("Xiph"), true, false);
        addDefault(t, kMovieExportType, fourCharCode("PICT"), none, false, false);
        addDefault(t, kMovieExportType, fourCharCode("TEXT"), fourCharCode("text"), false, false);
        addDefault(t, kMovieExportType, fourCharCode("VfW "), kApple, true, false);
        addDefault(t, kMovieExportType, fourCharCode("embd"), none, false, false);
        addDefault(t, kMovieExportType, fourCharCode("grex"), kApple, true, true);
        return t;
    }();
    return table;
}

std::shared_ptr<ComponentConfigurator> ComponentConfigurator::create(const ComponentRegistry& registry,
                                                                     platform::UserDefaults& defaults,
                                                                     platform::RunLoop& runLoop,
                                                                     platform::NotificationCenter& center) {
    auto configurator = std::make_shared<ComponentConfigurator>(Passkey{}, registry, defaults, runLoop, center);
    configurator->findCompressors();
    return configurator;
}

ComponentConfigurator::ComponentConfigurator(Passkey, const ComponentRegistry& registry,
                                             platform::UserDefaults& defaults, platform::RunLoop& runLoop,
                                             platform::NotificationCenter& center)
    : registry_(registry), defaults_(defaults), runLoop_(runLoop), center_(center) {
    // Registered values never overwrite what the user stored.
    defaults_.registerDefaults(factoryDefaults());
}

ComponentConfigurator::~ComponentConfigurator() {
    stopObserving();
}

void ComponentConfigurator::setCompressors(std::vector<ComponentEntryRef> compressors) {
    stopObserving();
    compressors_ = std::move(compressors);
}

void ComponentConfigurator::stopObserving() {
    for (auto& [entry, token] : observed_) entry->removeObserver(token);
    observed_.clear();
}

void ComponentConfigurator::findCompressors() {
    try {
        defaults_.synchronize();
    } catch (const platform::Exception& e) {
        log("Can't write the user defaults: %@", e.reason());
    }
    setCompressors({});
    const ComponentDescription exporters{kMovieExportType, 0, 0, platform::media::kCanMovieExportFiles,
                                         platform::media::kCanMovieExportFiles};
    for (const auto& component : QTComponent::findComponents(exporters, registry_)) {
        if (component->subType() == platform::media::kQuickTimeMovieSubType) continue;
        if (compressorForType(component->type(), component->subType(), component->manufacturer())) continue;
        addComp(*component);
    }
    addVariations();
    sortCompressors();
}

void ComponentConfigurator::sortCompressors() {
    std::stable_sort(
        compressors_.begin(), compressors_.end(), [](const ComponentEntryRef& a, const ComponentEntryRef& b) {
            const auto groupA = deriveManufacturerGroup(*a), groupB = deriveManufacturerGroup(*b);
            if (groupA != groupB) return groupA < groupB;
            return lessCaseInsensitive(a->valueForKey("name").stringValue(), b->valueForKey("name").stringValue());
        });
}

void ComponentConfigurator::addComp(const QTComponent& component) {
    if (compressorForType(component.type(), component.subType(), component.manufacturer())) {
        log("Compressor %@ already exists - skipped", component.name());
        return;
    }
    Value::Dictionary values = defaultsFor(component);
    if (!values.count("enabled")) values["enabled"] = true;
    values["type"] = componentCodeText(component.type());
    values["subtype"] = componentCodeText(component.subType());
    values["manufacturer"] = componentCodeText(component.manufacturer());
    values["info"] = component.info();
    values["name"] = component.name();
    values["tip"] = component.description();
    auto entry = std::make_shared<ComponentEntry>(std::move(values));
    observe(entry);
    compressors_.push_back(std::move(entry));
}

void ComponentConfigurator::addVariations() {
    if (auto fifth = compressorForType(kMovieExportType, kM4V, kApple))
        fifth->setValueForKey(localized("iPod - 5th gen and above"), "name");
    // Shares the user-defaults key of the entry above and is not observed, so its setting is
    // neither read from nor written to the user defaults.
    const std::string fourth = localized("iPod - 4th gen and below");
    compressors_.push_back(std::make_shared<ComponentEntry>(Value::Dictionary{
        {"type", componentCodeText(kMovieExportType)},
        {"subtype", componentCodeText(kM4V)},
        {"manufacturer", componentCodeText(kApple)},
        {"name", fourth},
        {"info", fourth},
        {"tip", fourth},
        {"enabled", true},
        {"width", 320},
        {"height", 240},
        {"resizeMode", 0},
        {"resize", true},
    }));
}

void ComponentConfigurator::observe(const ComponentEntryRef& entry) {
    std::weak_ptr<ComponentConfigurator> weakSelf = weak_from_this();
    std::weak_ptr<ComponentEntry> weakEntry = entry;
    const auto token = entry->addObserver("enabled", [weakSelf, weakEntry](const platform::KeyValueChange&) {
        auto self = weakSelf.lock();
        auto changed = weakEntry.lock();
        if (self && changed) self->enabledChanged(changed);
    });
    observed_.emplace_back(entry, token);
}

void ComponentConfigurator::enabledChanged(const ComponentEntryRef& entry) {
    sendNotificationComponentConfiguration_.invalidate();
    if (std::find(changedSinceArmed_.begin(), changedSinceArmed_.end(), entry) == changedSinceArmed_.end())
        changedSinceArmed_.push_back(entry);
    // The timer holds the configurator until it fires.
    sendNotificationComponentConfiguration_ =
        runLoop_.performAfter(kSaveDelaySeconds, [self = shared_from_this()] { self->saveChangedEntries(); });
}

void ComponentConfigurator::saveChangedEntries() {
    const auto changed = std::move(changedSinceArmed_);
    changedSinceArmed_.clear();
    sendNotificationComponentConfiguration_ = {};
    for (const auto& entry : changed) {
        try {
            storeDefaultsFor(*entry);
        } catch (const platform::Exception& e) {
            log("Can't store the setting of %@: %@", entry->qtComponentKey(), e.reason());
        }
    }
    center_.post(kQTComponentConfigChanged, shared_from_this());
}

ComponentEntryRef ComponentConfigurator::compressorForType(OSType type, OSType subType, OSType manufacturer) const {
    ComponentEntryRef found;
    for (const auto& entry : compressors_) {
        if (entry->code("type") == type && entry->code("subtype") == subType &&
            entry->code("manufacturer") == manufacturer) {
            found = entry;
            break;
        }
    }
    const std::string checking = platform::format("Checking for %@/%@, %@", printableOSType(type),
                                                  printableOSType(subType), printableOSType(manufacturer));
    if (found)
        logMessage(kLoggingDebug, "%@, found %@", checking, found->description());
    else
        logMessage(kLoggingDebug, "%@, didn't find it", checking);
    return found;
}

bool ComponentConfigurator::outputsMovie(const std::string& type, const std::string& subType,
                                         const std::string& manufacturer) const {
    const auto entry = compressorForType(componentCodeFromText(type), componentCodeFromText(subType),
                                         componentCodeFromText(manufacturer));
    if (entry) {
        const Value useFolder = entry->valueForKey("useFolder");
        if (useFolder.isNumber()) return !useFolder.boolValue();
        if (!useFolder.isNull())
            log("Got %@ (not a NSNumber) for the value - dunnot what to do with it", useFolder.description());
    }
    logMessage(kLoggingVideo, "No configuration for %@/%@, assuming that it does output a movie", type, subType);
    return true;
}

std::int64_t ComponentConfigurator::deriveManufacturerGroup(const ComponentEntry& entry) {
    const OSType maker = entry.code("manufacturer");
    if (maker == kApple || maker == 0) return 0;
    if (maker == fourCharCode("ElGt")) return 1;
    if (maker == fourCharCode("musi") || maker == fourCharCode("soun")) return 2;
    return static_cast<std::int64_t>(maker);
}

Value::Dictionary ComponentConfigurator::defaultsFor(const QTComponent& component) const {
    return defaults_.dictionaryForKey(component.keyString());
}

void ComponentConfigurator::storeDefaultsFor(const ComponentEntry& entry) {
    defaults_.setObject(entry.dictionary(), entry.qtComponentKey());
    defaults_.synchronize();
}

void ComponentConfigurator::associateTagWithType(int tag, const ComponentEntryRef& entry) {
    if (std::find(compressors_.begin(), compressors_.end(), entry) == compressors_.end()) {
        log("Couldn't associate tag %d, nothing found for %@", tag, entry ? entry->description() : std::string("nil"));
        return;
    }
    compressorLookup_[std::to_string(tag)] = entry;
}

ComponentEntryRef ComponentConfigurator::lookupCompressorUsingTag(int tag) const {
    const auto it = compressorLookup_.find(std::to_string(tag));
    return it == compressorLookup_.end() ? nullptr : it->second;
}

std::vector<ComponentEntryRef> ComponentConfigurator::unassociated() const {
    std::vector<ComponentEntryRef> left;
    for (const auto& entry : compressors_) {
        const bool mapped = std::any_of(compressorLookup_.begin(), compressorLookup_.end(),
                                        [&entry](const auto& pair) { return pair.second == entry; });
        if (!mapped) left.push_back(entry);
    }
    return left;
}
