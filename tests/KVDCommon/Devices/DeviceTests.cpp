#include "Devices/Device.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "QuickTime/FourCharCode.h"

using platform::media::ComponentRegistry;
using platform::media::RegisteredComponent;

namespace {

RegisteredComponent registered(const char* type, const char* subType, const char* name) {
    RegisteredComponent c;
    c.type = stringToOSType(type);
    c.subType = stringToOSType(subType);
    c.manufacturer = fourCharCode("appl");
    c.name = name;
    return c;
}

bool loggedLine(const std::string& text) {
    const auto history = loggingHistory();
    return history && std::any_of(history->begin(), history->end(),
                                  [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        setEnableGlobalLogging(true);
        setLoggingHistorySize(20);
    }
    void TearDown() override {
        setLoggingHistorySize(0);
        setEnableGlobalLogging(false);
    }
};

TEST_F(DeviceTest, TheAnimationCodecOfThisBuildIsFoundByItsType) {
    const auto animation = Device::compressorForType(fourCharCode("rle "));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->name(), "Animation");
    EXPECT_EQ(animation->identifier(), "rle ");
    EXPECT_EQ(animation->rawType(), fourCharCode("rle "));
    EXPECT_TRUE(animation->isAlive());
    EXPECT_EQ(animation->description(), "Animation (rle , ID:1919706400)");
    // H.264 comes from x264 here.
    EXPECT_NE(Device::compressorForType(fourCharCode("avc1")), nullptr);
}

TEST_F(DeviceTest, ListsOnlyTheRegistrysCompressorsInItsOrder) {
    const ComponentRegistry registry({registered("imco", "avc1", "H.264"), registered("spit", "MooV", "Movie"),
                                      registered("imco", "jpeg", "Photo - JPEG")});
    const auto formats = Device::compressionFormats(registry);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0]->description(), "H.264 (avc1, ID:1635148593)");
    EXPECT_EQ(formats[1]->identifier(), "jpeg");
}

TEST_F(DeviceTest, MissingCodecsAnswerNoneWithTheirLogLine) {
    const ComponentRegistry withoutAnimation({registered("imco", "avc1", "H.264")});
    EXPECT_EQ(Device::compressorForType(fourCharCode("rle "), withoutAnimation), nullptr);
    EXPECT_TRUE(loggedLine("[Device] - Didn't find codec of type rle "));
    const ComponentRegistry empty({registered("spit", "MooV", "Movie")});
    EXPECT_EQ(Device::compressorForType(fourCharCode("avc1"), empty), nullptr);
    EXPECT_TRUE(loggedLine("No video compressors. That's kinda bad"));
}

TEST_F(DeviceTest, TwoCallsAnswerEqualButDistinctLists) {
    const auto first = Device::compressionFormats();
    const auto second = Device::compressionFormats();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(first[i], second[i]);
        EXPECT_TRUE(first[i]->isEqualTo(second[i].get()));
        EXPECT_EQ(first[i]->name(), second[i]->name());
    }
}

TEST_F(DeviceTest, EqualityIsTheRawTypeWithinTheClassItself) {
    struct Special : Device {
        using Device::Device;
    };
    Device avc("H.264", "avc1", true);
    avc.setRawType(fourCharCode("avc1"));
    Device renamed("Other name", "xxxx", false);
    renamed.setRawType(fourCharCode("avc1"));
    Device jpeg("Photo - JPEG", "jpeg", true);
    jpeg.setRawType(fourCharCode("jpeg"));
    Device untyped("H.264", "avc1", true);
    Special special("H.264", "avc1", true);
    special.setRawType(fourCharCode("avc1"));
    struct Case {
        const platform::Object* other;
        bool equal;
    };
    const Case cases[] = {{&renamed, true}, {&jpeg, false}, {&untyped, false}, {&special, false}, {nullptr, false}};
    for (const auto& c : cases) EXPECT_EQ(avc.isEqualTo(c.other), c.equal);
    EXPECT_EQ(untyped.description(), "H.264 (avc1, ID:(null))");
}

}  // namespace
