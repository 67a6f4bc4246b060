#pragma once
// The property-list-like value every layer passes around: null (absent), bool, integer, real,
// string (UTF-8), data, date, array, dictionary, URL and a reference to an object.
// Reading a number from an absent or differently typed value gives 0 / NO; `isNull()` still
// tells "absent" apart.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// Base of every object that a Value may reference (archivable classes, model objects).
class Object {
public:
    virtual ~Object() = default;
    virtual std::string className() const = 0;
    virtual std::string description() const;
};
using ObjectRef = std::shared_ptr<Object>;

// A moment as seconds since 2001-01-01 00:00:00 UTC (the platform's reference date).
struct Date {
    double secondsSinceReferenceDate = 0;
    static Date now();
    static Date fromUnixTime(double secondsSince1970);
    double unixTime() const;
    bool operator==(const Date&) const = default;
};

struct URL {
    std::string base;      // empty for an absolute URL
    std::string relative;  // the URL text (absolute when base is empty)
    std::string absoluteString() const;
    static URL fileURL(std::string_view path);
    bool isFileURL() const;
    std::string path() const;  // the path of a file URL, percent-decoded
    bool operator==(const URL&) const = default;
};

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary, URL, Object };
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;
    using Data = std::vector<std::uint8_t>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(double d) : storage_(d) {}
    Value(float f) : storage_(static_cast<double>(f)) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    Value(Data d) : storage_(std::move(d)) {}
    Value(platform::Date d) : storage_(d) {}
    Value(Array a) : storage_(std::move(a)) {}
    Value(Dictionary d) : storage_(std::move(d)) {}
    Value(platform::URL u) : storage_(std::move(u)) {}
    Value(ObjectRef o);
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : Value(ObjectRef(std::move(o))) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isURL() const { return type() == Type::URL; }
    bool isObject() const { return type() == Type::Object; }

    // Lenient readers: numbers convert among themselves; anything else gives 0 / NO / empty.
    bool boolValue() const;
    std::int64_t integerValue() const;
    int intValue() const { return static_cast<int>(integerValue()); }
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    const std::string& stringValue() const;
    const Data& dataValue() const;
    platform::Date dateValue() const;
    const Array& arrayValue() const;
    const Dictionary& dictionaryValue() const;
    const platform::URL& urlValue() const;
    const ObjectRef& objectValue() const;
    template <class T>
    std::shared_ptr<T> objectAs() const {
        return std::dynamic_pointer_cast<T>(objectValue());
    }

    // Mutable access; converts a null value into an empty container first.
    Array& mutableArray();
    Dictionary& mutableDictionary();

    // Dictionary lookup; an absent key (or a non-dictionary) answers a null value.
    const Value& operator[](std::string_view key) const;
    bool contains(std::string_view key) const;

    // The platform's description text: strings bare at the top level, containers in the
    // old-style property-list form.
    std::string description() const;

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    static const Value& null();

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, platform::Date, Array, Dictionary,
                 platform::URL, ObjectRef>
        storage_;
};

const char* typeName(Value::Type type);

}  // namespace platform
