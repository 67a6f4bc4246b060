/*
 * Turns table state into values for the user defaults and back: sort orders and object identities
 * as keyed archives, plus the key names for saved state. Reading allows for damaged data: limits
 * apply while unarchiving, then the shape is checked, and a failed check raises
 * kDamagedTableStateException. storedSortOrder turns that into a log line and no order, so its
 * caller can use a default. sortObjects applies the same form of sort order to a plain list of
 * objects.
 */
#include "Tables/TableAdditions.h"

#include <algorithm>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

using platform::Value;
using platform::store::SortDescriptor;

namespace {

// A sort order or an identity is a few hundred bytes.
const platform::ArchiveLimits kStateLimits{.maximumBytes = 64u << 10, .maximumDepth = 8, .maximumObjects = 1024};
constexpr std::size_t kMaximumSortKeys = 16;

// These strings are written into the archives; with another spelling, orders saved earlier would
// be refused as damaged.
constexpr const char* kCompareSelector = "compare:";
constexpr const char* kCaseInsensitiveSelector = "caseInsensitiveCompare:";

[[noreturn]] void damaged(std::string_view what) {
    platform::Exception::raise(kDamagedTableStateException, "The stored %@ is damaged", std::string(what));
}

}  // namespace

// For "Presets" this gives "PresetsLastSelection". Changing the suffix would leave state saved
// under the old key unread.
std::string selectionKey(const std::string& autosaveName) {
    return autosaveName + "LastSelection";
}
std::string sortingDescriptorsKey(const std::string& autosaveName) {
    return autosaveName + "SortingDescriptors";
}
std::string expandedItemsKey(const std::string& autosaveName) {
    return "NSOutlineView Items " + autosaveName;
}

// Each descriptor becomes a dictionary with key, ascending and selector, the shape
// unarchiveSortOrder checks for, so the two have to change together.
Value::Data archivedSortOrder(const TableSortOrder& order) {
    Value::Array descriptors;
    for (const auto& d : order) {
        Value::Dictionary entry;
        entry["key"] = d.keyPath;
        entry["ascending"] = d.ascending;
        entry["selector"] = d.comparison == SortDescriptor::Comparison::CaseInsensitiveCompare
                                ? kCaseInsensitiveSelector
                                : kCompareSelector;
        descriptors.emplace_back(std::move(entry));
    }
    return platform::KeyedArchiver::archivedDataWithRootObject(Value(std::move(descriptors)));
}

// Returns a whole order or raises; one bad entry refuses the lot. An empty array is accepted and
// gives an empty order, while 17 entries are one too many.
TableSortOrder unarchiveSortOrder(const Value& stored) {
    if (!stored.isData()) damaged("sort order");
    Value root;
    try {
        root = platform::KeyedUnarchiver::unarchiveRootObject(stored.dataValue(), {}, kStateLimits);
    } catch (const platform::Exception&) {
        damaged("sort order");
    }
    if (!root.isArray() || root.arrayValue().size() > kMaximumSortKeys) damaged("sort order");
    TableSortOrder order;
    for (const auto& entry : root.arrayValue()) {
        if (!entry.isDictionary()) damaged("sort order");
        const auto& d = entry.dictionaryValue();
        const auto key = d.find("key");
        const auto ascending = d.find("ascending");
        const auto selector = d.find("selector");
        if (key == d.end() || !key->second.isString() || key->second.stringValue().empty()) damaged("sort order");
        if (ascending == d.end() || !ascending->second.isBool()) damaged("sort order");
        SortDescriptor descriptor{key->second.stringValue(), ascending->second.boolValue()};
        // The selector may be missing, and the descriptor then keeps its default comparison; an
        // unknown one is refused rather than replaced by a different rule.
        if (selector != d.end()) {
            if (!selector->second.isString()) damaged("sort order");
            if (selector->second.stringValue() == kCaseInsensitiveSelector)
                descriptor.comparison = SortDescriptor::Comparison::CaseInsensitiveCompare;
            else if (selector->second.stringValue() != kCompareSelector)
                damaged("sort order");
        }
        order.push_back(std::move(descriptor));
    }
    return order;
}

// A missing value and a damaged one both give nullopt, but only the damaged one is logged. The
// stored value is left in place.
std::optional<TableSortOrder> storedSortOrder(platform::UserDefaults& defaults, const std::string& autosaveName,
                                              const char* owner) {
    const Value stored = defaults.objectForKey(sortingDescriptorsKey(autosaveName));
    if (stored.isNull()) return std::nullopt;
    try {
        return unarchiveSortOrder(stored);
    } catch (const platform::Exception& e) {
        logLine(owner, "%@ - %@ falls back to its default sort order", e.reason(), autosaveName);
        return std::nullopt;
    }
}

// KVDTableView saves a plain string under selectionKey, not this archive, so the two forms cannot
// stand in for each other.
Value::Data archivedObjectURI(const platform::store::ManagedObject& object) {
    return platform::KeyedArchiver::archivedDataWithRootObject(Value(platform::URL{{}, object.uriRepresentation()}));
}

// Damage raises, and exceptions of the unarchiver pass through as they are; an identity the
// context cannot resolve gives null instead.
std::shared_ptr<platform::store::ManagedObject> objectForArchivedURI(platform::store::ManagedObjectContext& context,
                                                                     const Value& stored) {
    if (!stored.isData()) damaged("object identity");
    const Value root = platform::KeyedUnarchiver::unarchiveRootObject(stored.dataValue(), {}, kStateLimits);
    if (!root.isURL()) damaged("object identity");
    const auto id = context.objectIDForURI(root.urlValue().relative);
    if (!id) return nullptr;
    return context.objectWithID(*id);
}

// The first key that differs decides. Sorting by group ascending, then name descending, puts (A,
// y) before (A, x): the groups tie, and y against x compares above zero. Objects that tie on each
// key return false and keep their places, and an empty order changes nothing.
void sortObjects(std::vector<std::shared_ptr<platform::store::ManagedObject>>& objects, const TableSortOrder& order) {
    std::stable_sort(objects.begin(), objects.end(), [&](const auto& a, const auto& b) {
        for (const auto& d : order) {
            const int c =
                platform::store::compareValues(a->valueForKey(d.keyPath), b->valueForKey(d.keyPath), d.comparison);
            if (c != 0) return d.ascending ? c < 0 : c > 0;
        }
        return false;
    });
}
