#include "foundation/PropertyList.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/Exception.h"

using platform::Date;
using platform::Exception;
using platform::Value;

namespace {

// Value's == lets 3 equal 3.0; a round trip must keep the kind as well.
void expectSameKindAndValue(const Value& expected, const Value& actual, const std::string& where) {
    ASSERT_EQ(expected.type(), actual.type()) << where;
    if (expected.isArray()) {
        ASSERT_EQ(expected.arrayValue().size(), actual.arrayValue().size()) << where;
        for (std::size_t i = 0; i < expected.arrayValue().size(); ++i) {
            expectSameKindAndValue(expected.arrayValue()[i], actual.arrayValue()[i],
                                   where + "[" + std::to_string(i) + "]");
        }
    } else if (expected.isDictionary()) {
        ASSERT_EQ(expected.dictionaryValue().size(), actual.dictionaryValue().size()) << where;
        for (const auto& [key, item] : expected.dictionaryValue()) {
            expectSameKindAndValue(item, actual[key], where + "." + key);
        }
    } else {
        EXPECT_EQ(expected, actual) << where;
    }
}

void expectRaises(const std::function<void()>& f, const std::string& what) {
    try {
        f();
        ADD_FAILURE() << "no exception for " << what;
    } catch (const Exception& e) {
        EXPECT_EQ(platform::kPropertyListException, e.name()) << what;
        EXPECT_FALSE(e.reason().empty()) << what;
    }
}

Value nestedArrays(std::size_t depth) {
    Value v = Value::Array{};
    for (std::size_t i = 1; i < depth; ++i) v = Value::Array{v};
    return v;
}

std::string nestedArrayXML(std::size_t depth) {
    std::string text = "<plist version=\"1.0\">";
    for (std::size_t i = 0; i < depth; ++i) text += "<array>";
    for (std::size_t i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
}

// A binary list of `depth` arrays, each holding the next; the innermost holds the integer 0.
Value::Data nestedArrayBinary(std::size_t depth) {
    Value::Data bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < depth; ++i) {
        offsets.push_back(bytes.size());
        const std::size_t child = i + 1;
        bytes.insert(bytes.end(), {0xA1, static_cast<std::uint8_t>(child >> 8), static_cast<std::uint8_t>(child)});
    }
    offsets.push_back(bytes.size());
    bytes.insert(bytes.end(), {0x10, 0x00});
    const std::size_t tableOffset = bytes.size();
    for (std::size_t offset : offsets) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(offset >> shift));
    }
    const auto bigEndian64 = [&](std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 4, 2});  // unused, sort version, offset size, ref size
    bigEndian64(offsets.size());
    bigEndian64(0);
    bigEndian64(tableOffset);
    return bytes;
}

TEST(PropertyList, RoundTripsKeepKindAndValueInBothForms) {
    const Value::Dictionary nested = {
        {"empty array", Value::Array{}},
        {"empty dictionary", Value::Dictionary{}},
        {"list", Value::Array{Value(1), Value("two"), Value(3.5), Value::Array{Value(false)}}},
        {"inner", Value::Dictionary{{"deeper", Value::Dictionary{{"k", Value(-7)}}}}},
    };
    const Value cases[] = {
        true,
        false,
        0,
        -1,
        -5000000000LL,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        0.1,
        -2.5e-10,
        1e300,
        3.0,
        "",
        "a <b> & \"c\" 'd' \xc3\xa9 \xe6\x97\xa5",
        Value::Data{},
        Value::Data{0, 1, 2, 0x7f, 0xff},
        Date{0},
        Date{-100},
        Date{599529600},  // 2020-01-01
        Value(nested),
    };
    for (const auto& value : cases) {
        const std::string label = value.description();
        expectSameKindAndValue(value, platform::propertyListFromXML(platform::xmlPropertyList(value)), "xml " + label);
        expectSameKindAndValue(value, platform::propertyListFromData(platform::binaryPropertyList(value)),
                               "bin " + label);
    }
}

TEST(PropertyList, DateFractionsSurviveOnlyTheBinaryForm) {
    const Value date = Date{12.75};
    EXPECT_EQ(Value(Date{12}), platform::propertyListFromXML(platform::xmlPropertyList(date)));
    EXPECT_EQ(date, platform::propertyListFromData(platform::binaryPropertyList(date)));
}

TEST(PropertyList, ReadsXMLWrittenByOtherTools) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<!-- a <dict> in a comment -->\n"
        "<plist version=\"1.0\"><dict>\n"
        "  <key>count</key><integer> -42 </integer>\n"
        "  <key>mask</key><integer>0x1F</integer>\n"
        "  <key>ratio</key><real>2.5e3</real>\n"
        "  <key>text</key><string><![CDATA[<dict>]]>&amp;&#x41;&#66;</string>\n"
        "  <key>empty</key><string/>\n"
        "  <key>bytes</key><data>\n  AAEC\n  /w==\n</data>\n"
        "  <key>when</key><date>2001-01-01T00:01:40Z</date>\n"
        "  <key>flags</key><array><true/><false/></array>\n"
        "</dict></plist>\n";
    const Value expected = Value::Dictionary{
        {"count", -42},      {"mask", 31},
        {"ratio", 2500.0},   {"text", "<dict>&AB"},
        {"empty", ""},       {"bytes", Value::Data{0, 1, 2, 0xff}},
        {"when", Date{100}}, {"flags", Value::Array{true, false}},
    };
    expectSameKindAndValue(expected, platform::propertyListFromXML(text), "document");
}

TEST(PropertyList, MalformedXMLRaises) {
    const char* cases[] = {
        "",
        "hello",
        "<plist>",
        "<plist></plist>",
        "<plist><integer>12</integer>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><key>a</key>",
        "<plist><dict><string>a</string></dict></plist>",
        "<plist><dict><key>a</key><key>b</key></dict></plist>",
        "<plist><array><key>a</key></array></plist>",
        "<plist><integer>abc</integer></plist>",
        "<plist><integer></integer></plist>",
        "<plist><integer>9223372036854775808</integer></plist>",
        "<plist><integer>-9223372036854775809</integer></plist>",
        "<plist><real>1.5x</real></plist>",
        "<plist><date>garbage</date></plist>",
        "<plist><date>2001-13-01T00:00:00Z</date></plist>",
        "<plist><date>2100-01-01T00:00:00Z</date></plist>",
        "<plist><data>!!!</data></plist>",
        "<plist><true/><false/></plist>",
        "<plist><true>yes</true></plist>",
        "<plist><foo/></plist>",
        "<plist><array><string>a</string></dict></plist>",
        "<plist><string>a</plist>",
        "<plist><string>&bogus;</string></plist>",
        "<plist><string>&;</string></plist>",
        "<plist><dict><key>a&#0;b</key><true/></dict></plist>",
        "<plist><string>&#x110000;</string></plist>",
        "<plist><string>a<!-- c --></string></plist>",
        "<plist>text<string>a</string></plist>",
        "<plist><string>a</string></plist><plist><string>b</string></plist>",
        "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>",
        "<plist><plist><string>a</string></plist></plist>",
        "<plist><array><string>unterminated",
        "<plist><array x=/></plist>",
        "<plist><array/ ></plist>",
        "<plist version=1.0><true/></plist>",
        "<plist version=\"1.0\"<true/></plist>",
        "<plist><dict></dict x></plist>",
    };
    for (const char* text : cases) expectRaises([&] { platform::propertyListFromXML(text); }, text);
    const std::string withNul("<plist><string>a\0b</string></plist>", 35);
    expectRaises([&] { platform::propertyListFromXML(withNul); }, "NUL byte");
}

TEST(PropertyList, NestingIsBoundedOnReadAndWrite) {
    const std::size_t limit = platform::kPropertyListMaximumDepth;
    EXPECT_EQ(nestedArrays(limit), platform::propertyListFromXML(nestedArrayXML(limit)));
    expectRaises([&] { platform::propertyListFromXML(nestedArrayXML(limit + 1)); }, "xml depth");
    // A bomb far deeper than any stack: refused by the scan, never handed to libplist.
    std::string bomb;
    for (int i = 0; i < 1000000; ++i) bomb += "<array>";
    expectRaises([&] { platform::propertyListFromXML(bomb); }, "xml bomb");

    EXPECT_TRUE(platform::propertyListFromData(nestedArrayBinary(limit)).isArray());
    expectRaises([&] { platform::propertyListFromData(nestedArrayBinary(limit + 1)); }, "binary depth");
    expectRaises([&] { platform::propertyListFromData(nestedArrayBinary(60000)); }, "binary bomb");

    expectRaises([&] { platform::xmlPropertyList(nestedArrays(limit + 1)); }, "write depth");
    EXPECT_NO_THROW(platform::binaryPropertyList(nestedArrays(limit)));
}

TEST(PropertyList, MalformedBinaryRaises) {
    Value::Data valid = platform::binaryPropertyList(Value::Dictionary{{"a", Value::Array{1, 2}}});
    Value::Data truncated(valid.begin(), valid.end() - 5);
    Value::Data badHeader = valid;
    badHeader[7] = '1';
    // libplist 2.2 aborts on a key with a NUL character, so that must be refused before it parses.
    Value::Data nulInKey = platform::binaryPropertyList(Value::Dictionary{{"ab", 1}});
    const std::uint8_t key[] = {0x52, 'a', 'b'};  // ASCII string of two characters
    const auto at = std::search(nulInKey.begin(), nulInKey.end(), std::begin(key), std::end(key));
    ASSERT_NE(nulInKey.end(), at);
    at[1] = 0;
    // A keyed archive's UID reference has no plain form.
    plist_t withUID = plist_new_dict();
    plist_dict_set_item(withUID, "root", plist_new_uid(1));
    char* uidBytes = nullptr;
    std::uint32_t uidLength = 0;
    plist_to_bin(withUID, &uidBytes, &uidLength);
    const Value::Data uid(uidBytes, uidBytes + uidLength);
    plist_to_bin_free(uidBytes);
    plist_free(withUID);
    const Value::Data cases[] = {truncated, badHeader, nulInKey, uid, Value::Data{'b', 'p', 'l', 'i', 's', 't'}};
    for (const auto& bytes : cases) expectRaises([&] { platform::propertyListFromData(bytes); }, "binary");
}

TEST(PropertyList, SizeIsCapped) {
    std::string huge(platform::kPropertyListMaximumBytes + 1, ' ');
    huge.replace(0, 20, "<plist><true/></plist>");
    expectRaises([&] { platform::propertyListFromXML(huge); }, "size");
}

TEST(PropertyList, ValuesWithoutAPlainFormAreRefused) {
    struct Thing : platform::Object {
        std::string className() const override { return "Thing"; }
    };
    const Value cases[] = {
        Value(),
        Value::Array{Value(1), Value()},
        platform::URL::fileURL("/tmp/x"),
        Value(std::make_shared<Thing>()),
        Value::Dictionary{{"k", std::make_shared<Thing>()}},
        std::string("a\0b", 3),
        Value::Dictionary{{std::string("k\0", 2), 1}},
        Date{3e9},
        Date{-3e9},
    };
    for (const auto& value : cases) {
        expectRaises([&] { platform::xmlPropertyList(value); }, "xml " + value.description());
        expectRaises([&] { platform::binaryPropertyList(value); }, "bin " + value.description());
    }
}

}  // namespace
