/*
 * Feeds the decoder damaged, oversized, cyclic and wrongly typed archives and checks that each
 * raises the unarchive exception with a fitting reason, then checks that input just inside the
 * limits still decodes. Bytes come from two sources: a builder that lays out property lists object
 * by object, and the real archiver, driven by objects that write chosen keys under a chosen class
 * name. A list of cases pairs each input with its expected reason, and it is run twice, the second
 * time on a thread with a small stack. The reader class must be registered first, which the
 * fixture does.
 */
#include "foundation/archiving/KeyedUnarchiver.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <exception>
#include <functional>

#include "foundation/Exception.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "foundation/archiving/KeyedArchiver.h"

using platform::ArchiveLimits;
using platform::Exception;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;
using Bytes = platform::Value::Data;

namespace {

// Writes binary property lists byte by byte, so tests can say exactly what hostile input holds.
// Offsets are written with eight bytes; references with `refSize` bytes.
class BinaryPlistBuilder {
public:
    explicit BinaryPlistBuilder(std::size_t refSize = 4) : refSize_(refSize) {}

    // The returned index is what other objects use as a reference. Nothing checks references, so
    // an index may be used before its object exists, which is how cycles and dangling references
    // are made.
    std::size_t add(Bytes object) {
        objects_.push_back(std::move(object));
        return objects_.size() - 1;
    }
    std::size_t string(std::string_view text) {
        Bytes b = header(0x50, text.size());
        b.insert(b.end(), text.begin(), text.end());
        return add(std::move(b));
    }
    // In the marker 0x13 the low digit is a power of two: 2^3 gives the eight bytes that follow.
    std::size_t integer(std::uint64_t value) {
        Bytes b{0x13};
        appendBigEndian(b, value, 8);
        return add(std::move(b));
    }
    // In a UID marker the low digit is the length less one, so 0x83 announces four bytes. A UID is
    // an index into "$objects", not into this builder's object list.
    std::size_t uid(std::uint64_t value) {
        Bytes b{0x83};
        appendBigEndian(b, value, 4);
        return add(std::move(b));
    }
    std::size_t array(const std::vector<std::size_t>& refs) {
        Bytes b = header(0xA0, refs.size());
        for (const auto ref : refs) appendBigEndian(b, ref, refSize_);
        return add(std::move(b));
    }
    // All key references come first, then all value references. The count is taken from `keys`, so
    // both lists must have the same length.
    std::size_t dict(const std::vector<std::size_t>& keys, const std::vector<std::size_t>& values) {
        Bytes b = header(0xD0, keys.size());
        for (const auto ref : keys) appendBigEndian(b, ref, refSize_);
        for (const auto ref : values) appendBigEndian(b, ref, refSize_);
        return add(std::move(b));
    }
    // {"$classname": name, "$classes": [name, "NSObject"]}
    std::size_t classEntry(std::string_view name) {
        const auto n = string(name);
        // The name is added once and referenced from both places. The order in which the two
        // arguments are built does not matter, since each reference is the index returned for its
        // own object.
        return dict({string("$classname"), string("$classes")}, {n, array({n, string("NSObject")})});
    }
    // An archived NSArray-like object: {"NS.objects": [UIDs], "$class": UID}.
    std::size_t archivedArray(const std::vector<std::uint64_t>& uids, std::uint64_t classUid) {
        std::vector<std::size_t> refs;
        for (const auto u : uids) refs.push_back(uid(u));
        // Two levels of reference are involved: the array holds property-list references to UID
        // objects, and those UIDs name entries of "$objects".
        return dict({string("NS.objects"), string("$class")}, {array(refs), uid(classUid)});
    }

    Bytes build(std::size_t top) const {
        Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        for (const auto& object : objects_) {
            // Taken before the object is appended, so it is the position of the object's marker
            // byte, counted from the start of the file.
            offsets.push_back(out.size());
            out.insert(out.end(), object.begin(), object.end());
        }
        const std::uint64_t tableOffset = out.size();
        for (const auto offset : offsets) appendBigEndian(out, offset, 8);
        // Begins the 32-byte trailer: six zero bytes, offset size, reference size, then object
        // count, top object and table offset in eight bytes each. The patched cases below rely on
        // these positions.
        out.insert(out.end(), 6, 0);
        out.push_back(8);
        out.push_back(static_cast<std::uint8_t>(refSize_));
        appendBigEndian(out, objects_.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

    // A keyed archive whose "$objects" are `entries` (indices of objects added before; the first
    // should be the string "$null").
    Bytes keyedArchive(const std::vector<std::size_t>& entries, std::uint64_t rootUid,
                       std::string_view archiver = "NSKeyedArchiver") {
        // Wraps the root UID in the "$top" dictionary under the key "root"; keyedArchiveWithTop
        // takes a "$top" made by the caller, for tests that need other keys in it.
        return keyedArchiveWithTop(entries, dict({string("root")}, {uid(rootUid)}), archiver);
    }
    Bytes keyedArchiveWithTop(const std::vector<std::size_t>& entries, std::size_t top,
                              std::string_view archiver = "NSKeyedArchiver") {
        // Adds to the object list, so entries must have been added before. Their indices stay
        // valid because objects are only appended.
        const auto root = dict({string("$archiver"), string("$version"), string("$top"), string("$objects")},
                               {string(archiver), integer(100000), top, array(entries)});
        return build(root);
    }

    static Bytes header(std::uint8_t marker, std::uint64_t count) {
        // A count below 15 fits in the marker's low half: a string of 3 gives 0x53. Otherwise the
        // low half is 0x0F and an integer object with the count follows, so a string of 20 starts
        // 0x5F 0x13 and then holds 20 in eight bytes.
        if (count < 15) return {static_cast<std::uint8_t>(marker | count)};
        Bytes b{static_cast<std::uint8_t>(marker | 0x0F), 0x13};
        appendBigEndian(b, count, 8);
        return b;
    }
    static void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t size) {
        // Goes from the highest byte down: the value 1 in four bytes gives 0, 0, 0, 1. Bits above
        // `size` bytes are dropped. The test `i-- > 0` lets the unsigned index reach zero without
        // wrapping round.
        for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

private:
    std::size_t refSize_;
    std::vector<Bytes> objects_;
};

// A chain of archived arrays, each holding the next one `fanOut` times; the last is empty.
Bytes archivedArrayChain(std::size_t levels, std::size_t fanOut) {
    BinaryPlistBuilder p;
    std::vector<std::size_t> entries{p.string("$null"), p.classEntry("NSArray")};
    // Shared by all levels, so a chain of 100,000 stays small enough for the size limits and depth
    // or expansion is what stops it.
    const auto objectsKey = p.string("NS.objects"), classKey = p.string("$class"), classUid = p.uid(1);
    for (std::size_t level = 0; level < levels; ++level) {
        // Level n becomes entry n + 2, after "$null" and the class, so the next level is one past
        // the current size: at level 0 there are two entries and the UID is 3. The last level's
        // UID goes unused because its array is empty.
        const auto next = p.uid(level + 1 < levels ? entries.size() + 1 : 0);
        const auto items =
            p.array(level + 1 < levels ? std::vector<std::size_t>(fanOut, next) : std::vector<std::size_t>{});
        entries.push_back(p.dict({objectsKey, classKey}, {items, classUid}));
    }
    // Entry 2 is the outermost array, so `levels` must be at least one.
    return p.keyedArchive(entries, 2);
}

// Plain property-list arrays nested `levels` deep, each holding the next `fanOut` times.
Bytes nestedPlistArrays(std::size_t levels, std::size_t fanOut) {
    BinaryPlistBuilder p;
    for (std::size_t level = 0; level < levels; ++level) {
        // Nothing else is added, so the array for a level has that level as its index and can name
        // the next one in advance. With a fan-out of 2, forty small objects expand to 2^40 - 1
        // nodes.
        p.array(level + 1 < levels ? std::vector<std::size_t>(fanOut, level + 1) : std::vector<std::size_t>{});
    }
    return p.build(0);
}

// Runs `work` on a thread with a stack of `stackBytes`, passing its exception back.
void runOnStackOf(std::size_t stackBytes, const std::function<void()>& work) {
    // Lives on the caller's stack and is reached from the new thread by pointer; joining before
    // the function returns keeps it alive long enough.
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr error;
    } job{&work, nullptr};
    pthread_attr_t attributes;
    // A fatal assertion returns from the enclosing function, which is why this one returns void.
    ASSERT_EQ(0, pthread_attr_init(&attributes));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, stackBytes));
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            // The lambda captures nothing, as only then does it convert to the plain function
            // pointer pthread_create takes; the job arrives through the argument.
            auto* j = static_cast<Job*>(argument);
            try {
                (*j->work)();
            } catch (...) {
                // An exception leaving a thread's start function would end the process, so it is
                // kept here and thrown again on the calling thread after the join.
                j->error = std::current_exception();
            }
            return nullptr;
        },
        &job);
    // The attributes are needed only while the thread is being created, so they can go whether or
    // not that succeeded.
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(0, created);
    ASSERT_EQ(0, pthread_join(thread, nullptr));
    if (job.error) std::rethrow_exception(job.error);
}

// Address sanitizing makes frames several times larger, so the small stack grows with it.
#if defined(__SANITIZE_ADDRESS__)
#define PELLUX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature query sits in a nested condition because a preprocessor without __has_feature could
// not parse it as part of the same line.
#define PELLUX_ASAN 1
#endif
#endif
#ifdef PELLUX_ASAN
constexpr std::size_t kSmallStack = 1024 * 1024;
#else
// A quarter of the sanitized size. Decoding 200 levels has to fit in this, so larger stack frames
// in the decoder can make the small-stack tests fail.
constexpr std::size_t kSmallStack = 256 * 1024;
#endif

// Writes arbitrary keys under a registered name, so a reader can be given types it does not
// expect.
class Forged : public platform::Archivable {
public:
    Forged(std::string name, std::function<void(KeyedArchiver&)> write)
        : name_(std::move(name)), write_(std::move(write)) {}
    std::string className() const override { return name_; }
    void encodeWithCoder(KeyedArchiver& coder) const override { write_(coder); }

private:
    std::string name_;
    std::function<void(KeyedArchiver&)> write_;
};

// Reads one key of each kind, in this order, as a class's initWithCoder would.
class Reader : public platform::Archivable {
public:
    static constexpr const char* kClassName = "UnarchiverTestReader";
    // An owning pointer, so an object that points to itself is not freed until a test clears this.
    std::shared_ptr<Reader> self;
    std::string className() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(Value(self), "self"); }
    // The results are thrown away; what matters is that a call raises on bad data. Absent keys
    // read as defaults without raising, so an archive can hold just the one key under test.
    static std::shared_ptr<Reader> initWithCoder(KeyedUnarchiver& coder) {
        coder.decodeBool("flag");
        coder.decodeInt32("count32");
        coder.decodeInt64("count64");
        coder.decodeDouble("precise");
        coder.decodeBytes("bytes");
        coder.decodeSize("size");
        coder.decodeTime("time");
        coder.decodeTimeRange("range");
        coder.decodeObject("object");
        coder.decodeObject("self");
        return std::make_shared<Reader>();
    }
};

// Reader objects, each holding the next under "object"; the last holds none.
Bytes readerChain(std::size_t levels) {
    BinaryPlistBuilder p;
    // Numbered as in archivedArrayChain: readers start at entry 2. Here the last level's UID of 0
    // is really used and refers to "$null", which ends the chain.
    std::vector<std::size_t> entries{p.string("$null"), p.classEntry(Reader::kClassName)};
    const auto objectKey = p.string("object"), classKey = p.string("$class"), classUid = p.uid(1);
    for (std::size_t level = 0; level < levels; ++level) {
        const auto next = p.uid(level + 1 < levels ? entries.size() + 1 : 0);
        entries.push_back(p.dict({objectKey, classKey}, {next, classUid}));
    }
    return p.keyedArchive(entries, 2);
}

struct Case {
    std::string label;
    Bytes bytes;
    std::string reasonPart;  // what the reason must say
    // Most cases are meant to fail after the class check, so the reader is allowed unless a case
    // says otherwise.
    std::vector<std::string> allowed = {Reader::kClassName};
    ArchiveLimits limits = {};
};

// Empty text when `c` raised the unarchive exception with the expected reason.
std::string outcome(const Case& c) {
    // Only the platform's exception is handled here; one of another type passes through and fails
    // the test, also from the small-stack thread, which hands it back.
    try {
        KeyedUnarchiver::unarchiveRootObject(c.bytes, c.allowed, c.limits);
        return c.label + ": no exception";
    } catch (const Exception& e) {
        if (e.name() != platform::kInvalidUnarchiveOperationException) return c.label + ": raised " + e.name();
        // An empty expected part is found in every reason, so such a case checks only the
        // exception's name.
        if (e.reason().find(c.reasonPart) == std::string::npos) return c.label + ": reason \"" + e.reason() + "\"";
        return {};
    }
}

// The bytes are sound as a property list and name the reader class, so what fails is the content
// that `write` puts in.
Bytes readerArchive(const std::function<void(KeyedArchiver&)>& write) {
    return KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Forged>(Reader::kClassName, write)));
}

std::vector<Case> malformedCases() {
    std::vector<Case> cases;
    // The starting point for the truncated and patched cases, which each spoil one thing in an
    // archive that is otherwise readable.
    const Bytes valid = readerArchive([](KeyedArchiver& coder) {
        coder.encodeObject(Value(Value::Array{"a", "b", "c", 1, 2, 3}), "object");
    });
    const auto truncated = [&](std::size_t size) {
        return Bytes(valid.begin(), valid.begin() + static_cast<long>(size));
    };
    cases.push_back({"empty", {}, "empty"});
    cases.push_back({"one byte", truncated(1), "Truncated"});
    cases.push_back({"header only", truncated(8), "Truncated"});
    cases.push_back({"half", truncated(valid.size() / 2), "Truncated"});
    // The trailer is found from the end of the data, so once bytes are cut off, other bytes are
    // taken for it. Which check then fails depends on their values, hence no expected reason here
    // or in the next case.
    cases.push_back({"no trailer end", truncated(valid.size() - 1), ""});
    cases.push_back({"no trailer", truncated(valid.size() - 32), ""});
    // 64 bytes leave room for the 8-byte header and 32-byte trailer, so the complaint is about the
    // header and not the length.
    cases.push_back({"text", Bytes(64, 'x'), "Not a binary property list"});
    const std::string_view xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    cases.push_back({"XML plist", Bytes(xml.begin(), xml.end()), "Not a binary property list"});

    // Counts from the end, where 1 is the last byte, because the trailer's fields have fixed
    // places there.
    auto patched = [&](std::size_t fromEnd, std::uint8_t byte) {
        Bytes b = valid;
        b[b.size() - fromEnd] = byte;
        return b;
    };
    // The offset size is the seventh of the 32 trailer bytes, 26 from the end, and the reference
    // size follows at 25. The next two cases change the lowest byte of the top index, at 9, and
    // the highest byte of the table offset, at 8.
    cases.push_back({"offset size 0", patched(26, 0), "offset size"});
    cases.push_back({"reference size 9", patched(25, 9), "reference size"});
    cases.push_back({"top object out of range", patched(9, 0xFF), "top object"});
    cases.push_back({"offset table outside", patched(8, 0x7F), "offset table"});
    {
        Bytes b = valid;  // the first offset points into the offset table itself
        // The table lies directly before the trailer and takes offset size times object count.
        // Byte 17 from the end is only the lowest byte of the count, so this holds for fewer than
        // 256 objects: 20 objects with one-byte offsets make a table of 20 bytes.
        const std::size_t table = b.size() - 32 - (b[b.size() - 26] * b[b.size() - 17]);
        for (std::size_t i = 0; i < b[b.size() - 26]; ++i) b[table + i] = 0xFF;
        cases.push_back({"object offset outside", b, "lies outside"});
    }
    {
        BinaryPlistBuilder p;
        p.add({0xAF, 0x13, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});  // an array claiming 2^40 elements
        cases.push_back({"count of 2^40", p.build(0), "count of 1099511627776"});
        BinaryPlistBuilder q;
        q.add({0x5F, 0x10, 200, 'a', 'b'});  // a string claiming 200 bytes
        cases.push_back({"long string", q.build(0), "count of 200"});
        BinaryPlistBuilder r;
        r.add({0x70});
        cases.push_back({"unknown marker", r.build(0), "marker 0x70"});
        BinaryPlistBuilder s;
        s.array({7});
        cases.push_back({"reference out of range", s.build(0), "refers to object 7"});
        BinaryPlistBuilder t;
        // The two integers take indices 0 and 1 in either order, so the dictionary is object 2,
        // the one passed to build.
        t.dict({t.integer(1)}, {t.integer(2)});
        cases.push_back({"dictionary key not a string", t.build(2), "not a string"});
        // libplist 2.2 aborts when the keys of "$top" are read and one holds a NUL character.
        BinaryPlistBuilder u;
        // The explicit length of 3 keeps the NUL and the "y", which a plain literal would lose.
        const auto nulKey = u.string(std::string_view("x\0y", 3));
        cases.push_back(
            {"key with a NUL",
             u.keyedArchiveWithTop({u.string("$null")}, u.dict({u.string("root"), nulKey}, {u.uid(0), u.uid(0)})),
             "NUL character"});
        BinaryPlistBuilder v;
        // 0x62 starts a string of two UTF-16 units: the bytes 0, 'a' make an "a", and 0, 0 make
        // the NUL.
        const auto nulUnicodeKey = v.add({0x62, 0, 'a', 0, 0});
        cases.push_back({"UTF-16 key with a NUL",
                         v.keyedArchiveWithTop({v.string("$null")},
                                               v.dict({v.string("root"), nulUnicodeKey}, {v.uid(0), v.uid(0)})),
                         "NUL character"});
    }
    {
        BinaryPlistBuilder p;  // two arrays holding each other
        // This is object 0 and names object 1, which the next line adds with a reference back to
        // 0.
        p.array({1});
        p.array({0});
        cases.push_back({"property-list cycle", p.build(0), "cycle"});
    }
    cases.push_back({"100,000 nested arrays", nestedPlistArrays(100000, 1), "deeper than the limit of 200"});
    cases.push_back({"2^40 nodes when expanded", nestedPlistArrays(40, 2), "expands to more than"});
    // One level under the limit of 200, so the structure checks pass and the complaint is about
    // the root being an array instead of a dictionary.
    cases.push_back({"199 nested arrays reach libplist", nestedPlistArrays(199, 1), "not a dictionary"});
    {
        BinaryPlistBuilder p;
        // The string and the integer come first, so the dictionary is object 2.
        p.dict({p.string("a")}, {p.integer(1)});
        cases.push_back({"plain dictionary", p.build(2), "\"$archiver\""});
        BinaryPlistBuilder q;
        q.array({});
        cases.push_back({"plain array", q.build(0), "not a dictionary"});
        BinaryPlistBuilder r;
        cases.push_back({"other archiver", r.keyedArchive({r.string("$null")}, 0, "NSArchiver"), "\"$archiver\""});
        BinaryPlistBuilder s;
        cases.push_back({"no $null", s.keyedArchive({s.string("null")}, 0), "\"$null\""});
        BinaryPlistBuilder t;
        cases.push_back({"root out of range", t.keyedArchive({t.string("$null")}, 5), "reference 5"});
        BinaryPlistBuilder u;
        // The array becomes entry 2 and holds UID 2, itself. The property list has no cycle, since
        // a UID is just a number there; the loop appears only when UIDs are followed.
        const std::vector<std::size_t> entries{u.string("$null"), u.classEntry("NSArray"), u.archivedArray({2}, 1)};
        cases.push_back({"array containing itself", u.keyedArchive(entries, 2), "refers back to itself"});
        BinaryPlistBuilder v;
        const std::vector<std::size_t> noClass{v.string("$null"), v.dict({v.string("NS.objects")}, {v.array({})})};
        cases.push_back({"object without class", v.keyedArchive(noClass, 1), "no \"$class\""});
        BinaryPlistBuilder w;
        const std::vector<std::size_t> number{w.string("$null"), w.classEntry("NSNumber"), w.archivedArray({}, 1)};
        cases.push_back({"number as an object", w.keyedArchive(number, 2), "class \"NSNumber\""});
    }
    cases.push_back(
        {"10,000 nested archived arrays", archivedArrayChain(10000, 1), "nest deeper than the limit of 200"});
    cases.push_back({"10,000 nested objects", readerChain(10000), "nest deeper than the limit of 200"});
    // With the depth limit lifted, the thread's own stack still bounds what is attempted.
    const ArchiveLimits noDepthLimit{64u << 20, std::size_t{1} << 30, 1u << 20};
    cases.push_back({"100,000 nested arrays, no depth limit",
                     nestedPlistArrays(100000, 1),
                     "too deeply for the stack",
                     {},
                     noDepthLimit});
    cases.push_back({"100,000 nested objects, no depth limit",
                     readerChain(100000),
                     "too deeply for the stack",
                     {Reader::kClassName},
                     noDepthLimit});
    // Default limits stop this too, after some four million values; a tighter one keeps it quick.
    cases.push_back(
        {"2^40 values when decoded", archivedArrayChain(40, 2), "decodes to more than", {}, {64u << 20, 200, 1000}});

    // The archiver accepts this loop because it writes an object once and refers to it afterwards.
    // The decoder would need the object before its factory has returned it, so it raises.
    auto self = std::make_shared<Reader>();
    self->self = self;
    cases.push_back(
        {"object containing itself", KeyedArchiver::archivedDataWithRootObject(Value(self)), "refers back to itself"});
    // Breaks the ownership loop; otherwise the reader would keep itself alive and leak.
    self->self.reset();

    // An empty list allows no archived class, so even a registered one is refused.
    cases.push_back({"class not allowed", valid, "Class \"UnarchiverTestReader\" is not allowed", {}});
    // Here the name is allowed but has no factory, so the class check passes and the lookup fails.
    cases.push_back({"unknown class",
                     KeyedArchiver::archivedDataWithRootObject(
                         Value(std::make_shared<Forged>("NoSuchClass", [](KeyedArchiver&) {}))),
                     "Unknown class \"NoSuchClass\"",
                     {"NoSuchClass"}});
    // The root is allowed and the object inside it is not, which shows that the list also applies
    // to nested objects.
    cases.push_back({"nested class not allowed", readerArchive([](KeyedArchiver& coder) {
                         coder.encodeObject(Value(std::make_shared<Forged>("Other", [](KeyedArchiver&) {})), "object");
                     }),
                     "Class \"Other\" is not allowed"});
    cases.push_back(
        {"object count over the limit", valid, "more than the limit of 8", {Reader::kClassName}, {64u << 20, 200, 8}});
    // The limit is one byte less than the data; LimitsAtTheArchiveSizeAreAccepted covers the exact
    // size.
    cases.push_back(
        {"data over the limit", valid, "exceeds the limit", {Reader::kClassName}, {valid.size() - 1, 200, 1u << 20}});

    struct WrongType {
        const char* key;
        std::function<void(KeyedArchiver&)> write;
        const char* reasonPart;
    };
    // The reader decodes its keys in a fixed order and absent ones do not raise, so the single key
    // written is the one that fails. Written with encodeObject, a boolean is a reference and no
    // longer a plain flag. 2^31 is one more than the largest 32-bit integer, and 1e19 is above
    // 2^63, about 9.22e18.
    const WrongType wrongTypes[] = {
        {"flag", [](KeyedArchiver& c) { c.encodeObject(true, "flag"); }, "Wrong type for key \"flag\""},
        {"count32", [](KeyedArchiver& c) { c.encodeBytes({1}, "count32"); }, "Wrong type for key \"count32\""},
        {"count32 range", [](KeyedArchiver& c) { c.encodeInt64(std::int64_t{1} << 31, "count32"); }, "out of range"},
        {"count64 range", [](KeyedArchiver& c) { c.encodeDouble(1e19, "count64"); }, "out of range"},
        {"count64 NaN", [](KeyedArchiver& c) { c.encodeDouble(std::nan(""), "count64"); }, "out of range"},
        {"precise",
         [](KeyedArchiver& c) {
             // A size is stored as text, which does not count as a number.
             c.encodeSize({1, 2}, "precise");
         },
         "Wrong type for key \"precise\""},
        {"bytes", [](KeyedArchiver& c) { c.encodeInt32(1, "bytes"); }, "Wrong type for key \"bytes\""},
        {"size", [](KeyedArchiver& c) { c.encodeBool(true, "size"); }, "Wrong type for key \"size\""},
        {"size text",
         [](KeyedArchiver& c) {
             // Times and sizes are both stored as text, so the type check passes and it is the
             // parsing of "0/600" as a size that fails.
             c.encodeTime({0, 600, 0}, "size");
         },
         "Bad size text \"0/600\""},
        {"time text",
         [](KeyedArchiver& c) {
             // The reverse: the text "{1, 2}" is a string as expected but not a time.
             c.encodeSize({1, 2}, "time");
         },
         "Bad time text"},
        {"range text",
         [](KeyedArchiver& c) {
             // A single time, "0/600", lacks the second half that a range such as "0/600+6000/600"
             // has.
             c.encodeTime({0, 600, 0}, "range");
         },
         "Bad time range text"},
        {"object", [](KeyedArchiver& c) { c.encodeInt32(4, "object"); }, "Wrong type for key \"object\""},
    };
    for (const auto& w : wrongTypes)
        cases.push_back({std::string("wrong type: ") + w.key, readerArchive(w.write), w.reasonPart});
    return cases;
}

class KeyedUnarchiverTest : public ::testing::Test {
protected:
    // Plain arrays and strings decode without registration, so the reader is the only class the
    // cases need.
    static void SetUpTestSuite() { platform::registerArchivableClass(Reader::kClassName, Reader::initWithCoder); }
};

TEST_F(KeyedUnarchiverTest, MalformedInputRaisesWithAClearReason) {
    // Comparing with an empty string makes a failure print the label and what happened instead.
    for (const auto& c : malformedCases()) EXPECT_EQ("", outcome(c));
}

TEST_F(KeyedUnarchiverTest, MalformedInputRaisesOnASmallStack) {
    // Built on the normal stack, so the small one carries only the decoding under test.
    const auto cases = malformedCases();
    std::vector<std::string> outcomes;
    runOnStackOf(kSmallStack, [&] {
        for (const auto& c : cases) outcomes.push_back(outcome(c));
    });
    // Makes sure no case was skipped: the loop below would pass on an empty list.
    ASSERT_EQ(cases.size(), outcomes.size());
    for (const auto& o : outcomes) EXPECT_EQ("", o);
}

TEST_F(KeyedUnarchiverTest, DeepButAllowedNestingDecodesOnASmallStack) {
    Value expected = Value::Array{};
    for (int i = 1; i < 200; ++i) expected = Value::Array{expected};
    const Bytes arrays = archivedArrayChain(200, 1);
    const Bytes readers = readerChain(200);
    // Declared outside the thread so that the results outlive it, and comparing 200 levels happens
    // on the normal stack.
    Value decodedArrays, decodedReaders;
    runOnStackOf(kSmallStack, [&] {
        decodedArrays = KeyedUnarchiver::unarchiveRootObject(arrays, {});
        decodedReaders = KeyedUnarchiver::unarchiveRootObject(readers, {Reader::kClassName});
    });
    EXPECT_EQ(expected, decodedArrays);
    EXPECT_TRUE(decodedReaders.objectAs<Reader>());
    // One level more is refused, and a tighter limit is honoured.
    EXPECT_THROW(KeyedUnarchiver::unarchiveRootObject(archivedArrayChain(201, 1), {}), Exception);
    EXPECT_THROW(KeyedUnarchiver::unarchiveRootObject(readerChain(201), {Reader::kClassName}), Exception);
    // The archive of 200 levels that decoded above must fail once the depth limit is 50.
    EXPECT_THROW(KeyedUnarchiver::unarchiveRootObject(arrays, {}, {64u << 20, 50, 1u << 20}), Exception);
}

TEST_F(KeyedUnarchiverTest, SharedValuesAreDecodedWithinTheLimits) {
    // 2^12 leaves reached through shared references: within the limits, fully expanded.
    const Value decoded = KeyedUnarchiver::unarchiveRootObject(archivedArrayChain(13, 2), {});
    std::size_t leaves = 0;
    // Walks the tree with a list of its own. Thirteen levels with two references each give 2^12 =
    // 4096 arrays at the bottom, counted as often as they are reached although the archive stores
    // that array once.
    std::vector<const Value*> pending{&decoded};
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        // Only the last level is empty, so an array without items is a leaf.
        if (v->arrayValue().empty()) ++leaves;
        for (const auto& item : v->arrayValue()) pending.push_back(&item);
    }
    EXPECT_EQ(4096u, leaves);
}

TEST_F(KeyedUnarchiverTest, LimitsAtTheArchiveSizeAreAccepted) {
    const Bytes bytes = readerArchive([](KeyedArchiver& coder) {
        coder.encodeObject(Value(Value::Array{1, 2, 3}), "object");
    });
    ArchiveLimits exact;
    // The size limit is inclusive: data of exactly this length is accepted.
    exact.maximumBytes = bytes.size();
    EXPECT_TRUE(KeyedUnarchiver::unarchiveRootObject(bytes, {Reader::kClassName}, exact).objectAs<Reader>());
}

TEST_F(KeyedUnarchiverTest, NumbersConvertAmongThemselves) {
    // The expectations sit inside the factory because the object's keys can be read only while it
    // is being decoded.
    platform::registerArchivableClass("UnarchiverTestNumbers", [](KeyedUnarchiver& coder) {
        // 2.75 loses its fraction when read as an integer, and below it reads as true because it
        // is not zero.
        EXPECT_EQ(2, coder.decodeInt32("real"));
        EXPECT_EQ(-7.0f, coder.decodeFloat("integer"));
        EXPECT_EQ(-7, coder.decodeInt64("integer"));
        EXPECT_TRUE(coder.decodeBool("real"));
        EXPECT_EQ(1.0, coder.decodeDouble("flag"));
        EXPECT_FALSE(coder.decodeBool("missing"));
        // A factory has to return an object; this one has nothing to write and only carries the
        // class name.
        return std::make_shared<Forged>("UnarchiverTestNumbers", [](KeyedArchiver&) {});
    });
    const Bytes numbers = KeyedArchiver::archivedDataWithRootObject(
        Value(std::make_shared<Forged>("UnarchiverTestNumbers", [](KeyedArchiver& coder) {
            coder.encodeDouble(2.75, "real");
            coder.encodeInt64(-7, "integer");
            coder.encodeBool(true, "flag");
        })));
    EXPECT_TRUE(KeyedUnarchiver::unarchiveRootObject(numbers, {"UnarchiverTestNumbers"}).isObject());

    // Outside a factory the "$top" dictionary is current: its one key is the root reference.
    KeyedUnarchiver unarchiver(numbers, {"UnarchiverTestNumbers"});
    EXPECT_TRUE(unarchiver.containsValueForKey("root"));
    // "real" belongs to the root object's own dictionary, which is current only while its factory
    // runs.
    EXPECT_FALSE(unarchiver.containsValueForKey("real"));
}

}  // namespace
