#pragma once
// The store file "Pellux.xml": one XML document,
//   <store format="1" uuid="...">
//     <entity name="E" nextKey="N"/>...                     keys never given out again
//     <object entity="E" key="K">
//       <string name="a">text</string>                      or encoding="base64" when the text
//       <boolean|integer32|integer64|float|double|date name="a">number</...>   cannot be XML
//       <binary name="a">base64</binary>
//       <relationship name="r">K1 K2 ...</relationship>     keys of the destination entity
//     </object>...
//   </store>
// An absent attribute or empty relationship has no element. Floats and doubles are written in
// their shortest text that reads back to the same bits; dates as seconds since the reference
// date. Each relationship pair is written on one end only (RelationshipDescription::storedInFile)
// and the other end is rebuilt when reading.
// Private to platform/store.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/Model.h"
#include "store/ObjectIndex.h"

namespace platform::store {
class ManagedObject;
}

namespace platform::store::detail {

inline constexpr int kStoreFormat = 1;

struct LoadedStore {
    std::string uuid;
    std::vector<std::uint64_t> nextKeys;          // per entity ordinal
    std::vector<ObjectIndex::EntityMap> objects;  // per entity ordinal, relationships resolved
};

// Reads and checks the whole file; raises kStoreOpenException naming the file and the problem.
// Nothing of a file that fails is handed out.
LoadedStore readStoreFile(const std::string& path, const ManagedObjectModel& model);

struct StoreDocument {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    // Objects written anew, with their text (their stored text once the document is saved).
    std::vector<std::pair<ManagedObject*, std::shared_ptr<const std::string>>> written;
};

// The document for every object in `objects`: an object's stored text when it has one, else
// its element written anew. The caller's thread keeps the objects unchanged while this runs;
// the work is spread over the available processors.
StoreDocument writeStoreDocument(const ManagedObjectModel& model, const std::string& uuid,
                                 const std::vector<std::uint64_t>& nextKeys, const ObjectIndex& objects);

}  // namespace platform::store::detail
