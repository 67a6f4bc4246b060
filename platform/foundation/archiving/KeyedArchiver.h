#pragma once
// Keyed archiving in the platform's standard layout: a binary property list dictionary with
// "$archiver" = "NSKeyedArchiver", "$version" = 100000, "$top" = {"root": UID} and "$objects" =
// ["$null", ...]. Objects are referenced by UID; each archived object is a dictionary of its
// keys in encode order plus "$class", the UID of {"$classname", "$classes"}. Strings, numbers,
// booleans and data given to `encodeObject` are plain values in "$objects"; the primitive
// encodings and the struct text forms are stored inline in the object's dictionary.
// Collections, dates and URLs keep the platform's class names and keys ("NSArray" with
// "NS.objects", "NSDictionary" with "NS.keys"/"NS.objects", "NSDate" with "NS.time", "NSURL"
// with "NS.base"/"NS.relative"), so any standard keyed-archive reader reads our archives.
//
// An archiver is made and used by one thread for one archive (`archivedDataWithRootObject`).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "foundation/Value.h"

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// A class that writes itself into a keyed archive. Its archived class name is `className()`;
// reading it back needs a factory registered under that name (`registerArchivableClass`) and
// the name in the allow-list of the unarchiving call.
class Archivable : public Object {
public:
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // The names written as "$classes", most derived first; the root class "NSObject" is added.
    virtual std::vector<std::string> archivedClassHierarchy() const { return {className()}; }
};

using ArchivableFactory = std::function<std::shared_ptr<Archivable>(KeyedUnarchiver&)>;

// Registration is explicit, called at start (never from static initialisers). The factory plays
// initWithCoder: it reads the keys of the object being decoded from the unarchiver it is given.
// Registering a name again replaces its factory. Safe from any thread.
void registerArchivableClass(const std::string& className, ArchivableFactory initWithCoder);

class KeyedArchiver {
public:
    // The binary property-list bytes of an archive whose root is `root`. Raises
    // NSInvalidArgumentException for an object that is not Archivable or nesting deeper than
    // the unarchiver's default depth limit, so whatever is written can be read back.
    static Value::Data archivedDataWithRootObject(const Value& root);

    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // Strings, numbers, data, dates, URLs, arrays, dictionaries and Archivable objects; a null
    // value writes the "$null" reference. The same object (the same pointer) encoded twice in
    // one archive is written once and decodes as one shared object.
    void encodeObject(const Value& value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeInt32(std::int32_t value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeFloat(float value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    void encodeBytes(const Value::Data& bytes, std::string_view key);    // inline data
    void encodeSize(const Size& size, std::string_view key);             // inline "{w, h}"
    void encodePoint(const Point& point, std::string_view key);          // inline "{x, y}"
    void encodeRect(const Rect& rect, std::string_view key);             // inline "{{x, y}, {w, h}}"
    void encodeTime(const Time& time, std::string_view key);             // inline "value/scale[/flags]"
    void encodeTimeRange(const TimeRange& range, std::string_view key);  // inline "start+duration"

private:
    KeyedArchiver();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
