#pragma once
// What the tables and the presets browser share: the user-defaults keys made of a table's
// autosave name, the stored form of a sort order, the saved URI of a selected object, and the
// index-set helper.
//
// A sort order is stored as the keyed archive of an array of dictionaries {"key", "ascending",
// "selector"} (selector "compare:" or "caseInsensitiveCompare:"). The defaults file is outside
// input: a stored value that is not such an archive is refused (raises kDamagedTableStateException)
// and the caller falls back to its default order.
//
// Threads: the main thread only.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "store/FetchRequest.h"

namespace platform {
class UserDefaults;
}
namespace platform::store {
class ManagedObject;
class ManagedObjectContext;
}  // namespace platform::store

inline constexpr const char* kDamagedTableStateException = "KVDDamagedTableState";

// `selectionKey` / `sortingDescriptorsKey` of NSTableView(KVD_Additions).
std::string selectionKey(const std::string& autosaveName);
std::string sortingDescriptorsKey(const std::string& autosaveName);
// The key under which an outline keeps its expanded items.
std::string expandedItemsKey(const std::string& autosaveName);

using TableSortOrder = std::vector<platform::store::SortDescriptor>;

platform::Value::Data archivedSortOrder(const TableSortOrder& order);
// Raises kDamagedTableStateException for anything but the form written above.
TableSortOrder unarchiveSortOrder(const platform::Value& stored);
// `sortingDescriptorValueFromUserDefaults`: the stored order, or none when nothing is stored.
// A damaged value is logged under `owner` and answered as none.
std::optional<TableSortOrder> storedSortOrder(platform::UserDefaults& defaults, const std::string& autosaveName,
                                              const char* owner);

// An object's identity as the browser stores it: the keyed archive of its URI as a URL.
platform::Value::Data archivedObjectURI(const platform::store::ManagedObject& object);
// The object a stored entry names in `context`, or null (not an archive of a URL, another store,
// an object deleted since). Raises the unarchiver's exception for damaged bytes.
std::shared_ptr<platform::store::ManagedObject> objectForArchivedURI(platform::store::ManagedObjectContext& context,
                                                                     const platform::Value& stored);

// Orders objects by a sort order (the store's comparisons), stable.
void sortObjects(std::vector<std::shared_ptr<platform::store::ManagedObject>>& objects, const TableSortOrder& order);

// `objectsForIndexSet:sourceArray:`: the objects at the indexes, from the highest index down;
// indexes past the end are skipped.
template <class T>
std::vector<T> objectsForIndexSet(std::vector<std::size_t> indexes, const std::vector<T>& source) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    std::vector<T> out;
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
        if (*it < source.size()) out.push_back(source[*it]);
    }
    return out;
}
