#pragma once
// Private to foundation/archiving: the names of the keyed-archive layout shared by the
// archiver and the unarchiver, and ownership of libplist nodes.

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::detail {

inline constexpr const char* kArchiverKey = "$archiver";
inline constexpr const char* kArchiverName = "NSKeyedArchiver";
inline constexpr const char* kVersionKey = "$version";
inline constexpr std::uint64_t kArchiveVersion = 100000;
inline constexpr const char* kTopKey = "$top";
inline constexpr const char* kRootKey = "root";
inline constexpr const char* kObjectsKey = "$objects";
inline constexpr const char* kNullEntry = "$null";
inline constexpr const char* kClassKey = "$class";
inline constexpr const char* kClassNameKey = "$classname";
inline constexpr const char* kClassesKey = "$classes";
inline constexpr const char* kRootClassName = "NSObject";

inline constexpr const char* kObjectsItemsKey = "NS.objects";
inline constexpr const char* kDictionaryKeysKey = "NS.keys";
inline constexpr const char* kDateTimeKey = "NS.time";
inline constexpr const char* kURLBaseKey = "NS.base";
inline constexpr const char* kURLRelativeKey = "NS.relative";
inline constexpr const char* kStringKey = "NS.string";
inline constexpr const char* kBytesKey = "NS.bytes";

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
// Owns a libplist node and its children.
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A coder key as stored: keys beginning with '$' get one more, so they never meet "$class".
inline std::string storedKey(std::string_view key) {
    std::string stored;
    if (!key.empty() && key.front() == '$') stored += '$';
    stored += key;
    return stored;
}

}  // namespace platform::detail
