#include "QuickTime/AtomContainerDumper.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "QuickTime/FourCharCode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The dump of a container whose root holds one leaf of `type` with `data`, without the final line end.
std::string dumpOfLeaf(OSType type, const Bytes& data) {
    auto c = QTCocoaAtomContainer::create();
    c->root().addChildType(type).setData(data);
    std::string text = c->dumpSettings();
    EXPECT_EQ(text.back(), '\n');
    text.pop_back();
    return text;
}

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// Restores the default codec-name lookup after a test replaced it.
struct CodecLookupGuard {
    ~CodecLookupGuard() { setCodecNameLookup({}); }
};

TEST(AtomContainerDumper, VideoSettingsGiveOneLinePerAtomChildrenIndented) {
    auto c = QTCocoaAtomContainer::create();
    auto vide = c->root().addChildType(fourCharCode("vide"));
    vide.addChildType(fourCharCode("sptl")).setData(Bytes{'a', 'v', 'c', '1', 0, 0, 0, 0, 0, 24, 0, 0, 0x02, 0x00});
    vide.addChildType(fourCharCode("tprl")).setData(Bytes{0, 0, 0x03, 0, 0, 0x1E, 0, 0, 0, 0, 0, 30});
    EXPECT_EQ(c->dumpSettings(),
              "vide\n"
              "  sptl - codecType: avc1, codec: NULL, depth: 24, quality: 0x200\n"
              "  tprl - quality: 0x300, frame rate: 30.000, key frame rate: 30\n");
}

TEST(AtomContainerDumper, EmptyContainerAndEmptyLeaves) {
    EXPECT_EQ(QTCocoaAtomContainer::create()->dumpSettings(), "\n");
    auto c = QTCocoaAtomContainer::create();
    c->root().addChildType(fourCharCode("envi"));  // a table type, but no data
    c->root().addChildType(fourCharCode("save")).addChildType(fourCharCode("fast"));
    EXPECT_EQ(c->dumpSettings(), "envi\nsave\n  fast\n");
}

TEST(AtomContainerDumper, BytesOfUnknownTypesGoInlineOrInBlocksOf32) {
    EXPECT_EQ(dumpOfLeaf(fourCharCode("zzzz"), counting(8)), "zzzz - size: 8, data: 00 01 02 03 04 05 06 07");
    EXPECT_EQ(dumpOfLeaf(fourCharCode("zzzz"), counting(20)),
              "zzzz - size: 20, data: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13");
    EXPECT_EQ(dumpOfLeaf(fourCharCode("zzzz"), counting(24)),
              "zzzz - size: 24\n"
              "  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17");
    EXPECT_EQ(dumpOfLeaf(fourCharCode("zzzz"), counting(40)),
              "zzzz - size: 40\n"
              "  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n"
              "  20 21 22 23 24 25 26 27");
    EXPECT_EQ(dumpOfLeaf(fourCharCode("zzzz"), counting(64)),
              "zzzz - size: 64\n"
              "  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n"
              "  20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f");
}

TEST(AtomContainerDumper, HexBlockIsOneLevelDeeperThanItsAtomAndDepthIsRestored) {
    auto c = QTCocoaAtomContainer::create();
    auto parent = c->root().addChildType(fourCharCode("vide"));
    parent.addChildType(fourCharCode("zzzz")).setData(counting(21));
    parent.addChildType(fourCharCode("yyyy")).setData(Bytes{0xAB});
    c->root().addChildType(fourCharCode("soun"));
    EXPECT_EQ(c->dumpSettings(),
              "vide\n"
              "  zzzz - size: 21\n"
              "    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14\n"
              "  yyyy - size: 1, data: ab\n"
              "soun\n");
}

struct FormatCase {
    OSType type;
    Bytes data;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.text;
}

class AtomFormatter : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AtomFormatter, WritesValueByName) {
    EXPECT_EQ(dumpOfLeaf(GetParam().type, GetParam().data), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AtomFormatter,
    ::testing::Values(
        FormatCase{fourCharCode("sptl"),
                   {'r', 'a', 'w', ' ', 0, 0, 0, 0, 0xFF, 0xFE, 0, 0, 0x04, 0},
                   "sptl - codecType: raw , codec: NULL, depth: -2, quality: 0x400"},
        FormatCase{fourCharCode("tprl"),
                   {0, 0, 0, 0, 0, 0x1D, 0xF8, 0x53, 0xFF, 0xFF, 0xFF, 0xFF},
                   "tprl - quality: 0, frame rate: 29.970, key frame rate: -1"},
        FormatCase{fourCharCode("drat"),
                   {0, 1, 0xF4, 0, 0, 0, 0, 0x14, 0, 0, 1, 0, 0, 0, 2, 0},
                   "drat - data rate: 128000, frame duration: 20, min sptl qual: 0x100, min tprl qual: 0x200"},
        FormatCase{fourCharCode("psfr"), {0xFF, 0xFF, 0xFF, 0xFF}, "psfr - partial sync frame interval: 4294967295"},
        FormatCase{fourCharCode("bfra"), {1}, "bfra - reorder frames: yes"},
        FormatCase{fourCharCode("bfra"), {0}, "bfra - reorder frames: no"},
        FormatCase{fourCharCode("mpes"), {1, 2}, "mpes - multi-pass: yes, max passes: 2"},
        FormatCase{fourCharCode("ends"), {0, 7}, "ends - frames before: no, frames after: yes"},
        FormatCase{fourCharCode("cflg"), {0, 0x2A}, "cflg - codec flags: 0x2a"},
        FormatCase{fourCharCode("cmfr"), {'a', 'p', 'p', 'l'}, "cmfr - codec manufacturer: 'appl'"},
        FormatCase{fourCharCode("cmfr"), {'M', '4', 'V', ' '}, "cmfr - codec manufacturer: 0x4d345620"},
        FormatCase{fourCharCode("clut"), {0, 0, 0, 0}, "clut - color table: NULL"},
        FormatCase{fourCharCode("clut"), {0, 0x12, 0x34, 0x56}, "clut - color table: 0x123456"},
        FormatCase{fourCharCode("clut"), {0, 0, 0, 0, 0, 0, 0, 0}, "clut - color table: NULL"},
        FormatCase{fourCharCode("vers"), {0, 2, 0, 5}, "vers - component version: 2.5"},
        FormatCase{fourCharCode("wdth"), {0x01, 0x40, 0x80, 0}, "wdth - width: 320.50"},
        FormatCase{fourCharCode("hegt"), {0xF0, 0, 0, 0}, "hegt - height: 61440.00"},
        FormatCase{fourCharCode("iwdt"), {0, 0, 2, 0x80}, "iwdt - dest width: 640"},
        FormatCase{fourCharCode("ihgt"), {0, 0, 1, 0xE0}, "ihgt - dest height: 480"},
        FormatCase{fourCharCode("scam"), {'l', 'e', 't', 't'}, "scam - scaling mode: lett"},
        FormatCase{fourCharCode("ssct"), {'a', 'a', 'c', ' '}, "ssct - compression: aac "},
        FormatCase{fourCharCode("ssrt"), {0xAC, 0x44, 0, 0}, "ssrt - sample rate: 44100.00"},
        FormatCase{fourCharCode("ssss"), {0, 0x10}, "ssss - sample size: 16"},
        FormatCase{fourCharCode("sscc"), {0, 2}, "sscc - channels: 2"},
        FormatCase{fourCharCode("ftyp"), {'M', 'o', 'o', 'V'}, "ftyp - file type: MooV"},
        FormatCase{fourCharCode("envi"), {'m', 'p', '4', 'v'}, "envi - video format: mp4v"},
        FormatCase{fourCharCode("enso"), {'m', 'p', '4', 'a'}, "enso - audio format: mp4a"},
        FormatCase{fourCharCode("conf"), {'b', 'a', 's', 'e'}, "conf - preset: base"},
        FormatCase{fourCharCode("arat"), {0, 1, 0xF4, 0}, "arat - audio data rate: 128000"},
        FormatCase{fourCharCode("chan"), {0, 0, 0, 6}, "chan - audio channels: 6"},
        FormatCase{fourCharCode("asrt"), {0xBB, 0x80, 0x80, 0}, "asrt - audio sample rate: 48000.50"},
        FormatCase{fourCharCode("aqlt"), {0, 0, 0, 0x7F}, "aqlt - audio quality: 0x7f"},
        FormatCase{fourCharCode("base"), {0, 0, 0, 42}, "base - component subtype: 42"},
        FormatCase{fourCharCode("hint"), {0, 0, 0, 1}, "hint - no"},
        FormatCase{fourCharCode("hint"), {0, 0, 0, 2}, "hint - yes"},
        FormatCase{fourCharCode("hint"), {0, 0, 0, 3}, "hint - server"},
        FormatCase{fourCharCode("hint"), {0, 0, 0, 4}, "hint - unknown"},
        FormatCase{fourCharCode("psiz"), {0, 0, 5, 0xDC}, "psiz - max packet size: 1500"},
        FormatCase{fourCharCode("pdur"), {0, 0, 0, 100}, "pdur - max packet duration: 100"},
        FormatCase{fourCharCode("rsmk"), {0, 0, 0, 1}, "rsmk - resync markers: 1"},
        FormatCase{fourCharCode("prof"), {0, 0, 0, 0x4D}, "prof - restrict profile: 0x4d"}));

class AtomFormatterShortData : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AtomFormatterShortData, FallsBackToSizeAndBytes) {
    EXPECT_EQ(dumpOfLeaf(GetParam().type, GetParam().data), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AtomFormatterShortData,
    ::testing::Values(FormatCase{fourCharCode("sptl"), {'a', 'v', 'c', '1'}, "sptl - size: 4, data: 61 76 63 31"},
                      FormatCase{fourCharCode("tprl"), Bytes(11, 0),
                                 "tprl - size: 11, data: 00 00 00 00 00 00 00 00 00 00 00"},
                      FormatCase{fourCharCode("drat"), Bytes(15, 1),
                                 "drat - size: 15, data: 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01"},
                      FormatCase{fourCharCode("mpes"), {1}, "mpes - size: 1, data: 01"},
                      FormatCase{fourCharCode("ssss"), {0x10}, "ssss - size: 1, data: 10"},
                      FormatCase{fourCharCode("clut"), {0, 0, 0}, "clut - size: 3, data: 00 00 00"},
                      FormatCase{fourCharCode("hint"), {0, 1}, "hint - size: 2, data: 00 01"}));

TEST(AtomContainerDumper, CodecNameComesFromTheReplaceableLookup) {
    const Bytes sptl = {'a', 'v', 'c', '1', 'a', 'p', 'p', 'l', 0, 24, 0, 0, 0, 0};
    EXPECT_EQ(dumpOfLeaf(fourCharCode("sptl"), sptl), "sptl - codecType: avc1, codec: 'appl', depth: 24, quality: 0");

    CodecLookupGuard guard;
    std::uint32_t asked = 0;
    setCodecNameLookup([&](std::uint32_t codec) {
        asked = codec;
        return std::string("H.264");
    });
    EXPECT_EQ(dumpOfLeaf(fourCharCode("sptl"), sptl), "sptl - codecType: avc1, codec: H.264, depth: 24, quality: 0");
    EXPECT_EQ(asked, fourCharCode("appl"));
}

TEST(AtomContainerDumper, DumpsParsedBytes) {
    auto c = QTCocoaAtomContainer::create();
    c->root().addChildType(fourCharCode("isiz")).addChildTypeIntData(fourCharCode("iwdt"), 640, 4);
    auto parsed = QTCocoaAtomContainer::fromData(c->asData());
    EXPECT_EQ(parsed->dumpSettings(), "isiz\n  iwdt - dest width: 640\n");
}

TEST(AtomFormatterEntry, AnswersNoneForShortDataAndPassesItsLabel) {
    const QTAtomFormatterEntry entry(
        [](std::span<const std::uint8_t> d, const char* label) {
            return std::string(label) + "=" + std::to_string(d.size());
        },
        "label", 3);
    EXPECT_EQ(entry.format(Bytes{1, 2}), std::nullopt);
    EXPECT_EQ(entry.format(Bytes{1, 2, 3}), "label=3");
    ASSERT_NE(formatterForAtomType(fourCharCode("ssss")), nullptr);
    EXPECT_STREQ(formatterForAtomType(fourCharCode("ssss"))->name(), "sample size");
    EXPECT_EQ(formatterForAtomType(fourCharCode("zzzz")), nullptr);
}

}  // namespace
