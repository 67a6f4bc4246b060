#pragma once
// What a fetch asks for: the objects of one entity that satisfy a predicate, in the order of a
// list of sort descriptors, optionally at most a given number. Predicates are C++ functions; the
// shapes the model uses ("filename = %@", "name == %@", "factoryFolder = TRUE") are built by
// `Predicate::equals`, and predicates combine with && and ||.
//
// Threads: value types; any thread. Fetches run on the context's thread.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace platform::store {

class ManagedObject;

class Predicate {
public:
    using Test = std::function<bool(const ManagedObject&)>;

    Predicate() = default;  // matches everything
    explicit Predicate(Test test, std::string text = "<function>");

    // `keyPath` == value: numbers compare by value (TRUE and 1 alike), strings and data byte for
    // byte, dates by time, objects by identity; an absent value equals only null.
    static Predicate equals(std::string keyPath, Value value);
    static Predicate notEquals(std::string keyPath, Value value);

    bool matches(const ManagedObject& object) const { return !test_ || test_(object); }
    bool isEmpty() const { return !test_; }
    // For logs: "filename == \"/a.mov\"".
    const std::string& description() const { return text_; }

    friend Predicate operator&&(const Predicate& a, const Predicate& b);
    friend Predicate operator||(const Predicate& a, const Predicate& b);
    friend Predicate operator!(const Predicate& a);

private:
    Test test_;
    std::string text_ = "TRUEPREDICATE";
};

struct SortDescriptor {
    enum class Comparison { Compare, CaseInsensitiveCompare };
    std::string keyPath;
    bool ascending = true;
    Comparison comparison = Comparison::Compare;
};

struct FetchRequest {
    std::string entityName;
    Predicate predicate;
    std::vector<SortDescriptor> sortDescriptors;
    std::size_t fetchLimit = 0;  // 0: no limit

    explicit FetchRequest(std::string entity, Predicate where = {}, std::vector<SortDescriptor> sort = {},
                          std::size_t limit = 0)
        : entityName(std::move(entity)),
          predicate(std::move(where)),
          sortDescriptors(std::move(sort)),
          fetchLimit(limit) {}
};

// The order of two values under a sort descriptor's comparison: null first, then numbers by
// value, strings by bytes (or case-folded ASCII), dates by time, data by bytes; values of
// different kinds by kind. Negative, zero or positive.
int compareValues(const Value& a, const Value& b, SortDescriptor::Comparison comparison);
bool valuesEqual(const Value& a, const Value& b);

}  // namespace platform::store
