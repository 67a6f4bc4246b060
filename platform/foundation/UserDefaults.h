#pragma once
// The user defaults: a registered domain (defaults given in code, never written) beneath a
// persistent domain kept in an XML property list, for the standard instance
// "$XDG_CONFIG_HOME/Pellux/com.vellicor.pellux.plist". A read answers the persistent value, else
// the registered one, else a null Value (so the typed readers give 0 / NO / empty and
// `objectForKey(key).isNull()` still tells "absent").
//
// Writing is explicit: `synchronize()` writes the persistent domain, atomically and with mode
// 0600, when it changed since the last write. Nothing is written on a timer or at exit (the
// standard instance is a function-local static whose destruction order is not ours to rely on),
// so the application synchronises when it quits and wherever a change must survive a crash.
// The file is read at first use; a file that cannot be parsed is reported on standard error
// and moved aside to "<name>.corrupt" (".corrupt.2" and so on when that exists already), and the
// persistent domain starts empty.
//
// Threads: every member may be called from any thread. The domains, the change counters and
// the observer list are guarded by mutex_; writeMutex_ serialises writes of the file and is
// taken before mutex_, never while holding it. An observer is called on the thread that made
// the change, after the change and with no lock of ours held, whenever the value `objectForKey`
// answers for its key changes. Once `removeObserver` returns, that callback is not started again
// and no call of it is still running on another thread (a callback may remove itself).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

namespace platform {

class UserDefaults {
public:
    using Observer = std::function<void(const std::string& key, const Value& newValue)>;
    using ObserverToken = std::uint64_t;

    // The process-wide instance, on the file at standardPath() (decided at first call).
    static UserDefaults& standardUserDefaults();
    static std::string standardPath();

    explicit UserDefaults(std::string path);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return path_; }

    // Merged into the registered domain; a later registration of a key replaces the earlier one,
    // and a null value withdraws it.
    void registerDefaults(const Value::Dictionary& defaults);

    Value objectForKey(std::string_view key) const;
    // Numbers convert among themselves; strings convert as the platform's string readers do
    // ("YES", "true", "42", "2.5"); anything else gives 0 / NO.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // A string, or a number's text; empty otherwise.
    std::string stringForKey(std::string_view key) const;
    Value::Array arrayForKey(std::string_view key) const;
    Value::Dictionary dictionaryForKey(std::string_view key) const;
    Value::Data dataForKey(std::string_view key) const;

    // A null value removes the key. Raises kInvalidArgumentException for a value that cannot be
    // stored in a property list (URL, object, null inside a container, ...).
    void setObject(Value value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Registered values overlaid by persistent ones: the whole defaults as a job carries them.
    Value::Dictionary dictionaryRepresentation() const;

    // Writes the persistent domain when it changed. Raises platform::Exception when the file
    // cannot be written; the changes then stay pending for the next call.
    void synchronize();

    ObserverToken addObserver(std::string key, Observer observer);
    void removeObserver(ObserverToken token);

private:
    struct ObserverEntry;
    struct Change;

    void loadIfNeeded() const;                                                                           // mutex_ held
    Value effectiveValue(std::string_view key) const;                                                    // mutex_ held
    void recordChange(std::string_view key, const Value& oldValue, std::vector<Change>& changes) const;  // mutex_ held
    static void deliver(const std::vector<Change>& changes);

    const std::string path_;  // set once

    mutable std::mutex mutex_;  // guards everything below except writeMutex_
    mutable bool loaded_ = false;
    mutable Value::Dictionary persistent_;
    Value::Dictionary registered_;
    std::uint64_t changeCount_ = 0;   // changes of persistent_ so far
    std::uint64_t writtenCount_ = 0;  // changeCount_ as of the last write
    std::vector<std::shared_ptr<ObserverEntry>> observers_;
    ObserverToken nextToken_ = 1;

    std::mutex writeMutex_;  // serialises synchronize()
};

}  // namespace platform
