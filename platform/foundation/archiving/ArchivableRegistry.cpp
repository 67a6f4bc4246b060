#include "foundation/archiving/ArchivableRegistry.h"

#include <array>

#include "foundation/Exception.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/ArchivedException.h"

namespace platform {

ArchivableRegistry& ArchivableRegistry::shared() {
    static ArchivableRegistry registry;
    return registry;
}

void ArchivableRegistry::registerClass(const std::string& className, ArchivableFactory initWithCoder) {
    if (className.empty() || isPlainClassName(className) || !initWithCoder) {
        Exception::raise(kInvalidArgumentException, "Cannot register archivable class \"%@\"", className);
    }
    std::lock_guard lock(mutex_);
    factories_[className] = std::move(initWithCoder);
}

ArchivableFactory ArchivableRegistry::factoryFor(std::string_view className) const {
    std::lock_guard lock(mutex_);
    const auto it = factories_.find(className);
    return it == factories_.end() ? ArchivableFactory{} : it->second;
}

bool ArchivableRegistry::isPlainClassName(std::string_view className) {
    static constexpr std::array<std::string_view, 11> kPlain = {
        "NSArray",         "NSMutableArray", "NSDictionary", "NSMutableDictionary", "NSDate", "NSURL", "NSString",
        "NSMutableString", "NSNumber",       "NSData",       "NSMutableData"};
    for (const auto name : kPlain) {
        if (name == className) return true;
    }
    return false;
}

void registerFoundationArchivableClasses() {
    registerArchivableClass(ArchivedException::kClassName, ArchivedException::initWithCoder);
    registerArchivableClass(ArchivedColor::kClassName, ArchivedColor::initWithCoder);
}

}  // namespace platform
