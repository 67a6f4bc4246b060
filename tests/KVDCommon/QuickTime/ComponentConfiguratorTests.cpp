#include "QuickTime/ComponentConfigurator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "QuickTime/AtomContainerDumper.h"
#include "QuickTime/Constants.h"
#include "QuickTime/FourCharCode.h"

using platform::Value;
using platform::media::ComponentRegistry;
using platform::media::RegisteredComponent;

namespace {

RegisteredComponent exporter(const char* subType, const char* maker, const char* name, std::uint32_t flags = 16 | 128) {
    RegisteredComponent c;
    c.type = fourCharCode("spit");
    c.subType = stringToOSType(subType);
    c.manufacturer = maker ? stringToOSType(maker) : 0;
    c.flags = flags;
    c.name = name;
    c.info = std::string(name) + " info";
    c.version = (7u << 16) | 6u;
    return c;
}

RegisteredComponent compressor(const char* subType, const char* name) {
    RegisteredComponent c;
    c.type = fourCharCode("imco");
    c.subType = stringToOSType(subType);
    c.manufacturer = fourCharCode("appl");
    c.name = name;
    return c;
}

// Exporters of every manufacturer group, the plain movie exporter, and one that cannot write files.
std::vector<RegisteredComponent> installed() {
    return {
        exporter("Xexp", "Xiph", "Ogg"),
        exporter("MooV", "appl", "QuickTime Movie"),
        exporter("TurH", "ElGt", "Turbo.264 HD"),
        exporter("M4V ", "appl", "iPod"),
        exporter("Midi", "musi", "MIDI"),
        exporter("snd ", "soun", "AU"),
        exporter("grex", "appl", "Image Sequence"),
        exporter("ASF_", "TELE", "Windows Media"),
        exporter("3gpp", "appl", "3G"),
        exporter("wxyz", "Acme", "acme format"),
        exporter("BMPf", nullptr, "BMP"),
        exporter("proc", "appl", "No Files", 128),
        compressor("rle ", "Animation"),
    };
}

class ComponentConfiguratorTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellux-catalogue-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        defaults_ = std::make_unique<platform::UserDefaults>(folder_ + "/defaults.plist");
        loop_.setClock(clock_);
    }
    void TearDown() override {
        loop_.setClock(platform::Clock::system());
        std::filesystem::remove_all(folder_);
    }

    std::shared_ptr<ComponentConfigurator> make() {
        return ComponentConfigurator::create(registry_, *defaults_, loop_, center_);
    }
    void advance(double seconds) {
        clock_->advance(seconds);
        while (loop_.runOnce(0)) {
        }
    }
    static std::vector<std::string> names(const std::vector<ComponentEntryRef>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e->valueForKey("name").stringValue());
        return out;
    }
    // What the user defaults file holds for a key once written (a fresh reader of the file).
    Value stored(const std::string& key) const { return platform::UserDefaults(defaults_->path()).objectForKey(key); }

    ComponentRegistry registry_{installed()};
    std::string folder_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>(100);
    platform::RunLoop& loop_ = platform::RunLoop::current();
    platform::NotificationCenter center_;
};

TEST_F(ComponentConfiguratorTest, ListsExportersByManufacturerGroupThenNameLeavingOutTheMovieExporter) {
    const auto catalogue = make();
    EXPECT_EQ(names(catalogue->compressors()), (std::vector<std::string>{
                                                   "3G", "BMP", "Image Sequence", "iPod - 4th gen and below",
                                                   "iPod - 5th gen and above",             // 'appl' and no maker
                                                   "Turbo.264 HD",                         // 'ElGt'
                                                   "AU", "MIDI",                           // 'musi' and 'soun'
                                                   "acme format", "Windows Media", "Ogg",  // by code: Acme, TELE, Xiph
                                               }));
    EXPECT_EQ(catalogue->compressorForType(fourCharCode("spit"), fourCharCode("MooV"), fourCharCode("appl")), nullptr);
}

TEST_F(ComponentConfiguratorTest, EntriesTakeStoredThenFactorySettingsAndUnknownExportersAreEnabled) {
    defaults_->setObject(Value::Dictionary{{"enabled", false}, {"name", "stale name"}}, "component.spit.3gpp.appl");
    const auto catalogue = make();
    struct Row {
        const char* subType;
        const char* maker;
        bool enabled;
        Value useFolder;
    };
    const Row rows[] = {
        {"3gpp", "appl", false, Value()},  // the user's value wins over the factory row
        {"Midi", "musi", false, false},    // factory row
        {"grex", "appl", true, true},      // factory row
        {"BMPf", "", false, true},         // factory row without a manufacturer
        {"wxyz", "Acme", true, Value()},   // neither stored nor a factory row
        {"TurH", "ElGt", true, Value()},
    };
    for (const auto& row : rows) {
        const auto entry =
            catalogue->compressorForType(fourCharCode("spit"), stringToOSType(row.subType), stringToOSType(row.maker));
        ASSERT_NE(entry, nullptr) << row.subType;
        EXPECT_EQ(entry->valueForKey("enabled").boolValue(), row.enabled) << row.subType;
        EXPECT_EQ(entry->valueForKey("useFolder"), row.useFolder) << row.subType;
        EXPECT_EQ(entry->valueForKey("subtype").stringValue(), row.subType);
        EXPECT_EQ(entry->valueForKey("manufacturer").stringValue(), row.maker);
    }
    const auto threeG = catalogue->compressorForType(fourCharCode("spit"), fourCharCode("3gpp"), fourCharCode("appl"));
    EXPECT_EQ(threeG->valueForKey("name").stringValue(), "3G");
    EXPECT_EQ(threeG->valueForKey("info").stringValue(), "3G info");
    EXPECT_EQ(threeG->valueForKey("tip").stringValue(),
              "Type: spit, Subtype: 3gpp, Manufacturer: appl, Name: 3G, Version: 7.6\nInfo: 3G info");
    EXPECT_EQ(threeG->qtComponentKey(), "component.spit.3gpp.appl");
}

TEST_F(ComponentConfiguratorTest, TheIPodVariationSharesTheKeyAndCarriesItsSize) {
    const auto catalogue = make();
    const auto& list = catalogue->compressors();
    const auto fourth = std::find_if(list.begin(), list.end(), [](const ComponentEntryRef& e) {
        return e->valueForKey("name").stringValue() == "iPod - 4th gen and below";
    });
    ASSERT_NE(fourth, list.end());
    const auto fifth = std::next(fourth);
    ASSERT_NE(fifth, list.end());
    EXPECT_EQ((*fifth)->valueForKey("name").stringValue(), "iPod - 5th gen and above");
    EXPECT_EQ((*fourth)->qtComponentKey(), (*fifth)->qtComponentKey());
    EXPECT_EQ((*fourth)->dictionary(), (Value::Dictionary{{"type", "spit"},
                                                          {"subtype", "M4V "},
                                                          {"manufacturer", "appl"},
                                                          {"name", "iPod - 4th gen and below"},
                                                          {"info", "iPod - 4th gen and below"},
                                                          {"tip", "iPod - 4th gen and below"},
                                                          {"enabled", true},
                                                          {"width", 320},
                                                          {"height", 240},
                                                          {"resizeMode", 0},
                                                          {"resize", true}}));
    // Not observed: switching it arms no save.
    (*fourth)->setValueForKey(false, "enabled");
    EXPECT_FALSE(catalogue->hasPendingSave());
}

TEST_F(ComponentConfiguratorTest, OutputsMovieUnlessTheSettingSaysFolder) {
    const auto catalogue = make();
    catalogue->compressorForType(fourCharCode("spit"), fourCharCode("wxyz"), fourCharCode("Acme"))
        ->setValueForKey("maybe", "useFolder");
    struct Case {
        const char* type;
        const char* subType;
        const char* maker;
        bool outputsMovie;
    };
    const Case cases[] = {
        {"spit", "grex", "appl", false}, {"spit", "BMPf", "", false},    {"spit", "3gpp", "appl", true},
        {"spit", "none", "none", true},  {"spit", "TurH", "ElGt", true},  // no "useFolder"
        {"spit", "wxyz", "Acme", true},                                   // not a number
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue->outputsMovie(c.type, c.subType, c.maker), c.outputsMovie) << c.subType;
}

TEST_F(ComponentConfiguratorTest, TwoSwitchesOfOneEntryWithinTheDelayStoreItAndNotifyOnce) {
    const auto catalogue = make();
    int notices = 0;
    center_.addObserver(
        kQTComponentConfigChanged, [&](const platform::Notification&) { ++notices; }, catalogue.get());
    const auto ogg = catalogue->compressorForType(fourCharCode("spit"), fourCharCode("Xexp"), fourCharCode("Xiph"));
    ogg->setValueForKey(false, "enabled");
    advance(0.2);
    ogg->setValueForKey(true, "enabled");
    advance(0.2);  // 0.4 s after the first switch, 0.2 s after the second: still waiting
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(stored("component.spit.Xexp.Xiph").isNull());
    advance(0.11);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(stored("component.spit.Xexp.Xiph")["enabled"].boolValue());
    EXPECT_FALSE(catalogue->hasPendingSave());
    advance(1);
    EXPECT_EQ(notices, 1);
}

TEST_F(ComponentConfiguratorTest, EveryEntryChangedBeforeTheTimerFiresIsStored) {
    const auto catalogue = make();
    int notices = 0;
    center_.addObserver(
        kQTComponentConfigChanged, [&](const platform::Notification&) { ++notices; }, catalogue.get());
    catalogue->compressorForType(fourCharCode("spit"), fourCharCode("grex"), fourCharCode("appl"))
        ->setValueForKey(false, "enabled");
    advance(0.1);
    catalogue->compressorForType(fourCharCode("spit"), fourCharCode("Midi"), fourCharCode("musi"))
        ->setValueForKey(true, "enabled");
    advance(0.31);
    EXPECT_EQ(notices, 1);
    const Value grex = stored("component.spit.grex.appl");
    EXPECT_FALSE(grex["enabled"].boolValue());
    EXPECT_TRUE(grex["useFolder"].boolValue());
    EXPECT_EQ(grex["name"].stringValue(), "Image Sequence");
    EXPECT_TRUE(stored("component.spit.Midi.musi")["enabled"].boolValue());
    // A new catalogue reads the stored settings back.
    const auto again = make();
    EXPECT_FALSE(again->compressorForType(fourCharCode("spit"), fourCharCode("grex"), fourCharCode("appl"))
                     ->valueForKey("enabled")
                     .boolValue());
}

TEST_F(ComponentConfiguratorTest, APendingSaveOutlivesTheCataloguesLastOwner) {
    auto catalogue = make();
    catalogue->compressorForType(fourCharCode("spit"), fourCharCode("3gpp"), fourCharCode("appl"))
        ->setValueForKey(false, "enabled");
    std::weak_ptr<ComponentConfigurator> weak = catalogue;
    catalogue.reset();
    EXPECT_FALSE(weak.expired());
    advance(0.31);
    EXPECT_TRUE(weak.expired());
    const Value threeG = stored("component.spit.3gpp.appl");
    EXPECT_EQ(threeG["name"].stringValue(), "3G");
    EXPECT_FALSE(threeG["enabled"].boolValue());
}

TEST_F(ComponentConfiguratorTest, TagsMapToEntriesInTheList) {
    const auto catalogue = make();
    const auto& list = catalogue->compressors();
    catalogue->associateTagWithType(7, list[1]);
    catalogue->associateTagWithType(3, list[0]);
    catalogue->associateTagWithType(9, std::make_shared<ComponentEntry>());  // not listed: ignored
    EXPECT_EQ(catalogue->lookupCompressorUsingTag(7), list[1]);
    EXPECT_EQ(catalogue->lookupCompressorUsingTag(3), list[0]);
    EXPECT_EQ(catalogue->lookupCompressorUsingTag(9), nullptr);
    const auto left = catalogue->unassociated();
    ASSERT_EQ(left.size(), list.size() - 2);
    EXPECT_EQ(left.front(), list[2]);
    catalogue->clearAssociations();
    EXPECT_EQ(catalogue->lookupCompressorUsingTag(7), nullptr);
    EXPECT_EQ(catalogue->unassociated().size(), list.size());
}

TEST(ComponentKeys, FactoryRowsAndKeysOfCodesWithoutManufacturer) {
    const auto& factory = ComponentConfigurator::factoryDefaults();
    EXPECT_EQ(factory.size(), 15u);
    EXPECT_EQ(componentKey(fourCharCode("spit"), fourCharCode("BMPf"), 0), "component.spit.BMPf.");
    const Value bmp = factory.at("component.spit.BMPf.");
    EXPECT_FALSE(bmp["enabled"].boolValue());
    EXPECT_TRUE(bmp["useFolder"].boolValue());
    EXPECT_EQ(qtComponentKey(bmp.dictionaryValue()), "component.spit.BMPf.");
    EXPECT_EQ(componentCodeFromText(bmp["manufacturer"].stringValue()), 0u);
    EXPECT_TRUE(factory.at("component.spit.grex.appl")["useFolder"].boolValue());
    EXPECT_TRUE(factory.at("component.spit.ASF_.TELE")["enabled"].boolValue());
}

TEST(ComponentGroups, ManufacturerGroups) {
    struct Case {
        const char* maker;
        std::int64_t group;
    };
    const Case cases[] = {{"appl", 0},
                          {"", 0},
                          {"ElGt", 1},
                          {"musi", 2},
                          {"soun", 2},
                          {"TELE", 0x54454C45},
                          {"\xC3\xA9xyz", 0x8E78797A}};  // 'éxyz' in Mac OS Roman sorts last
    for (const auto& c : cases)
        EXPECT_EQ(ComponentConfigurator::deriveManufacturerGroup(
                      ComponentEntry(Value::Dictionary{{"manufacturer", c.maker}})),
                  c.group)
            << c.maker;
}

TEST(QTComponentTest, IdentityDescriptionAndFailures) {
    const ComponentRegistry registry(installed());
    const auto threeG = QTComponent::findComponent({fourCharCode("spit"), fourCharCode("3gpp"), 0, 0, 0}, registry);
    ASSERT_NE(threeG, nullptr);
    EXPECT_EQ(threeG->versionString(), "7.6");
    EXPECT_EQ(threeG->keyString(), "component.spit.3gpp.appl");
    const auto again = QTComponent::componentWithQuickTimeComponent(threeG->quickTimeComponent(), registry);
    EXPECT_TRUE(threeG->isEqualTo(again.get()));
    EXPECT_FALSE(threeG->isEqualTo(nullptr));
    const ComponentEntry notAComponent;
    EXPECT_FALSE(threeG->isEqualTo(&notAComponent));
    EXPECT_EQ(QTComponent::findComponents({fourCharCode("spit"), 0, 0, 16, 16}, registry).size(), 11u);
    EXPECT_EQ(QTComponent::allComponents(registry).size(), installed().size());
    ComponentInstance instance = threeG->open();
    threeG->close(instance);
    threeG->close(instance);  // a closed instance does nothing

    // A component that is not in the registry cannot be used.
    const RegisteredComponent stray = exporter("zzzz", "appl", "stray");
    const QTComponent foreign(&stray, registry);
    try {
        foreign.open();
        FAIL() << "opened";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.name(), QTComponentOpenException);
        EXPECT_EQ(e.error().code(), QTComponent::kInvalidComponentID);
    }
    EXPECT_THROW(foreign.name(), ErrorException);
    EXPECT_THROW(foreign.versionString(), ErrorException);
}

TEST(CodecNames, TheDumperNamesCodecsFromTheRegistry) {
    const ComponentRegistry registry(installed());
    installCodecNameLookup(registry);
    EXPECT_EQ(codecComponentName(fourCharCode("rle ")), "Animation");
    EXPECT_EQ(codecComponentName(0), "NULL");
    EXPECT_EQ(codecComponentName(fourCharCode("zzzz")), "'zzzz'");
    setCodecNameLookup({});
}

TEST(CodecQuality, TableOrderAndRange) {
    const std::pair<std::int32_t, const char*> rows[] = {{0, "Min"},    {256, "Low"},       {512, "Normal"},
                                                         {768, "High"}, {1024, "Lossless"}, {1023, "Max"}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Constants::toCodecQuality(i), rows[i].first);
        EXPECT_EQ(Constants::videoQualityLabel(i), rows[i].second);
        EXPECT_EQ(Constants::videoQualityForCodecQ(rows[i].first), rows[i].second);
    }
    EXPECT_EQ(Constants::videoQualityForCodecQ(1000), "Unknown");
    for (const int bad : {-1, 6}) {
        try {
            Constants::toCodecQuality(bad);
            FAIL() << bad;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "InvalidArgument");
            EXPECT_EQ(e.reason(), platform::format("Codec quality value %d must be between 0 and 5", bad));
        }
    }
}

}  // namespace
