#pragma once
// Observe-by-key. An object answers values by key (`valueForKey`) and by dotted key path
// ("selection.preset.name"), and announces a change of a key by bracketing it with
// `willChangeValueForKey` / `didChangeValueForKey`; observers of a key or key path then hear the
// old and the new value. A key path follows values that are KeyValueObservable objects,
// dictionaries (by key) and arrays (applied to each element, answering the array of results).
// Observing "a.b" notices a change of "b" on the present "a" and a change of "a" itself.
// Dependent keys: a change of any key path in `keyPathsForValuesAffecting(key)` is announced as
// a change of `key` too.
//
// KeyValueObservable is a mixin, not an Object: a class that lives in Values derives from Object
// (or Archivable) as well, and key paths reach it through the Value's object reference.
//
// Threads: observers may be added and removed on any thread (under the object's registry
// mutex); a notice is delivered on the thread that made the change. After `removeObserver`
// returns, the observer is not running on another thread and is not called again; an observer
// may remove itself. The object's own values are the subclass's business: a class changed from
// several threads guards its fields itself and announces outside its own locks.
//
// Observation covers the objects on the path when it is set up and follows every announced
// change of an intermediate key. Dependent keys are read when an observer is added, so register
// them (addDependentKey, usually in the constructor) before observing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

namespace platform {

inline constexpr const char* kUndefinedKeyException = "NSUnknownKeyException";

class KeyValueObservable;

struct KeyValueChange {
    KeyValueObservable* object = nullptr;  // the observed object (where the key path starts)
    std::string keyPath;                   // as given to addObserver
    Value oldValue;                        // null when the observer was added mid-change
    Value newValue;
};

namespace detail {
class KeyValueRegistry;
struct KeyValueAccess;
}  // namespace detail

class KeyValueObservable {
public:
    using ObserverToken = std::uint64_t;
    using Observer = std::function<void(const KeyValueChange&)>;

    KeyValueObservable();
    // A copy has the dependent keys of the original and no observers.
    KeyValueObservable(const KeyValueObservable& other);
    KeyValueObservable& operator=(const KeyValueObservable& other);
    virtual ~KeyValueObservable();

    // Default: raise NSUnknownKeyException naming the class and the key.
    virtual Value valueForKey(std::string_view key) const;
    virtual void setValueForKey(const Value& value, std::string_view key);

    Value valueForKeyPath(std::string_view keyPath) const;
    // Sets the last key on the object the rest of the path leads to.
    void setValueForKeyPath(const Value& value, std::string_view keyPath);

    // Key paths whose changes change `key`. Default: what addDependentKey registered; an
    // override usually adds to the base answer.
    virtual std::vector<std::string> keyPathsForValuesAffecting(std::string_view key) const;
    void addDependentKey(std::string key, std::vector<std::string> affectingKeyPaths);

    ObserverToken addObserver(std::string keyPath, Observer observer);
    void removeObserver(ObserverToken token);

    void willChangeValueForKey(std::string_view key);
    void didChangeValueForKey(std::string_view key);
    // will; change(); did (also when change() throws, so the pair stays balanced).
    template <class Change>
    void changeValueForKey(std::string_view key, Change&& change) {
        willChangeValueForKey(key);
        try {
            change();
        } catch (...) {
            didChangeValueForKey(key);
            throw;
        }
        didChangeValueForKey(key);
    }

protected:
    // The class name in the undefined-key messages; default: Object::className() when the
    // object is one, else the type's name.
    virtual std::string keyValueClassName() const;

private:
    friend struct detail::KeyValueAccess;
    std::unique_ptr<detail::KeyValueRegistry> registry_;
};

// The value at `keyPath` from any value: objects that are KeyValueObservable answer through
// valueForKey, dictionaries by key, arrays element by element; a null value answers null.
// Anything else raises NSUnknownKeyException.
Value valueForKeyPath(const Value& value, std::string_view keyPath);

}  // namespace platform
