/*
 * Archives values and objects in memory, decodes the bytes again and compares the result with the
 * input; one test also writes archives to disk and lets a Python script describe them. Plain
 * values need no preparation, while a record class with a field for each encoding writes and reads
 * itself through the coder it is handed. Factories must be registered before such an object is
 * decoded, which the fixture does once for the suite, and the object's class name must be in the
 * list given to the decoder. Refused input is recognised by the exception it raises.
 */
#include "foundation/archiving/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "foundation/Exception.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/ArchivedException.h"
#include "foundation/archiving/KeyedUnarchiver.h"

using platform::Exception;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

// Every primitive encoding, in one place so a round trip compares them all.
struct Primitives {
    bool flag = false;
    std::int32_t count32 = 0;
    std::int64_t count64 = 0;
    float ratio = 0;
    double precise = 0;
    Value::Data bytes;
    platform::Size size;
    platform::Point point;
    platform::Rect rect;
    platform::Time time;
    platform::TimeRange range;
    // Compares field by field, so a new field is covered by the tests that compare whole structs.
    // It also needs a line in encodeWithCoder and one in read, or it comes back as its default.
    bool operator==(const Primitives&) const = default;
};

// Holds primitives, a free-form value, links to other records and a string. Decoding also fills
// `absent`, so a single round trip tests both the keys that were written and keys that were not.
class Record : public platform::Archivable {
public:
    static constexpr const char* kClassName = "ArchiverTestRecord";

    Primitives primitives;
    Value value;
    // Null unless a test sets them. A null link is archived as a null reference and decodes to an
    // empty pointer; setting both to one record tests sharing.
    std::shared_ptr<Record> first, second;
    std::string note;
    Primitives absent;  // what reading keys that were never written gave

    std::string className() const override { return kClassName; }

    // The order of these calls is checked: the standard reader test expects the keys in this
    // sequence, so moving or adding a line means changing its JSON too.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeBool(primitives.flag, "flag");
        coder.encodeInt32(primitives.count32, "count32");
        coder.encodeInt64(primitives.count64, "count64");
        coder.encodeFloat(primitives.ratio, "ratio");
        coder.encodeDouble(primitives.precise, "precise");
        coder.encodeBytes(primitives.bytes, "bytes");
        coder.encodeSize(primitives.size, "size");
        coder.encodePoint(primitives.point, "point");
        coder.encodeRect(primitives.rect, "rect");
        coder.encodeTime(primitives.time, "time");
        coder.encodeTimeRange(primitives.range, "range");
        // From here on the values go through encodeObject, which stores a reference to an entry of
        // the archive instead of putting the value under the key itself.
        coder.encodeObject(value, "value");
        coder.encodeObject(Value(first), "first");
        coder.encodeObject(Value(second), "second");
        // The key starts with a dollar sign, as the archive's own "$class" does, to show that such
        // a name still reaches the reader unchanged.
        coder.encodeObject(note, "$note");
    }

    static std::shared_ptr<Record> initWithCoder(KeyedUnarchiver& coder) {
        auto r = std::make_shared<Record>();
        // With an empty prefix the names are the ones encodeWithCoder wrote, such as "flag".
        r->primitives = read(coder, "");
        r->value = coder.decodeObject("value");
        r->first = coder.decodeObject("first").objectAs<Record>();
        r->second = coder.decodeObject("second").objectAs<Record>();
        r->note = coder.decodeObject("$note").stringValue();
        // The prefix turns "flag" into "missing.flag", which is in no archive, so each decode call
        // takes its path for an absent key.
        r->absent = read(coder, "missing.");
        return r;
    }

private:
    // Serves both passes of initWithCoder; only the prefix decides whether the keys exist.
    static Primitives read(KeyedUnarchiver& coder, const std::string& prefix) {
        Primitives p;
        p.flag = coder.decodeBool(prefix + "flag");
        p.count32 = coder.decodeInt32(prefix + "count32");
        p.count64 = coder.decodeInt64(prefix + "count64");
        p.ratio = coder.decodeFloat(prefix + "ratio");
        p.precise = coder.decodeDouble(prefix + "precise");
        p.bytes = coder.decodeBytes(prefix + "bytes");
        p.size = coder.decodeSize(prefix + "size");
        p.point = coder.decodePoint(prefix + "point");
        p.rect = coder.decodeRect(prefix + "rect");
        p.time = coder.decodeTime(prefix + "time");
        p.range = coder.decodeTimeRange(prefix + "range");
        return p;
    }
};

// An object that writes whatever it is told under whatever class name it is given.
class Forged : public platform::Archivable {
public:
    // The class name picks the factory that will decode the object, so a test can feed another
    // class's factory keys which that class would not write itself.
    Forged(std::string name, std::function<void(KeyedArchiver&)> write)
        : name_(std::move(name)), write_(std::move(write)) {}
    std::string className() const override { return name_; }
    void encodeWithCoder(KeyedArchiver& coder) const override { write_(coder); }

private:
    std::string name_;
    std::function<void(KeyedArchiver&)> write_;
};

// Derives from Object and not from Archivable, so it has no encodeWithCoder and gives the archiver
// an object it must refuse.
class NotArchivable : public platform::Object {
public:
    std::string className() const override { return "NotArchivable"; }
};

class KeyedArchiverTest : public ::testing::Test {
protected:
    // Runs once, before the first test. The decoder finds a class by its archived name, so without
    // these calls records, colours and exceptions could not be decoded.
    static void SetUpTestSuite() {
        platform::registerFoundationArchivableClasses();
        platform::registerArchivableClass(Record::kClassName, Record::initWithCoder);
    }

    // An empty list is enough for plain values such as arrays and strings; the class of an
    // archived object has to be named.
    static Value roundTrip(const Value& root, const std::vector<std::string>& allowed = {}) {
        return KeyedUnarchiver::unarchiveRootObject(KeyedArchiver::archivedDataWithRootObject(root), allowed);
    }

    static std::shared_ptr<Record> recordRoundTrip(const std::shared_ptr<Record>& record) {
        return roundTrip(Value(record), {Record::kClassName}).objectAs<Record>();
    }

    static std::shared_ptr<Record> filledRecord() {
        auto r = std::make_shared<Record>();
        // Initialises the fields in declaration order. The integers are the lowest of their width,
        // and neither 0.1f nor -1/3 is exact in binary, so rounding on the way through text or a
        // narrower type would break the equality checks.
        r->primitives = {true,
                         std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int64_t>::min(),
                         0.1f,
                         -1.0 / 3.0,
                         {0, 1, 2, 255},
                         {640, 360},
                         {0.5f, -2},
                         {0, 0, 5000, 5000},
                         {5, 600, 1},
                         {{0, 600, 0}, {6000, 600, 0}}};
        r->value = Value::Array{1, "two", Value::Dictionary{{"three", 3.5}}};
        r->note = "dollar key";
        return r;
    }

    // Works on raw archive bytes because a binary property list stores ASCII text one byte per
    // character.
    static bool contains(const Value::Data& bytes, std::string_view text) {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    }
};

TEST_F(KeyedArchiverTest, ValuesRoundTripWithTheirTypes) {
    // Covers empty, extreme and nested values. The last dictionary has "$class" and an empty
    // string as keys; dictionary keys are stored as items of an "NS.keys" list, so they cannot
    // collide with the archive's own keys.
    const Value values[] = {
        Value(),
        Value(true),
        Value(false),
        Value(0),
        Value(-1),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(0.1),
        Value(1e300),
        Value(-0.5f),
        Value(""),
        Value("plain text"),
        Value("grüße, 日本, 🎬"),
        Value(Value::Data{}),
        Value(Value::Data{0, 1, 0xFE, 0xFF}),
        Value(platform::Date{-12345.25}),
        Value(platform::Date::fromUnixTime(1700000000.5)),
        Value(platform::URL::fileURL("/Movies/a b.mov")),
        Value(platform::URL{"http://localhost:23347/a/", "b?c=d"}),
        Value(Value::Array{}),
        Value(Value::Array{1, "x", Value(), Value::Array{Value::Array{2.5}}}),
        Value(Value::Dictionary{}),
        Value(
            Value::Dictionary{{"$class", 1}, {"", "empty key"}, {"nested", Value::Dictionary{{"k", Value::Data{7}}}}}),
    };
    for (const auto& value : values) {
        const Value back = roundTrip(value);
        // The type is compared separately, so a boolean that returned as the number 1 would fail
        // whether or not equality tells the two apart.
        EXPECT_EQ(value.type(), back.type()) << value.description();
        EXPECT_EQ(value, back) << value.description() << " came back as " << back.description();
    }
}

TEST_F(KeyedArchiverTest, RecordKeepsEveryPrimitiveAndMissingKeysReadAsZero) {
    const auto in = filledRecord();
    const auto out = recordRoundTrip(in);
    ASSERT_TRUE(out);
    EXPECT_EQ(in->primitives, out->primitives);
    EXPECT_EQ(in->value, out->value);
    EXPECT_EQ("dollar key", out->note);
    // filledRecord leaves the link null, and null must not turn into an empty record.
    EXPECT_FALSE(out->first);
    EXPECT_EQ(Primitives{}, out->absent);

    // The other extremes of the integer encodings.
    in->primitives.count32 = std::numeric_limits<std::int32_t>::max();
    in->primitives.count64 = std::numeric_limits<std::int64_t>::max();
    // Infinity equals itself, so the struct comparison below still works; NaN would make it fail
    // even after a perfect round trip.
    in->primitives.precise = std::numeric_limits<double>::infinity();
    EXPECT_EQ(in->primitives, recordRoundTrip(in)->primitives);
}

TEST_F(KeyedArchiverTest, StructsAreStoredAsTheirShortestTextForms) {
    // The texts come from filledRecord: 5000 is written without a fraction, and the time {5, 600,
    // 1} gives "5/600/1" while {0, 600, 0} drops its zero third part and gives "0/600". A range
    // joins two times with a plus sign.
    const auto bytes = KeyedArchiver::archivedDataWithRootObject(Value(filledRecord()));
    for (const char* text : {"{{0, 0}, {5000, 5000}}", "{640, 360}", "{0.5, -2}", "5/600/1", "0/600+6000/600"}) {
        EXPECT_TRUE(contains(bytes, text)) << text;
    }
}

TEST_F(KeyedArchiverTest, TheSameObjectIsWrittenOnceAndDecodedShared) {
    auto outer = filledRecord();
    auto inner = std::make_shared<Record>();
    inner->note = "inner";
    outer->first = inner;
    outer->second = inner;
    const auto out = recordRoundTrip(outer);
    ASSERT_TRUE(out && out->first);
    // Compares addresses, not contents: both links must lead to the same decoded record.
    EXPECT_EQ(out->first, out->second);
    EXPECT_EQ("inner", out->first->note);

    // Two equal but distinct objects stay two objects.
    outer->second = std::make_shared<Record>(*inner);
    const auto apart = recordRoundTrip(outer);
    EXPECT_NE(apart->first, apart->second);
}

TEST_F(KeyedArchiverTest, ExceptionTravelsWithNameReasonAndUserInfo) {
    // The user info mixes a number and a string, so both must keep their type inside the archived
    // exception.
    const Exception original("NoMethod", "No method for selector queue:", {{"port", 23347}, {"path", "/a"}});
    // The wrapper is archived under the name "NSException", which is therefore the name the list
    // must hold, not the C++ class name.
    const Value back = roundTrip(Value(platform::ArchivedException::fromException(original)), {"NSException"});
    const auto archived = back.objectAs<platform::ArchivedException>();
    ASSERT_TRUE(archived);
    try {
        archived->raise();
    } catch (const Exception& raised) {
        EXPECT_EQ("NoMethod", raised.name());
        EXPECT_EQ("No method for selector queue:", raised.reason());
        EXPECT_EQ(original.userInfo(), raised.userInfo());
    }
    // An empty reason and no user info must decode too, with the user info coming back empty.
    const auto bare = roundTrip(Value(std::make_shared<platform::ArchivedException>("E", "")), {"NSException"})
                          .objectAs<platform::ArchivedException>();
    ASSERT_TRUE(bare);
    EXPECT_EQ("E", bare->name());
    EXPECT_TRUE(bare->userInfo().empty());
}

TEST_F(KeyedArchiverTest, ColourRoundTripsAndGreyIsRead) {
    // The components are multiples of a quarter, which a float holds exactly, so they can be
    // compared without a tolerance.
    const auto colour =
        roundTrip(Value(std::make_shared<platform::ArchivedColor>(0.25f, 0.5f, 1.0f, 0.75f)), {"NSColor"})
            .objectAs<platform::ArchivedColor>();
    ASSERT_TRUE(colour);
    EXPECT_EQ(0.25f, colour->red());
    EXPECT_EQ(0.5f, colour->green());
    EXPECT_EQ(1.0f, colour->blue());
    EXPECT_EQ(0.75f, colour->alpha());

    // The platform's grey form: colour space 3 with "NSWhite".
    const auto grey = std::make_shared<Forged>("NSColor", [](KeyedArchiver& coder) {
        coder.encodeInt32(3, "NSColorSpace");
        // The grey level is text in a byte string with a closing NUL: the four bytes '0', '.',
        // '5', 0 give 0.5. That level must appear in red and blue, and alpha, which is not
        // written, must read as 1.
        coder.encodeBytes({'0', '.', '5', 0}, "NSWhite");
    });
    const auto read = roundTrip(Value(grey), {"NSColor"}).objectAs<platform::ArchivedColor>();
    ASSERT_TRUE(read);
    EXPECT_EQ(0.5f, read->red());
    EXPECT_EQ(0.5f, read->blue());
    EXPECT_EQ(1.0f, read->alpha());
}

TEST_F(KeyedArchiverTest, StandardReaderSeesTheLayoutKeysInOrderAndTheirTypes) {
    auto record = filledRecord();
    record->first = std::make_shared<Record>();
    // The script reports the type behind each key: both integer widths are "int", float and double
    // are "float", and sizes, points, rects and times are "str". The unset second link shows as
    // "null".
    const std::string expected =
        R"({"layout": "ok", "root": {"class": "ArchiverTestRecord", "keys": {"flag": "bool", "count32": "int", )"
        R"("count64": "int", "ratio": "float", "precise": "float", "bytes": "bytes", "size": "str", "point": "str", )"
        R"("rect": "str", "time": "str", "range": "str", "value": "list", "first": "ArchiverTestRecord", )"
        R"("second": "null", "$note": "str"}}})";
    struct Case {
        Value root;
        std::string json;
    };
    // A string root has no keys of its own, while a dictionary root is an object with parallel
    // lists of keys and values.
    const Case cases[] = {
        {Value(record), expected},
        {Value("0/600"), R"({"layout": "ok", "root": {"class": "str", "keys": {}}})"},
        {Value(Value::Dictionary{{"a", 1}}),
         R"({"layout": "ok", "root": {"class": "NSDictionary", "keys": {"NS.keys": "list", "NS.objects": "list"}}})"},
    };
    const std::string script = std::string(PELLUX_TEST_SOURCE_DIR) + "/../../tools/read_keyed_archive.py";
    // The process id keeps test processes running side by side from overwriting each other's file.
    const std::string path = ::testing::TempDir() + "/keyed-archive-" + std::to_string(::getpid()) + ".plist";
    for (const auto& c : cases) {
        const auto bytes = KeyedArchiver::archivedDataWithRootObject(c.root);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the script opens it. Each case truncates and reuses the same
        // path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::string command = "python3 '" + script + "' '" + path + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        std::string output;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        // Waits for the script and yields its exit status. The pipe has been read to its end by
        // then, so the script cannot block on a full pipe.
        EXPECT_EQ(0, ::pclose(pipe));
        EXPECT_EQ(c.json + "\n", output);
    }
    std::remove(path.c_str());
}

TEST_F(KeyedArchiverTest, ArchiverRefusesWhatCannotBeReadBack) {
    // Starts with one array, and the loop wraps it 199 times, which makes 200 levels.
    Value deep = Value::Array{};
    for (int i = 1; i < 200; ++i) deep = Value::Array{deep};
    EXPECT_EQ(deep, roundTrip(deep));  // 200 nested objects: the default limit, still readable

    // The first value is one level over the limit, at 201. The string with a NUL needs its length
    // of 10 spelled out, as a plain literal would end after "nul". In "\xC3(" the first byte
    // announces a two-byte character but no continuation byte follows. The last object claims a
    // name that belongs to plain arrays.
    const Value refused[] = {
        Value(Value::Array{deep}),
        Value(std::make_shared<NotArchivable>()),
        Value(std::string("nul\0inside", 10)),
        Value("\xC3("),
        Value("\xED\xA0\x80"),  // a UTF-16 surrogate written as UTF-8
        Value(std::make_shared<Forged>("NSArray", [](KeyedArchiver&) {})),
    };
    for (const auto& value : refused) {
        try {
            KeyedArchiver::archivedDataWithRootObject(value);
            ADD_FAILURE() << "archived " << value.description();
        } catch (const Exception& e) {
            EXPECT_EQ(platform::kInvalidArgumentException, e.name());
        }
    }
}

TEST_F(KeyedArchiverTest, RegistrationRefusesPlainNamesAndEmptyFactories) {
    auto& registry = platform::ArchivableRegistry::shared();
    // Names used for plain values cannot be taken by a class; an empty name and a factory with
    // nothing to call are refused as well.
    EXPECT_THROW(registry.registerClass("NSDictionary", Record::initWithCoder), Exception);
    EXPECT_THROW(registry.registerClass("", Record::initWithCoder), Exception);
    EXPECT_THROW(registry.registerClass("Empty", platform::ArchivableFactory{}), Exception);
    EXPECT_TRUE(registry.factoryFor(Record::kClassName));
    EXPECT_FALSE(registry.factoryFor("NoSuchClass"));
}

}  // namespace
