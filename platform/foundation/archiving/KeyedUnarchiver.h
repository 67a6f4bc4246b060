#pragma once
// Reads keyed archives written by KeyedArchiver (or by any writer of the standard layout).
// Archives are outside input: the bytes are checked by a non-recursive scan before libplist
// parses them, the object graph is decoded with depth and count limits, a reference cycle
// raises, and only the plain value classes plus the classes the call site allows are made.
// Every failure raises platform::Exception named kInvalidUnarchiveOperationException.
//
// An unarchiver belongs to the thread that made it; the factories it calls run on that thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "foundation/Value.h"

namespace platform {

inline constexpr const char* kInvalidUnarchiveOperationException = "NSInvalidUnarchiveOperationException";

struct ArchiveLimits {
    std::size_t maximumBytes = 64u << 20;   // size of the archive
    std::size_t maximumDepth = 200;         // nesting of property-list containers and of archived objects
    std::size_t maximumObjects = 1u << 20;  // objects in the property list and values decoded
};

class KeyedUnarchiver {
public:
    // allowedClasses: names of registered classes permitted at this call site ("NSException"
    // and "NSColor" included). The plain classes (NSArray, NSMutableArray, NSDictionary,
    // NSMutableDictionary, NSDate, NSURL, NSString, NSMutableString, NSNumber, NSData,
    // NSMutableData) are always allowed.
    static Value unarchiveRootObject(std::span<const std::uint8_t> data, const std::vector<std::string>& allowedClasses,
                                     const ArchiveLimits& limits = {});

    // Checks and parses the archive; the decode calls then read the "$top" dictionary until a
    // factory is decoding an object, when they read that object's keys.
    KeyedUnarchiver(std::span<const std::uint8_t> data, const std::vector<std::string>& allowedClasses,
                    const ArchiveLimits& limits = {});
    ~KeyedUnarchiver();
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    bool containsValueForKey(std::string_view key) const;
    Value decodeObject(std::string_view key);  // missing key -> null Value
    // Missing -> NO / 0; numbers convert among themselves; a value of another type raises.
    bool decodeBool(std::string_view key);
    std::int32_t decodeInt32(std::string_view key);  // raises when the value does not fit
    std::int64_t decodeInt64(std::string_view key);
    float decodeFloat(std::string_view key);
    double decodeDouble(std::string_view key);
    Value::Data decodeBytes(std::string_view key);  // missing -> empty
    // Missing -> zero; text that is not the struct's form raises.
    Size decodeSize(std::string_view key);
    Point decodePoint(std::string_view key);
    Rect decodeRect(std::string_view key);
    Time decodeTime(std::string_view key);
    TimeRange decodeTimeRange(std::string_view key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
