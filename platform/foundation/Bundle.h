#pragma once
// A folder of resources: files looked up by name, the information dictionary ("Info.plist") and
// strings tables ("<table>.strings", XML property-list dictionaries of key to text).
//
// The main bundle is found from the executable's own path (never the working folder):
// "<exe dir>/Resources" when that folder exists, else "<exe dir>/../share/Pellux".
//
// Threads: any thread. resourcesPath_ is set once; the information dictionary is read once on
// first use (infoOnce_); the strings-table cache is guarded by tablesMutex_. A damaged Info.plist
// or strings table is reported once on standard error and then treated as empty.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

namespace platform {

class Bundle {
public:
    static Bundle& mainBundle();
    // The main bundle's resources folder for an executable at `executablePath`.
    static std::string resourcesPathForExecutable(const std::string& executablePath);

    explicit Bundle(std::string resourcesPath);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& resourcesPath() const { return resourcesPath_; }

    // The path of "<name>.<extension>" (or just "<name>" when the extension is empty) in the
    // resources folder, or empty when there is none. A name or extension holding "/" or ".."
    // answers nothing, so a lookup cannot leave the folder.
    std::string pathForResource(std::string_view name, std::string_view extension) const;
    // Every resource with that extension, sorted by name.
    std::vector<std::string> pathsForResourcesOfType(std::string_view extension) const;

    // "Info.plist" of the resources folder; empty when missing.
    const Value::Dictionary& infoDictionary() const;
    Value objectForInfoDictionaryKey(std::string_view key) const;

    // The text for `key` in "<table>.strings"; when the table or the key is missing, the default
    // text, or the key itself when the default text is empty.
    std::string localizedString(std::string_view key, std::string_view defaultText,
                                std::string_view table = "Localizable") const;

private:
    Value::Dictionary readDictionary(const std::string& path) const;

    const std::string resourcesPath_;  // set once

    mutable std::once_flag infoOnce_;
    mutable Value::Dictionary info_;  // written once under infoOnce_

    mutable std::mutex tablesMutex_;
    mutable std::map<std::string, std::shared_ptr<const Value::Dictionary>, std::less<>>
        tables_;  // guarded by tablesMutex_
};

}  // namespace platform
