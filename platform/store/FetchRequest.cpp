#include "store/FetchRequest.h"

#include <algorithm>
#include <cctype>
#include <compare>

#include "store/ManagedObject.h"

namespace platform::store {

namespace {

int kindRank(const Value& v) {
    if (v.isNull()) return 0;
    if (v.isNumber()) return 1;
    if (v.isString()) return 2;
    if (v.isDate()) return 3;
    if (v.isData()) return 4;
    return 5;
}

int sign(std::strong_ordering order) {
    return std::is_lt(order) ? -1 : (std::is_gt(order) ? 1 : 0);
}

int compareDoubles(double a, double b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compareText(const std::string& a, const std::string& b, SortDescriptor::Comparison comparison) {
    if (comparison == SortDescriptor::Comparison::Compare) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string literal(const Value& value) {
    if (value.isString()) return "\"" + value.stringValue() + "\"";
    if (value.isBool()) return value.boolValue() ? "TRUE" : "FALSE";
    if (value.isNull()) return "nil";
    return value.description();
}

}  // namespace

Predicate::Predicate(Test test, std::string text) : test_(std::move(test)), text_(std::move(text)) {}

bool valuesEqual(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        if ((a.isReal() || b.isReal())) return a.doubleValue() == b.doubleValue();
        return a.integerValue() == b.integerValue();
    }
    if (a.isObject() && b.isObject()) return a.objectValue() == b.objectValue();
    return a == b;
}

Predicate Predicate::equals(std::string keyPath, Value value) {
    std::string text = keyPath + " == " + literal(value);
    return Predicate([keyPath = std::move(keyPath), value = std::move(value)](
                         const ManagedObject& object) { return valuesEqual(object.valueForKeyPath(keyPath), value); },
                     std::move(text));
}

Predicate Predicate::notEquals(std::string keyPath, Value value) {
    std::string text = keyPath + " != " + literal(value);
    return Predicate([keyPath = std::move(keyPath), value = std::move(value)](
                         const ManagedObject& object) { return !valuesEqual(object.valueForKeyPath(keyPath), value); },
                     std::move(text));
}

Predicate operator&&(const Predicate& a, const Predicate& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return Predicate([a, b](const ManagedObject& o) { return a.matches(o) && b.matches(o); },
                     "(" + a.description() + ") AND (" + b.description() + ")");
}

Predicate operator||(const Predicate& a, const Predicate& b) {
    if (a.isEmpty() || b.isEmpty()) return Predicate();
    return Predicate([a, b](const ManagedObject& o) { return a.matches(o) || b.matches(o); },
                     "(" + a.description() + ") OR (" + b.description() + ")");
}

Predicate operator!(const Predicate& a) {
    return Predicate([a](const ManagedObject& o) { return !a.matches(o); }, "NOT (" + a.description() + ")");
}

int compareValues(const Value& a, const Value& b, SortDescriptor::Comparison comparison) {
    const int ra = kindRank(a);
    const int rb = kindRank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 1:
            if (a.isReal() || b.isReal()) return compareDoubles(a.doubleValue(), b.doubleValue());
            return sign(a.integerValue() <=> b.integerValue());
        case 2:
            return compareText(a.stringValue(), b.stringValue(), comparison);
        case 3:
            return compareDoubles(a.dateValue().secondsSinceReferenceDate, b.dateValue().secondsSinceReferenceDate);
        case 4: {
            const auto& da = a.dataValue();
            const auto& db = b.dataValue();
            return sign(std::lexicographical_compare_three_way(da.begin(), da.end(), db.begin(), db.end()));
        }
        default:
            return 0;
    }
}

}  // namespace platform::store
