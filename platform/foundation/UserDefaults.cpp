#include "foundation/UserDefaults.h"

#include <sys/stat.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

namespace platform {

namespace {

constexpr const char* kDefaultsFileName = "com.vellicor.pellux.plist";

std::string_view skipSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

// The platform's string readers: leading space skipped, then as much of a number as there is.
bool boolFromString(std::string_view s) {
    s = skipSpace(s);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    return !s.empty() && std::strchr("YyTt123456789", s.front()) != nullptr;
}

std::int64_t integerFromString(std::string_view s) {
    s = skipSpace(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc::result_out_of_range) {
        return !s.empty() && s.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                              : std::numeric_limits<std::int64_t>::max();
    }
    return error == std::errc() ? value : 0;
}

double doubleFromString(std::string_view s) {
    s = skipSpace(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc() ? value : 0.0;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Keeps a damaged file for the user instead of overwriting it at the next write.
void moveAside(const std::string& path, const std::string& reason) {
    std::string aside = path + ".corrupt";
    for (int n = 2; exists(aside) && n < 1000; ++n) aside = path + ".corrupt." + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        std::fprintf(
            stderr, "%s: The user defaults file %s is damaged (%s); it was moved to %s and the defaults start empty.\n",
            programName().c_str(), path.c_str(), reason.c_str(), aside.c_str());
    } else {
        std::fprintf(stderr, "%s: The user defaults file %s is damaged (%s) and could not be moved aside: %s\n",
                     programName().c_str(), path.c_str(), reason.c_str(), std::strerror(errno));
    }
}

}  // namespace

struct UserDefaults::ObserverEntry {
    ObserverToken token;             // set once
    std::string key;                 // set once
    Observer callback;               // set once
    std::recursive_mutex callMutex;  // held while the callback runs, so removal waits for it
    bool removed = false;            // guarded by callMutex
};

struct UserDefaults::Change {
    std::string key;
    Value value;
    std::vector<std::shared_ptr<ObserverEntry>> observers;
};

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults instance(standardPath());
    return instance;
}

std::string UserDefaults::standardPath() {
    return paths::configurationDirectory() + "/" + kDefaultsFileName;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

UserDefaults::~UserDefaults() = default;

void UserDefaults::loadIfNeeded() const {
    if (loaded_) return;
    loaded_ = true;
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            std::fprintf(stderr, "%s: Unable to read the user defaults file %s: %s\n", programName().c_str(),
                         path_.c_str(), std::strerror(errno));
        }
        return;
    }
    std::string bytes;
    try {
        if (static_cast<std::size_t>(info.st_size) > kPropertyListMaximumBytes) {
            return moveAside(path_, "larger than a property list may be");
        }
        bytes = readFile(path_, kPropertyListMaximumBytes);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", programName().c_str(), e.reason().c_str());
        return;
    }
    try {
        Value contents =
            propertyListFromData(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!contents.isDictionary()) return moveAside(path_, "not a dictionary");
        persistent_ = std::move(contents.mutableDictionary());
    } catch (const Exception& e) {
        moveAside(path_, e.reason());
    }
}

Value UserDefaults::effectiveValue(std::string_view key) const {
    if (const auto it = persistent_.find(key); it != persistent_.end()) return it->second;
    if (const auto it = registered_.find(key); it != registered_.end()) return it->second;
    return Value();
}

void UserDefaults::recordChange(std::string_view key, const Value& oldValue, std::vector<Change>& changes) const {
    Value newValue = effectiveValue(key);
    if (newValue == oldValue && newValue.type() == oldValue.type()) return;
    Change change{std::string(key), std::move(newValue), {}};
    for (const auto& entry : observers_) {
        if (entry->key == key) change.observers.push_back(entry);
    }
    if (!change.observers.empty()) changes.push_back(std::move(change));
}

void UserDefaults::deliver(const std::vector<Change>& changes) {
    for (const auto& change : changes) {
        for (const auto& entry : change.observers) {
            const std::lock_guard call(entry->callMutex);
            if (!entry->removed) entry->callback(change.key, change.value);
        }
    }
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::vector<Change> changes;
    {
        const std::lock_guard lock(mutex_);
        loadIfNeeded();
        for (const auto& [key, value] : defaults) {
            const Value oldValue = effectiveValue(key);
            if (value.isNull()) {
                registered_.erase(key);
            } else {
                registered_.insert_or_assign(key, value);
            }
            recordChange(key, oldValue, changes);
        }
    }
    deliver(changes);
}

Value UserDefaults::objectForKey(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    loadIfNeeded();
    return effectiveValue(key);
}

bool UserDefaults::boolForKey(std::string_view key) const {
    const Value value = objectForKey(key);
    return value.isString() ? boolFromString(value.stringValue()) : value.boolValue();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    const Value value = objectForKey(key);
    return value.isString() ? integerFromString(value.stringValue()) : value.integerValue();
}

float UserDefaults::floatForKey(std::string_view key) const {
    return static_cast<float>(doubleForKey(key));
}

double UserDefaults::doubleForKey(std::string_view key) const {
    const Value value = objectForKey(key);
    return value.isString() ? doubleFromString(value.stringValue()) : value.doubleValue();
}

std::string UserDefaults::stringForKey(std::string_view key) const {
    const Value value = objectForKey(key);
    if (value.isString()) return value.stringValue();
    return value.isNumber() ? value.description() : std::string();
}

Value::Array UserDefaults::arrayForKey(std::string_view key) const {
    return objectForKey(key).arrayValue();
}

Value::Dictionary UserDefaults::dictionaryForKey(std::string_view key) const {
    return objectForKey(key).dictionaryValue();
}

Value::Data UserDefaults::dataForKey(std::string_view key) const {
    return objectForKey(key).dataValue();
}

void UserDefaults::setObject(Value value, std::string_view key) {
    if (value.isNull()) return removeObjectForKey(key);
    try {
        checkPropertyListValue(value);
    } catch (const Exception& e) {
        Exception::raise(kInvalidArgumentException, "Unable to store the user default %@: %@", key, e.reason());
    }
    std::vector<Change> changes;
    {
        const std::lock_guard lock(mutex_);
        loadIfNeeded();
        const auto it = persistent_.find(key);
        if (it != persistent_.end() && it->second == value && it->second.type() == value.type()) return;
        const Value oldValue = effectiveValue(key);
        persistent_.insert_or_assign(std::string(key), std::move(value));
        ++changeCount_;
        recordChange(key, oldValue, changes);
    }
    deliver(changes);
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::vector<Change> changes;
    {
        const std::lock_guard lock(mutex_);
        loadIfNeeded();
        const auto it = persistent_.find(key);
        if (it == persistent_.end()) return;
        const Value oldValue = it->second;
        persistent_.erase(it);
        ++changeCount_;
        recordChange(key, oldValue, changes);
    }
    deliver(changes);
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    const std::lock_guard lock(mutex_);
    loadIfNeeded();
    Value::Dictionary merged = registered_;
    for (const auto& [key, value] : persistent_) merged.insert_or_assign(key, value);
    return merged;
}

void UserDefaults::synchronize() {
    const std::lock_guard writing(writeMutex_);
    Value snapshot;
    std::uint64_t count = 0;
    {
        const std::lock_guard lock(mutex_);
        loadIfNeeded();
        if (changeCount_ == writtenCount_) return;
        snapshot = persistent_;
        count = changeCount_;
    }
    // Encoding and the fsyncs happen outside mutex_, so readers are not held up by the disk.
    const std::string xml = xmlPropertyList(snapshot);
    const std::string folder = platform::paths::folderOf(path_);
    if (!paths::createDirectoryWithParents(folder)) {
        Exception::raise(kFileHandleOperationException, "Unable to create the folder %@ for the user defaults", folder);
    }
    writeFileAtomically(path_, xml, 0600);
    const std::lock_guard lock(mutex_);
    writtenCount_ = count;
}

UserDefaults::ObserverToken UserDefaults::addObserver(std::string key, Observer observer) {
    const std::lock_guard lock(mutex_);
    auto entry = std::make_shared<ObserverEntry>();
    entry->token = nextToken_++;
    entry->key = std::move(key);
    entry->callback = std::move(observer);
    observers_.push_back(entry);
    return entry->token;
}

void UserDefaults::removeObserver(ObserverToken token) {
    std::shared_ptr<ObserverEntry> entry;
    {
        const std::lock_guard lock(mutex_);
        for (auto it = observers_.begin(); it != observers_.end(); ++it) {
            if ((*it)->token == token) {
                entry = *it;
                observers_.erase(it);
                break;
            }
        }
    }
    if (!entry) return;
    const std::lock_guard call(entry->callMutex);  // waits for a call running on another thread
    entry->removed = true;
}

}  // namespace platform
