/*
 * Reads a keyed archive back into values, asking for each by its key. The constructor checks the
 * bytes, lets libplist parse them, and keeps the object table and the "$top" keys in `Impl`; the
 * decode methods then look keys up in the back entry of `frames`. References go through
 * `decodeReference`, which splits them into scalars, plain collections on an explicit stack, and
 * archived objects that get a frame of their own while a factory reads them. Factories call back
 * into the same unarchiver, so `states`, `nesting` and `spent` are shared by the whole nest of
 * calls. They stop cycles, depth and repeated copies from running away.
 */
#include "foundation/archiving/KeyedUnarchiver.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <unordered_map>

#include "foundation/archiving/ArchivableRegistry.h"
#include "foundation/archiving/detail/ArchiveFormat.h"
#include "foundation/archiving/detail/BinaryPlistScan.h"
#include "foundation/archiving/detail/StackLimit.h"

namespace platform {

using detail::PlistPtr;

namespace {

// Decoding copies a plain value once per reference to it; the copies together may be at most
// this many times the limits (as for the parse, see BinaryPlistScanLimits).
constexpr std::uint64_t kExpansionFactor = 4;
// Stack kept free below a factory call for the factory's own work and for raising.
constexpr std::size_t kStackReserve = 64 * 1024;
// Stack libplist 2.2's parser takes per level of nesting (about 130 bytes, measured), doubled.
constexpr std::size_t kParserStackPerLevel = 256;

// Out of line, so the argument packs of the many error paths stay out of the recursive frames.
template <class... Args>
[[noreturn, gnu::noinline, gnu::cold]] void fail(std::string_view reason, const Args&... args) {
    Exception::raise(kInvalidUnarchiveOperationException, reason, args...);
}

const char* nodeTypeName(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN:
            return "a boolean";
        case PLIST_UINT:
            return "an integer";
        case PLIST_REAL:
            return "a real";
        case PLIST_STRING:
            return "a string";
        case PLIST_ARRAY:
            return "an array";
        case PLIST_DICT:
            return "a dictionary";
        case PLIST_DATE:
            return "a date";
        case PLIST_DATA:
            return "data";
        case PLIST_UID:
            return "an object reference";
        default:
            return "an unknown value";
    }
}

[[noreturn, gnu::noinline, gnu::cold]] void wrongType(std::string_view key, plist_t node, const char* expected) {
    fail("Wrong type for key \"%@\": %s instead of %s", key, nodeTypeName(node), expected);
}

// False for null as well, so the result of a lookup can be tested directly: a missing item and one
// of the wrong type fail the same way.
bool isType(plist_t node, plist_type type) {
    return node && plist_get_node_type(node) == type;
}

// The text belongs to the node, so it is copied out; a node without text gives an empty string.
std::string stringOf(plist_t node) {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

Value::Data dataOf(plist_t node) {
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    if (!bytes) return {};
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    return Value::Data(begin, begin + length);
}

std::uint64_t uidOf(plist_t node) {
    std::uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

// Items of a libplist array, read once in order (indexing a libplist 2.2 array walks its list).
std::vector<plist_t> itemsOf(plist_t array) {
    std::vector<plist_t> items;
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, iter, &item);
        if (!item) break;
        items.push_back(item);
    }
    std::free(iter);
    return items;
}

// libplist hands out iterators and dictionary keys as malloc'd memory, which has to go back
// through free and not delete.
struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

using Keys = std::map<std::string, plist_t, std::less<>>;

// Copies the keys but only borrows the value nodes, which stay owned by the parsed archive. A null
// value marks the end of the iteration. A repeated key is refused because a map could hold only
// one of the two values.
Keys keysOf(plist_t dictionary) {
    Keys keys;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dictionary, &iter);
    // Owned from here on because the loop can raise on a repeated key.
    const std::unique_ptr<void, FreeDeleter> ownedIter(iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, iter, &key, &value);
        const std::unique_ptr<char, FreeDeleter> ownedKey(key);
        if (!value) break;
        if (!key || !keys.emplace(key, value).second) {
            fail("Damaged archive: a dictionary repeats the key \"%s\"", key ? key : "");
        }
    }
    return keys;
}

// Returns null for a missing key and for a value of another type alike, so callers need one check
// for both.
plist_t itemOf(plist_t dictionary, const char* key, plist_type type) {
    plist_t item = plist_dict_get_item(dictionary, key);
    return isType(item, type) ? item : nullptr;
}

bool isCollectionClass(std::string_view name) {
    return name == "NSArray" || name == "NSMutableArray" || name == "NSDictionary" || name == "NSMutableDictionary";
}

bool isStringClass(std::string_view name) {
    return name == "NSString" || name == "NSMutableString";
}

}  // namespace

struct KeyedUnarchiver::Impl {
    // Decoding marks an object that is open further up, which is how a cycle is noticed. Done
    // means the result is in `sharedObjects`. A finished plain value goes back to New, because it
    // is decoded afresh for the next reference.
    enum class State : std::uint8_t { New, Decoding, Done };
    struct Cost {
        std::uint64_t values = 0;
        std::uint64_t bytes = 0;
    };
    // A plain array or dictionary being filled by the iterative decoder.
    struct PendingCollection {
        std::uint64_t uid = 0;
        bool isDictionary = false;
        std::vector<std::uint64_t> keys;
        std::vector<std::uint64_t> values;
        // Index of the next child to decode; the collection is complete when it reaches the size
        // of `values`.
        std::size_t next = 0;
        Value::Array items;
        Value::Dictionary entries;
        // The dictionary key under which the finished collection is stored in the one below it on
        // the stack; empty for the outermost collection and for children of an array.
        std::string keyInParent;
    };

    // Handed to factories, and used here to read dates and URLs through the public decode methods.
    KeyedUnarchiver* owner = nullptr;
    ArchiveLimits limits;
    std::set<std::string, std::less<>> allowedClasses;
    detail::StackLimit stack;
    // Owns the whole node tree. `objects` and the nodes in `frames` are borrowed from it, so it
    // must stay in place as long as they are used.
    PlistPtr archive;
    std::vector<plist_t> objects;  // "$objects", owned by `archive`
    std::vector<State> states;
    std::unordered_map<std::uint64_t, Value> sharedObjects;     // decoded Archivable objects by UID
    std::unordered_map<std::uint64_t, std::string> classNames;  // by the UID of the class entry
    std::vector<Keys> frames;  // frames[0] is "$top"; the back is the object a factory is reading
    std::size_t nesting = 0;   // archived objects being decoded, one inside the other
    Cost spent;

    // Checks run from cheap to costly: size, scan, stack, and only then libplist. The members that
    // decoding relies on are filled in last, once the layout has been accepted.
    void parse(std::span<const std::uint8_t> data) {
        // `plist_from_bin` takes a 32-bit length, so a larger size would be cut short by the cast
        // below.
        if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
            fail("The archive of %zu bytes is too large", data.size());
        }
        const auto shape =
            detail::scanBinaryPlist(data, {limits.maximumBytes, limits.maximumDepth, limits.maximumObjects});
        // The scan gives the depth before libplist recurses that far. For a depth of 100 this asks
        // for 65536 + 100 * 256 = 91136 free bytes.
        if (stack.remaining() < kStackReserve + shape.depth * kParserStackPerLevel) {
            fail("The archive nests too deeply for the stack of this thread");
        }
        plist_t parsed = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &parsed);
        if (!parsed) fail("Not a property list: libplist could not read the data");
        archive.reset(parsed);

        plist_t root = archive.get();
        if (!isType(root, PLIST_DICT)) fail("Not a keyed archive: the property list is not a dictionary");
        plist_t archiver = itemOf(root, detail::kArchiverKey, PLIST_STRING);
        if (!archiver || stringOf(archiver) != detail::kArchiverName) {
            fail("Not a keyed archive: \"$archiver\" is not \"NSKeyedArchiver\"");
        }
        plist_t version = itemOf(root, detail::kVersionKey, PLIST_UINT);
        // Stays zero when the version is missing or not an integer, so the comparison below
        // refuses those cases too.
        std::uint64_t versionNumber = 0;
        if (version) plist_get_uint_val(version, &versionNumber);
        if (versionNumber != detail::kArchiveVersion) fail("Not a keyed archive: \"$version\" is not 100000");
        plist_t top = itemOf(root, detail::kTopKey, PLIST_DICT);
        if (!top) fail("Not a keyed archive: no \"$top\" dictionary");
        plist_t objectList = itemOf(root, detail::kObjectsKey, PLIST_ARRAY);
        if (!objectList) fail("Not a keyed archive: no \"$objects\" array");
        objects = itemsOf(objectList);
        // Reference 0 is decoded as null without a look at its entry, so the entry has to be the
        // null marker.
        if (objects.empty() || !isType(objects[0], PLIST_STRING) || stringOf(objects[0]) != detail::kNullEntry) {
            fail("Not a keyed archive: \"$objects\" does not begin with \"$null\"");
        }
        // One state for each object, so an index that passed `objectAt` is also valid in `states`.
        states.assign(objects.size(), State::New);
        // `find` reads the back frame without checking for an empty list; this first frame stays
        // for the life of the unarchiver.
        frames.push_back(keysOf(top));
    }

    // Looks only in the current object's keys, so the same key in an enclosing object is not seen.
    // The caller's key is first turned into its stored form by `storedKey`. Null means that the
    // key is absent.
    plist_t find(std::string_view key) const {
        const auto& keys = frames.back();
        const auto it = keys.find(detail::storedKey(key));
        return it == keys.end() ? nullptr : it->second;
    }

    // Every reference resolved and every dictionary entry examined is paid for, so shared
    // references cannot make decoding work without end.
    void charge(const Cost& cost) {
        // The totals run over the life of the unarchiver and are not given back when an exception
        // is caught. With a limit of 1000 objects, 4000 values pass and the next one raises.
        spent.values += cost.values;
        spent.bytes += cost.bytes;
        if (spent.values > limits.maximumObjects * kExpansionFactor) {
            fail("The archive decodes to more than %llu values (limit %zu objects)",
                 limits.maximumObjects * kExpansionFactor, limits.maximumObjects);
        }
        if (spent.bytes > limits.maximumBytes * kExpansionFactor) {
            fail("The archive decodes to more than %llu bytes (limit %zu bytes)",
                 limits.maximumBytes * kExpansionFactor, limits.maximumBytes);
        }
    }

    // The range check for references read from the archive. Code that indexes `states` by UID
    // relies on the UID having come through here first.
    plist_t objectAt(std::uint64_t uid) const {
        if (uid >= objects.size()) fail("Damaged archive: reference %llu of %zu objects", uid, objects.size());
        return objects[static_cast<std::size_t>(uid)];
    }

    Value decodeReference(std::uint64_t uid) {
        plist_t node = objectAt(uid);
        // Paid before the null test, so a long list of null references also counts towards the
        // limit.
        charge({1, 0});
        if (uid == 0) return {};
        if (isType(node, PLIST_DICT)) return decodeArchivedObject(uid, node);
        return decodeScalar(uid, node);
    }

    Value decodeScalar(std::uint64_t uid, plist_t node) {
        switch (plist_get_node_type(node)) {
            case PLIST_STRING: {
                std::string text = stringOf(node);
                charge({0, text.size()});
                return Value(std::move(text));
            }
            case PLIST_BOOLEAN: {
                std::uint8_t flag = 0;
                plist_get_bool_val(node, &flag);
                return Value(flag != 0);
            }
            // Bits above the signed range come out negative: 2^64 - 1 reads as -1.
            case PLIST_UINT: {
                std::uint64_t bits = 0;
                plist_get_uint_val(node, &bits);
                return Value(static_cast<std::int64_t>(bits));  // signed values were written as their bits
            }
            case PLIST_REAL: {
                double number = 0;
                plist_get_real_val(node, &number);
                return Value(number);
            }
            case PLIST_DATA: {
                Value::Data bytes = dataOf(node);
                charge({0, bytes.size()});
                return Value(std::move(bytes));
            }
            case PLIST_DATE: {
                std::int32_t seconds = 0, microseconds = 0;
                plist_get_date_val(node, &seconds, &microseconds);
                // Whole seconds and the fraction are joined: 10 s and 500000 us give 10.5.
                return Value(Date{seconds + microseconds / 1e6});
            }
            default:
                fail("Damaged archive: object %llu is %s, not an archived value", uid, nodeTypeName(node));
        }
    }

    // The class name of an archived object; its dictionary's size is paid for here.
    const std::string& classNameOf(std::uint64_t uid, plist_t node) {
        // An object inside a collection that is not itself a collection pays here twice, once when
        // `collectionClassOf` looks at it and once when it is decoded.
        charge({plist_dict_get_size(node), 0});
        plist_t classRef = itemOf(node, detail::kClassKey, PLIST_UID);
        if (!classRef) fail("Damaged archive: object %llu has no \"$class\"", uid);
        const std::uint64_t classUid = uidOf(classRef);
        if (const auto known = classNames.find(classUid); known != classNames.end()) return known->second;
        plist_t entry = objectAt(classUid);
        plist_t name = isType(entry, PLIST_DICT) ? itemOf(entry, detail::kClassNameKey, PLIST_STRING) : nullptr;
        if (!name) fail("Damaged archive: the class of object %llu has no \"$classname\"", uid);
        // Callers hold the returned reference while nested objects add more names. That works
        // because an unordered_map keeps its elements in place when it grows.
        return classNames.emplace(classUid, stringOf(name)).first->second;
    }

    // Both checks come before any change, so a raise leaves nothing to undo. Each successful call
    // needs one matching `leave`. With a limit of 2 levels, the third object inside another is
    // refused.
    void enter(std::uint64_t uid) {
        const auto index = static_cast<std::size_t>(uid);
        if (states[index] == State::Decoding) fail("Damaged archive: object %llu refers back to itself (a cycle)", uid);
        if (nesting + 1 > limits.maximumDepth) {
            fail("The archive's objects nest deeper than the limit of %zu levels", limits.maximumDepth);
        }
        states[index] = State::Decoding;
        ++nesting;
    }

    void leave(std::uint64_t uid, State state) {
        states[static_cast<std::size_t>(uid)] = state;
        --nesting;
    }

    // Decodes one dictionary entry of the object table. Collections go to the iterative decoder;
    // the rest run here and may recurse, since a factory can ask for further objects through the
    // owner.
    Value decodeArchivedObject(std::uint64_t uid, plist_t node) {
        // Later references to a finished object end here, without a second factory call, so they
        // all receive the same object.
        if (states[static_cast<std::size_t>(uid)] == State::Done) return sharedObjects.at(uid);
        const std::string& className = classNameOf(uid, node);
        if (isCollectionClass(className)) return decodeCollections(uid, node, className);
        // Plain class names need no entry in the allow-list. Any other name must be listed, and
        // this is tested before a factory is looked up or run.
        const bool isPlain = ArchivableRegistry::isPlainClassName(className);
        if (!isPlain && !allowedClasses.contains(className))
            fail("Class \"%@\" is not allowed in this archive", className);
        // Each nested factory call passes this point again, so the remaining stack is measured at
        // every level and not just once for the archive.
        if (stack.remaining() < kStackReserve) fail("The archive nests too deeply for the stack of this thread");
        // Marks the object as being decoded and makes its keys current. From here on, an exception
        // takes both back through the destructor.
        ObjectScope scope(*this, uid, keysOf(node));
        Value value = isPlain ? decodePlainObject(className) : decodeRegisteredObject(className);
        // A decoded Archivable object is kept and shared by later references; a plain value is
        // decoded again, and paid for again.
        if (value.isObject()) sharedObjects.emplace(uid, value);
        scope.finish(value.isObject() ? State::Done : State::New);
        return value;
    }

    // The keys of an object are current while a factory reads them.
    class ObjectScope {
    public:
        // `enter` comes first because it can raise for a cycle or for depth. The destructor does
        // not run for a constructor that raised, so no frame may have been pushed by then.
        ObjectScope(Impl& impl, std::uint64_t uid, Keys keys) : impl_(impl), uid_(uid) {
            impl_.enter(uid_);
            impl_.frames.push_back(std::move(keys));
        }
        // Brings the enclosing object's keys back. Unless `finish` was called the object returns
        // to New, so it can be tried again after a caught exception.
        ~ObjectScope() {
            impl_.frames.pop_back();
            impl_.leave(uid_, state_);
        }
        ObjectScope(const ObjectScope&) = delete;
        ObjectScope& operator=(const ObjectScope&) = delete;
        void finish(State state) { state_ = state; }

    private:
        Impl& impl_;
        std::uint64_t uid_;
        State state_ = State::New;
    };

    // Being allowed is not enough: a class without a registered factory raises. The factory reads
    // from the owner, whose current frame holds this object's keys.
    Value decodeRegisteredObject(const std::string& className) {
        const auto factory = ArchivableRegistry::shared().factoryFor(className);
        if (!factory) fail("Unknown class \"%@\" in the archive", className);
        return Value(ObjectRef(factory(*owner)));
    }

    // Reads the fields of the current frame, so it depends on the scope opened by
    // `decodeArchivedObject`.
    Value decodePlainObject(const std::string& className) {
        if (isStringClass(className)) {
            plist_t text = find(detail::kStringKey);
            if (!isType(text, PLIST_STRING)) fail("Damaged archive: a string has no \"NS.string\"");
            std::string string = stringOf(text);
            charge({0, string.size()});
            return Value(std::move(string));
        }
        if (className == "NSData" || className == "NSMutableData") {
            plist_t bytes = find(detail::kBytesKey);
            if (!isType(bytes, PLIST_DATA)) fail("Damaged archive: data has no \"NS.bytes\"");
            Value::Data data = dataOf(bytes);
            charge({0, data.size()});
            return Value(std::move(data));
        }
        if (className == "NSDate") {
            // `decodeDouble` reads a missing key as zero, which would quietly turn a damaged date
            // into a valid one.
            if (!find(detail::kDateTimeKey)) fail("Damaged archive: a date has no \"NS.time\"");
            return Value(Date{owner->decodeDouble(detail::kDateTimeKey)});
        }
        if (className == "NSURL") {
            // The base may be null, a URL or a string. A missing "NS.relative" decodes as null and
            // so fails the string test below.
            const Value base = owner->decodeObject(detail::kURLBaseKey);
            const Value relative = owner->decodeObject(detail::kURLRelativeKey);
            if (!relative.isString() || !(base.isNull() || base.isURL() || base.isString())) {
                fail("Damaged archive: a URL has no \"NS.relative\" string");
            }
            // A base that is itself a URL is reduced to its absolute string, so the chain of bases
            // is not kept.
            return Value(
                URL{base.isURL() ? base.urlValue().absoluteString() : base.stringValue(), relative.stringValue()});
        }
        fail("Cannot decode an archived object of class \"%@\"", className);
    }

    // --- Plain collections, decoded with an explicit stack: nesting them costs no call depth.

    std::vector<std::uint64_t> referencesIn(plist_t node, const char* key) {
        plist_t list = plist_dict_get_item(node, key);
        // A missing list reads as an empty one. For a dictionary with only one of its two lists,
        // the size comparison in `open` catches the difference.
        if (!list) return {};
        if (!isType(list, PLIST_ARRAY)) wrongType(key, list, "an array");
        std::vector<std::uint64_t> uids;
        for (plist_t item : itemsOf(list)) {
            if (!isType(item, PLIST_UID)) wrongType(key, item, "an object reference");
            uids.push_back(uidOf(item));
        }
        return uids;
    }

    // Reads and checks the lists before `enter`, so a damaged collection raises without having
    // been marked. Once marked, its place in `pending` is what gets it closed again. The class
    // name must be one accepted by `isCollectionClass`; what is not a dictionary is taken as an
    // array.
    void open(std::vector<PendingCollection>& pending, std::uint64_t uid, plist_t node, const std::string& className,
              std::string keyInParent) {
        PendingCollection collection;
        collection.uid = uid;
        collection.isDictionary = className == "NSDictionary" || className == "NSMutableDictionary";
        collection.values = referencesIn(node, detail::kObjectsItemsKey);
        if (collection.isDictionary) {
            collection.keys = referencesIn(node, detail::kDictionaryKeysKey);
            if (collection.keys.size() != collection.values.size()) {
                fail("Damaged archive: a dictionary has %zu keys and %zu values", collection.keys.size(),
                     collection.values.size());
            }
        }
        collection.keyInParent = std::move(keyInParent);
        enter(uid);
        pending.push_back(std::move(collection));
    }

    // The collection class of `uid`, or null when it is anything else.
    const std::string* collectionClassOf(std::uint64_t uid) {
        plist_t node = objectAt(uid);
        // Shared objects that are already decoded also give null, which sends them to
        // `decodeReference` and its stored result.
        if (uid == 0 || !isType(node, PLIST_DICT) || states[static_cast<std::size_t>(uid)] == State::Done)
            return nullptr;
        const std::string& name = classNameOf(uid, node);
        return isCollectionClass(name) ? &name : nullptr;
    }

    // A key may be a bare string entry or an archived string object. Each use is paid for, so one
    // long key shared by many entries counts every time.
    std::string decodeKey(std::uint64_t uid) {
        plist_t node = objectAt(uid);
        charge({1, 0});
        if (isType(node, PLIST_STRING)) {
            std::string key = stringOf(node);
            charge({0, key.size()});
            return key;
        }
        if (uid != 0 && isType(node, PLIST_DICT) && isStringClass(classNameOf(uid, node))) {
            Value key = decodeArchivedObject(uid, node);
            return key.stringValue();
        }
        fail("Damaged archive: a dictionary key is not a string");
    }

    static void add(PendingCollection& collection, std::string key, Value value) {
        if (collection.isDictionary) {
            // When a key occurs twice, the later value replaces the earlier one.
            collection.entries.insert_or_assign(std::move(key), std::move(value));
        } else {
            collection.items.push_back(std::move(value));
        }
    }

    // Works depth first. For ["a", ["b"]] the outer array takes "a", then the inner array is
    // pushed and takes "b"; once complete, it is popped and added to the outer one, which is then
    // returned.
    Value decodeCollections(std::uint64_t uid, plist_t node, const std::string& className) {
        std::vector<PendingCollection> pending;
        // On an exception the collections still open are closed again, so a factory that
        // catches it can go on decoding.
        struct Unwind {
            Impl& impl;
            std::vector<PendingCollection>& pending;
            // Also runs on a normal return, when `pending` is empty and there is nothing to close.
            ~Unwind() {
                for (const auto& p : pending) impl.leave(p.uid, State::New);
            }
        } unwind{*this, pending};

        open(pending, uid, node, className, {});
        for (;;) {
            PendingCollection& top = pending.back();
            if (top.next < top.values.size()) {
                // Advanced before the child is handled, because `open` can grow the vector and
                // leave `top` dangling. After that call the collection has to be reached through
                // `pending.back()`.
                const std::size_t i = top.next++;
                std::string key = top.isDictionary ? decodeKey(top.keys[i]) : std::string();
                const std::uint64_t child = top.values[i];
                if (const std::string* childClass = collectionClassOf(child)) {
                    // Pays for the reference itself, as `decodeReference` would have done; a
                    // nested collection does not go through there.
                    charge({1, 0});
                    open(pending, child, objectAt(child), *childClass, std::move(key));
                } else {
                    // The recursive way out of this loop: a factory called from here may decode
                    // collections of its own, with a separate `pending` list.
                    Value value = decodeReference(child);
                    add(pending.back(), std::move(key), std::move(value));
                }
                continue;
            }
            // Moved out and popped before `leave`, so that an exception later in this step does
            // not make `Unwind` close the same collection twice.
            PendingCollection done = std::move(top);
            pending.pop_back();
            leave(done.uid, State::New);
            Value value = done.isDictionary ? Value(std::move(done.entries)) : Value(std::move(done.items));
            if (pending.empty()) return value;
            add(pending.back(), std::move(done.keyInParent), std::move(value));
        }
    }

    // --- Inline values of the object being decoded.

    struct Number {
        // Tells which of the two fields below holds the value; the other stays zero.
        bool isReal = false;
        std::int64_t integer = 0;
        double real = 0;
    };
    // The number stored inline under `key`; a missing key reads as zero.
    Number numberFor(std::string_view key) const {
        plist_t node = find(key);
        Number number;
        if (!node) return number;
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                std::uint8_t flag = 0;
                plist_get_bool_val(node, &flag);
                // Booleans count as 0 or 1, so they can be read by every numeric decode method.
                number.integer = flag ? 1 : 0;
                break;
            }
            case PLIST_UINT: {
                std::uint64_t bits = 0;
                plist_get_uint_val(node, &bits);
                number.integer = static_cast<std::int64_t>(bits);
                break;
            }
            case PLIST_REAL:
                number.isReal = true;
                plist_get_real_val(node, &number.real);
                break;
            default:
                wrongType(key, node, "a number");
        }
        return number;
    }

    // Integers are compared directly. Reals lose their fraction first, so -0.9 reads as 0 and, for
    // 32 bits, 2147483647.9 reads as 2147483647, while 2147483648.0 raises.
    std::int64_t integerFor(std::string_view key, std::int64_t minimum, std::int64_t maximum) const {
        const Number number = numberFor(key);
        if (!number.isReal) {
            if (number.integer < minimum || number.integer > maximum)
                fail("The value for key \"%@\" is out of range", key);
            return number.integer;
        }
        // -minimum is 2^31 or 2^63, exact as a double, where `maximum` may round up to it.
        const double truncated = std::trunc(number.real);
        // Written as a negated condition so that NaN, which fails every comparison, is refused as
        // well. The strict upper bound keeps out 2^63, where the cast below would be undefined.
        if (!(truncated >= static_cast<double>(minimum) && truncated < -static_cast<double>(minimum) &&
              truncated <= static_cast<double>(maximum))) {
            fail("The value for key \"%@\" is out of range", key);
        }
        return static_cast<std::int64_t>(truncated);
    }

    // Inline text under `key` read by `parse`; bad text raises an unarchive exception.
    template <class T, class Parse>
    T textFor(std::string_view key, const char* what, Parse parse) const {
        plist_t node = find(key);
        // A missing key gives the type's default value without calling `parse`.
        if (!node) return T{};
        if (!isType(node, PLIST_STRING)) wrongType(key, node, "a string");
        const std::string text = stringOf(node);
        // The parser knows nothing of the key, so its exception is replaced by one that names the
        // key and the text.
        try {
            return parse(text);
        } catch (const Exception&) {
            fail("Bad %s text \"%@\" for key \"%@\"", what, text, key);
        }
    }
};

KeyedUnarchiver::KeyedUnarchiver(std::span<const std::uint8_t> data, const std::vector<std::string>& allowedClasses,
                                 const ArchiveLimits& limits)
    : impl_(std::make_unique<Impl>()) {
    // The limits have to be set before `parse`, which checks the data against them.
    impl_->owner = this;
    impl_->limits = limits;
    impl_->allowedClasses.insert(allowedClasses.begin(), allowedClasses.end());
    impl_->parse(data);
}

// Defined here because destroying `impl_` needs the complete `Impl` type.
KeyedUnarchiver::~KeyedUnarchiver() = default;

Value KeyedUnarchiver::unarchiveRootObject(std::span<const std::uint8_t> data,
                                           const std::vector<std::string>& allowedClasses,
                                           const ArchiveLimits& limits) {
    KeyedUnarchiver unarchiver(data, allowedClasses, limits);
    // `decodeObject` would return null for a missing root, which could not be told from an archive
    // whose root really is null.
    if (!isType(unarchiver.impl_->find(detail::kRootKey), PLIST_UID)) {
        fail("Not a keyed archive: \"$top\" has no root object");
    }
    return unarchiver.decodeObject(detail::kRootKey);
}

// Tells a missing key from a stored zero, empty or null value, which the decode methods return
// alike. A key that holds the null reference counts as present.
bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    return impl_->find(key) != nullptr;
}

// A missing key and a null reference both give a null value. Inline values are refused here and
// need the method for their type.
Value KeyedUnarchiver::decodeObject(std::string_view key) {
    plist_t node = impl_->find(key);
    if (!node) return {};
    if (!isType(node, PLIST_UID)) wrongType(key, node, "an object reference");
    return impl_->decodeReference(uidOf(node));
}

// Any nonzero number is true, so 0.5 reads as true although `decodeInt32` would read it as 0.
bool KeyedUnarchiver::decodeBool(std::string_view key) {
    const auto number = impl_->numberFor(key);
    return number.isReal ? number.real != 0 : number.integer != 0;
}

std::int32_t KeyedUnarchiver::decodeInt32(std::string_view key) {
    return static_cast<std::int32_t>(
        impl_->integerFor(key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
    return impl_->integerFor(key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

float KeyedUnarchiver::decodeFloat(std::string_view key) {
    const double value = decodeDouble(key);
    // Beyond float's range is infinity rather than undefined behaviour.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        // 1e39 becomes infinity and -1e39 negative infinity; NaN and infinities skip this branch
        // and are converted below.
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    const auto number = impl_->numberFor(key);
    // Integers beyond 2^53 may be rounded to the nearest double.
    return number.isReal ? number.real : static_cast<double>(number.integer);
}

// Reads data stored inline in the current object. A data object held by reference has the wrong
// type here and goes through `decodeObject`.
Value::Data KeyedUnarchiver::decodeBytes(std::string_view key) {
    plist_t node = impl_->find(key);
    if (!node) return {};
    if (!isType(node, PLIST_DATA)) wrongType(key, node, "data");
    return dataOf(node);
}

Size KeyedUnarchiver::decodeSize(std::string_view key) {
    return impl_->textFor<Size>(key, "size", [](const std::string& t) { return sizeFromString(t); });
}
Point KeyedUnarchiver::decodePoint(std::string_view key) {
    return impl_->textFor<Point>(key, "point", [](const std::string& t) { return pointFromString(t); });
}
Rect KeyedUnarchiver::decodeRect(std::string_view key) {
    return impl_->textFor<Rect>(key, "rectangle", [](const std::string& t) { return rectFromString(t); });
}
Time KeyedUnarchiver::decodeTime(std::string_view key) {
    return impl_->textFor<Time>(key, "time", [](const std::string& t) { return timeFromString(t); });
}
TimeRange KeyedUnarchiver::decodeTimeRange(std::string_view key) {
    return impl_->textFor<TimeRange>(key, "time range", [](const std::string& t) { return timeRangeFromString(t); });
}

}  // namespace platform
