#pragma once
// The process-wide table of archivable classes: archived class name -> factory (the class's
// initWithCoder). Filled by explicit registration calls at start; read by every unarchiver.
//
// Threads: any. `mutex_` guards `factories_`; factories are copied out and called unlocked,
// so a factory may decode nested objects, which look the table up again.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/archiving/KeyedArchiver.h"

namespace platform {

class ArchivableRegistry {
public:
    static ArchivableRegistry& shared();

    // Raises NSInvalidArgumentException for an empty name, a plain class name or no factory.
    void registerClass(const std::string& className, ArchivableFactory initWithCoder);
    // The factory registered under `className`; empty when there is none.
    ArchivableFactory factoryFor(std::string_view className) const;

    // The value classes the unarchiver always knows (NSArray, NSDictionary, NSString, NSDate,
    // NSURL, NSNumber, NSData and their mutable forms); they cannot be registered.
    static bool isPlainClassName(std::string_view className);

private:
    mutable std::mutex mutex_;
    std::map<std::string, ArchivableFactory, std::less<>> factories_;  // guarded by mutex_
};

// Registers the archivable classes of the foundation layer: "NSException" (ArchivedException)
// and "NSColor" (ArchivedColor). Call once at start; calling again is harmless.
void registerFoundationArchivableClasses();

}  // namespace platform
