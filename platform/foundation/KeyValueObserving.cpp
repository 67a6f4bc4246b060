#include "foundation/KeyValueObserving.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>

#include "foundation/Exception.h"
#include "foundation/runloop/CallGate.h"

namespace platform {

namespace detail {

using Forward = std::function<void()>;

// One internal listener for one key of one object: called before and after each change.
struct Registration {
    // Set once.
    std::uint64_t id = 0;
    std::string key;
    Forward prior;
    Forward after;
    CallGate gate;  // closed on removal
};

class Observation;

class KeyValueRegistry {
public:
    std::mutex mutex;  // guards everything below
    std::uint64_t nextId = 1;
    std::vector<std::shared_ptr<Registration>> registrations;
    std::map<KeyValueObservable::ObserverToken, std::shared_ptr<Observation>> observations;
    std::map<std::string, std::vector<std::string>, std::less<>> dependents;
};

struct KeyValueAccess {
    static KeyValueRegistry& registry(KeyValueObservable& object) { return *object.registry_; }

    static std::uint64_t registerKey(KeyValueObservable& object, std::string key, Forward prior, Forward after) {
        auto registration = std::make_shared<Registration>();
        registration->key = std::move(key);
        registration->prior = std::move(prior);
        registration->after = std::move(after);
        auto& r = registry(object);
        std::lock_guard lock(r.mutex);
        registration->id = r.nextId++;
        r.registrations.push_back(registration);
        return registration->id;
    }

    static void unregister(KeyValueObservable& object, std::uint64_t id) {
        std::shared_ptr<Registration> registration;
        {
            auto& r = registry(object);
            std::lock_guard lock(r.mutex);
            const auto it = std::find_if(r.registrations.begin(), r.registrations.end(),
                                         [id](const auto& entry) { return entry->id == id; });
            if (it == r.registrations.end()) return;
            registration = std::move(*it);
            r.registrations.erase(it);
        }
        registration->gate.close();
    }
};

namespace {

// Pairs of (object, key) already observed further up one dependency chain; meeting one again
// means the dependent keys form a cycle, whose changes the ancestor already announces.
using Chain = std::vector<std::pair<const KeyValueObservable*, std::string>>;

// Observed levels below one key path; beyond it a dependency graph is taken for a runaway.
constexpr int kDeepestObservation = 64;

std::pair<std::string_view, std::string_view> splitFirst(std::string_view keyPath) {
    const auto dot = keyPath.find('.');
    if (dot == std::string_view::npos) return {keyPath, {}};
    return {keyPath.substr(0, dot), keyPath.substr(dot + 1)};
}

std::shared_ptr<KeyValueObservable> observableIn(const Value& value) {
    return value.isObject() ? std::dynamic_pointer_cast<KeyValueObservable>(value.objectValue()) : nullptr;
}

[[noreturn]] void raiseUndefinedKey(const std::string& className, std::string_view key, const char* operation) {
    Exception::raise(kUndefinedKeyException, "[<%@> %@]: this class is not key value coding-compliant for the key %@.",
                     className, std::string(operation), std::string(key));
}

}  // namespace

// Observes one key path on one object: a direct registration for the path's first key, one
// child per key path affecting that key, and a child for the rest of the path on the object the
// first key leads to. A change of the first key (or of what affects it) moves the rest child to
// the new object before it is forwarded.
class KeyPathNode : public std::enable_shared_from_this<KeyPathNode> {
    struct PrivateTag {};

public:
    KeyPathNode(PrivateTag, KeyValueObservable& object, ObjectRef holder, std::string_view keyPath, Forward prior,
                Forward after, Chain chain, int depth)
        : object_(object),
          holder_(std::move(holder)),
          first_(splitFirst(keyPath).first),
          rest_(splitFirst(keyPath).second),
          prior_(std::move(prior)),
          after_(std::move(after)),
          chain_(std::move(chain)),
          depth_(depth) {}

    // Null when the path's first key is already observed up the chain.
    static std::shared_ptr<KeyPathNode> observe(KeyValueObservable& object, ObjectRef holder, std::string_view keyPath,
                                                const Forward& prior, const Forward& after, const Chain& chain,
                                                int depth) {
        if (depth > kDeepestObservation) {
            Exception::raise(kInvalidArgumentException, "Observing %@ nests deeper than %d levels",
                             std::string(keyPath), kDeepestObservation);
        }
        const std::string first(splitFirst(keyPath).first);
        const auto seen = std::find(chain.begin(), chain.end(),
                                    std::make_pair(static_cast<const KeyValueObservable*>(&object), first));
        if (seen != chain.end()) return nullptr;
        auto node =
            std::make_shared<KeyPathNode>(PrivateTag{}, object, std::move(holder), keyPath, prior, after, chain, depth);
        try {
            node->start();
        } catch (...) {
            node->detach();
            throw;
        }
        return node;
    }

    void detach() {
        std::uint64_t registration;
        std::vector<std::shared_ptr<KeyPathNode>> dependents;
        std::shared_ptr<KeyPathNode> restChild;
        {
            std::lock_guard lock(mutex_);
            if (detached_) return;
            detached_ = true;
            registration = registration_;
            dependents.swap(dependents_);
            restChild.swap(restChild_);
        }
        // Direct registration and dependents first: their after-calls are what move restChild_.
        if (registration != 0) KeyValueAccess::unregister(object_, registration);
        for (const auto& dependent : dependents) dependent->detach();
        if (restChild) restChild->detach();
    }

private:
    void start() {
        const std::weak_ptr<KeyPathNode> weak = weak_from_this();
        const Forward onAfter = [weak] {
            if (const auto node = weak.lock()) node->firstKeyChanged();
        };
        const auto registration = KeyValueAccess::registerKey(object_, first_, prior_, onAfter);
        {
            std::lock_guard lock(mutex_);
            registration_ = registration;
        }
        Chain dependentChain = chain_;
        dependentChain.emplace_back(&object_, first_);
        for (const auto& path : object_.keyPathsForValuesAffecting(first_)) {
            auto dependent = observe(object_, holder_, path, prior_, onAfter, dependentChain, depth_ + 1);
            if (!dependent) continue;
            std::lock_guard lock(mutex_);
            dependents_.push_back(std::move(dependent));
        }
        if (!rest_.empty()) {
            auto child = observeRest();
            std::lock_guard lock(mutex_);
            restChild_ = std::move(child);
        }
    }

    std::shared_ptr<KeyPathNode> observeRest() const {
        const Value next = object_.valueForKey(first_);
        const auto observable = observableIn(next);
        // Arrays and plain values are read through, not observed through.
        if (!observable) return nullptr;
        return observe(*observable, next.objectValue(), rest_, prior_, after_, chain_, depth_ + 1);
    }

    void firstKeyChanged() {
        if (!rest_.empty()) {
            {
                std::lock_guard lock(mutex_);
                if (detached_) return;
            }
            auto fresh = observeRest();
            std::shared_ptr<KeyPathNode> old;
            {
                std::lock_guard lock(mutex_);
                old = detached_ ? std::move(fresh) : std::exchange(restChild_, std::move(fresh));
            }
            if (old) old->detach();
        }
        after_();
    }

    // Set once.
    KeyValueObservable& object_;
    const ObjectRef holder_;  // keeps an intermediate object alive; null for the observed object
    const std::string first_;
    const std::string rest_;
    const Forward prior_;
    const Forward after_;
    const Chain chain_;
    const int depth_;

    std::mutex mutex_;  // guards the fields below
    bool detached_ = false;
    std::uint64_t registration_ = 0;
    std::vector<std::shared_ptr<KeyPathNode>> dependents_;
    std::shared_ptr<KeyPathNode> restChild_;
};

// One addObserver: reads the old value before a change and hands old and new to the observer.
class Observation : public std::enable_shared_from_this<Observation> {
public:
    Observation(KeyValueObservable& object, std::string keyPath, KeyValueObservable::Observer observer)
        : object_(object), keyPath_(std::move(keyPath)), observer_(std::move(observer)) {}

    void start() {
        const std::weak_ptr<Observation> weak = weak_from_this();
        auto root = KeyPathNode::observe(
            object_, nullptr, keyPath_,
            [weak] {
                if (const auto o = weak.lock()) o->prior();
            },
            [weak] {
                if (const auto o = weak.lock()) o->after();
            },
            {}, 0);
        std::lock_guard lock(mutex_);
        root_ = std::move(root);
    }

    void cancel() {
        gate_.close();
        std::shared_ptr<KeyPathNode> root;
        {
            std::lock_guard lock(mutex_);
            root.swap(root_);
        }
        if (root) root->detach();
    }

private:
    void prior() {
        const CallGate::Pass pass(gate_);
        if (!pass) return;
        Value old = object_.valueForKeyPath(keyPath_);
        std::lock_guard lock(mutex_);
        pending_.emplace_back(std::this_thread::get_id(), std::move(old));
    }

    void after() {
        const CallGate::Pass pass(gate_);
        if (!pass) return;
        KeyValueChange change{&object_, keyPath_, {}, {}};
        {
            // Changes nest per thread: the latest unfinished one of this thread is ours.
            std::lock_guard lock(mutex_);
            const auto self = std::this_thread::get_id();
            const auto it =
                std::find_if(pending_.rbegin(), pending_.rend(), [&](const auto& p) { return p.first == self; });
            if (it != pending_.rend()) {
                change.oldValue = std::move(it->second);
                pending_.erase(std::next(it).base());
            }
        }
        change.newValue = object_.valueForKeyPath(keyPath_);
        observer_(change);
    }

    // Set once.
    KeyValueObservable& object_;
    const std::string keyPath_;
    const KeyValueObservable::Observer observer_;
    CallGate gate_;  // closed by removal, before the nodes are detached

    std::mutex mutex_;  // guards pending_ and root_
    std::vector<std::pair<std::thread::id, Value>> pending_;
    std::shared_ptr<KeyPathNode> root_;
};

namespace {

void announce(KeyValueRegistry& registry, std::string_view key, bool prior) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(registry.mutex);
        for (const auto& registration : registry.registrations) {
            if (registration->key == key) targets.push_back(registration);
        }
    }
    for (const auto& target : targets) {
        const CallGate::Pass pass(target->gate);
        if (!pass) continue;
        (prior ? target->prior : target->after)();
    }
}

}  // namespace

}  // namespace detail

KeyValueObservable::KeyValueObservable() : registry_(std::make_unique<detail::KeyValueRegistry>()) {}

KeyValueObservable::KeyValueObservable(const KeyValueObservable& other)
    : registry_(std::make_unique<detail::KeyValueRegistry>()) {
    std::lock_guard lock(other.registry_->mutex);
    registry_->dependents = other.registry_->dependents;
}

KeyValueObservable& KeyValueObservable::operator=(const KeyValueObservable& other) {
    if (this == &other) return *this;
    std::map<std::string, std::vector<std::string>, std::less<>> dependents;
    {
        std::lock_guard lock(other.registry_->mutex);
        dependents = other.registry_->dependents;
    }
    std::lock_guard lock(registry_->mutex);
    registry_->dependents.swap(dependents);
    return *this;
}

KeyValueObservable::~KeyValueObservable() {
    decltype(registry_->observations) observations;
    {
        std::lock_guard lock(registry_->mutex);
        observations.swap(registry_->observations);
    }
    for (const auto& [token, observation] : observations) observation->cancel();
}

std::string KeyValueObservable::keyValueClassName() const {
    if (const auto* object = dynamic_cast<const Object*>(this)) return object->className();
    const char* mangled = typeid(*this).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                                &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

Value KeyValueObservable::valueForKey(std::string_view key) const {
    detail::raiseUndefinedKey(keyValueClassName(), key, "valueForUndefinedKey:");
}

void KeyValueObservable::setValueForKey(const Value&, std::string_view key) {
    detail::raiseUndefinedKey(keyValueClassName(), key, "setValue:forUndefinedKey:");
}

Value KeyValueObservable::valueForKeyPath(std::string_view keyPath) const {
    const auto [first, rest] = detail::splitFirst(keyPath);
    Value value = valueForKey(first);
    return rest.empty() ? value : platform::valueForKeyPath(value, rest);
}

void KeyValueObservable::setValueForKeyPath(const Value& value, std::string_view keyPath) {
    const auto [first, rest] = detail::splitFirst(keyPath);
    if (rest.empty()) {
        setValueForKey(value, first);
        return;
    }
    const Value next = valueForKey(first);
    if (next.isNull()) return;
    std::vector<std::shared_ptr<KeyValueObservable>> targets;
    if (next.isArray()) {
        for (const auto& element : next.arrayValue()) {
            if (auto observable = detail::observableIn(element)) targets.push_back(std::move(observable));
        }
    } else if (auto observable = detail::observableIn(next)) {
        targets.push_back(std::move(observable));
    }
    if (targets.empty() && !next.isArray()) {
        detail::raiseUndefinedKey(typeName(next.type()), detail::splitFirst(rest).first, "setValue:forUndefinedKey:");
    }
    for (const auto& target : targets) target->setValueForKeyPath(value, rest);
}

std::vector<std::string> KeyValueObservable::keyPathsForValuesAffecting(std::string_view key) const {
    std::lock_guard lock(registry_->mutex);
    const auto it = registry_->dependents.find(key);
    return it == registry_->dependents.end() ? std::vector<std::string>{} : it->second;
}

void KeyValueObservable::addDependentKey(std::string key, std::vector<std::string> affectingKeyPaths) {
    std::lock_guard lock(registry_->mutex);
    auto& paths = registry_->dependents[std::move(key)];
    for (auto& path : affectingKeyPaths) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
}

KeyValueObservable::ObserverToken KeyValueObservable::addObserver(std::string keyPath, Observer observer) {
    if (keyPath.empty()) Exception::raise(kInvalidArgumentException, "An observer needs a key path");
    auto observation = std::make_shared<detail::Observation>(*this, std::move(keyPath), std::move(observer));
    observation->start();
    std::lock_guard lock(registry_->mutex);
    const ObserverToken token = registry_->nextId++;
    registry_->observations.emplace(token, std::move(observation));
    return token;
}

void KeyValueObservable::removeObserver(ObserverToken token) {
    std::shared_ptr<detail::Observation> observation;
    {
        std::lock_guard lock(registry_->mutex);
        const auto it = registry_->observations.find(token);
        if (it == registry_->observations.end()) return;
        observation = std::move(it->second);
        registry_->observations.erase(it);
    }
    observation->cancel();
}

void KeyValueObservable::willChangeValueForKey(std::string_view key) {
    detail::announce(*registry_, key, true);
}

void KeyValueObservable::didChangeValueForKey(std::string_view key) {
    detail::announce(*registry_, key, false);
}

Value valueForKeyPath(const Value& value, std::string_view keyPath) {
    switch (value.type()) {
        case Value::Type::Null:
            return {};
        case Value::Type::Array: {
            Value::Array results;
            results.reserve(value.arrayValue().size());
            for (const auto& element : value.arrayValue()) results.push_back(valueForKeyPath(element, keyPath));
            return results;
        }
        case Value::Type::Dictionary: {
            const auto [first, rest] = detail::splitFirst(keyPath);
            const Value& next = value[first];
            return rest.empty() ? next : valueForKeyPath(next, rest);
        }
        case Value::Type::Object:
            if (const auto observable = detail::observableIn(value)) return observable->valueForKeyPath(keyPath);
            detail::raiseUndefinedKey(value.objectValue()->className(), detail::splitFirst(keyPath).first,
                                      "valueForUndefinedKey:");
        default:
            detail::raiseUndefinedKey(typeName(value.type()), detail::splitFirst(keyPath).first,
                                      "valueForUndefinedKey:");
    }
}

}  // namespace platform
