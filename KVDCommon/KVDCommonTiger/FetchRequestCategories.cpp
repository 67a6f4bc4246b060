#include "KVDCommonTiger/FetchRequestCategories.h"

#include "foundation/Exception.h"
#include "store/ManagedObjectContext.h"

using platform::store::FetchRequest;
using platform::store::Predicate;

FetchRequest fetchRequestForAll(const std::string& entityName, const platform::store::ManagedObjectContext& context) {
    if (!context.model().entityNamed(entityName)) {
        platform::Exception::raise(kNoDescException, "Unable to find type %@", entityName);
    }
    return FetchRequest(entityName);
}

FetchRequest fetchRequestForAll(const std::string& entityName, const platform::store::ManagedObjectContext& context,
                                Predicate predicate) {
    FetchRequest request = fetchRequestForAll(entityName, context);
    request.predicate = std::move(predicate);
    return request;
}

Predicate filenameEquals(const std::string& path) {
    return Predicate::equals("filename", path);
}
Predicate nameEquals(const std::string& name) {
    return Predicate::equals("name", name);
}
Predicate isFactoryFolder() {
    return Predicate::equals("factoryFolder", true);
}
