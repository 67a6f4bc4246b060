#pragma once
// NSFetchRequest(NSFetchRequestCategories): a request for every object of one entity, and the
// predicates its callers add ("filename = %@", "name == %@", "factoryFolder = TRUE"). Values
// are compared as values, never parsed into a predicate text, so a file or preset name cannot
// change what a fetch matches.
//
// Threads: value types; the context the request is checked against belongs to its thread.

#include <string>

#include "store/FetchRequest.h"

namespace platform::store {
class ManagedObjectContext;
}

// Raised for an entity the context's model does not know ("Unable to find type %@").
inline constexpr const char* kNoDescException = "NoDesc";

// `fetchRequestForAll:managedObjectContext:`: no predicate, no sort.
platform::store::FetchRequest fetchRequestForAll(const std::string& entityName,
                                                 const platform::store::ManagedObjectContext& context);
// The same with a predicate.
platform::store::FetchRequest fetchRequestForAll(const std::string& entityName,
                                                 const platform::store::ManagedObjectContext& context,
                                                 platform::store::Predicate predicate);

// "filename = %@" (recordings), "name == %@" (presets), "factoryFolder = TRUE" (folders).
platform::store::Predicate filenameEquals(const std::string& path);
platform::store::Predicate nameEquals(const std::string& name);
platform::store::Predicate isFactoryFolder();
