#include "foundation/Value.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "foundation/Format.h"

namespace platform {

namespace {
constexpr double kUnixToReferenceDate = 978307200.0;  // 2001-01-01 in Unix time

const std::string kEmptyString;
const Value::Data kEmptyData;
const Value::Array kEmptyArray;
const Value::Dictionary kEmptyDictionary;
const URL kEmptyURL;
const ObjectRef kNullObject;

bool needsQuotes(const std::string& s) {
    if (s.empty()) return true;
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '$' || c >= 0x80)) return true;
    }
    return false;
}

std::string quoted(const std::string& s) {
    if (!needsQuotes(s)) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

void describe(const Value& v, int indent, bool topLevel, std::string& out) {
    const std::string pad(static_cast<size_t>(indent) * 4, ' ');
    const std::string innerPad(static_cast<size_t>(indent + 1) * 4, ' ');
    switch (v.type()) {
        case Value::Type::Null:
            out += topLevel ? "(null)" : "<null>";
            break;
        case Value::Type::Bool:
            out += v.boolValue() ? "1" : "0";
            break;
        case Value::Type::Integer:
            out += std::to_string(v.integerValue());
            break;
        case Value::Type::Real:
            out += shortestRealText(v.doubleValue());
            break;
        case Value::Type::String:
            out += topLevel ? v.stringValue() : quoted(v.stringValue());
            break;
        case Value::Type::Data: {
            out += "<";
            const auto& d = v.dataValue();
            for (size_t i = 0; i < d.size(); ++i) {
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", d[i]);
                if (i > 0 && i % 4 == 0) out += ' ';
                out += buf;
            }
            out += ">";
            break;
        }
        case Value::Type::Date:
            out += format("%.3f", v.dateValue().unixTime());
            break;
        case Value::Type::URL:
            out += v.urlValue().absoluteString();
            break;
        case Value::Type::Object: {
            const auto& o = v.objectValue();
            out += o ? o->description() : "<null>";
            break;
        }
        case Value::Type::Array: {
            const auto& a = v.arrayValue();
            out += "(\n";
            for (size_t i = 0; i < a.size(); ++i) {
                out += innerPad;
                describe(a[i], indent + 1, false, out);
                out += i + 1 < a.size() ? ",\n" : "\n";
            }
            out += pad + ")";
            break;
        }
        case Value::Type::Dictionary: {
            out += "{\n";
            for (const auto& [key, item] : v.dictionaryValue()) {
                out += innerPad + quoted(key) + " = ";
                describe(item, indent + 1, false, out);
                out += ";\n";
            }
            out += pad + "}";
            break;
        }
    }
}
}  // namespace

std::string Object::description() const {
    return format("<%s: %p>", className(), static_cast<const void*>(this));
}

Date Date::now() {
    using namespace std::chrono;
    const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnixTime(unix);
}

Date Date::fromUnixTime(double secondsSince1970) {
    return Date{secondsSince1970 - kUnixToReferenceDate};
}

double Date::unixTime() const {
    return secondsSinceReferenceDate + kUnixToReferenceDate;
}

std::string URL::absoluteString() const {
    if (base.empty()) return relative;
    if (relative.empty()) return base;
    if (relative.find("://") != std::string::npos) return relative;
    if (!relative.empty() && relative.front() == '/') {
        const auto scheme = base.find("://");
        const auto hostEnd = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
        return (hostEnd == std::string::npos ? base : base.substr(0, hostEnd)) + relative;
    }
    const auto slash = base.rfind('/');
    return (slash == std::string::npos ? base + "/" : base.substr(0, slash + 1)) + relative;
}

URL URL::fileURL(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return URL{"", out};
}

bool URL::isFileURL() const {
    return absoluteString().rfind("file://", 0) == 0;
}

std::string URL::path() const {
    std::string s = absoluteString();
    const auto scheme = s.find("://");
    if (scheme == std::string::npos) return s;
    const auto start = s.find('/', scheme + 3);
    if (start == std::string::npos) return "/";
    std::string out;
    for (size_t i = start; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (s[i] == '?' || s[i] == '#') {
            break;
        } else {
            out += s[i];
        }
    }
    return out;
}

Value::Value(ObjectRef o) {
    if (o) storage_ = std::move(o);
}

bool Value::boolValue() const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(storage_);
        case Type::Integer:
            return std::get<std::int64_t>(storage_) != 0;
        case Type::Real:
            return std::get<double>(storage_) != 0.0;
        default:
            return false;
    }
}

std::int64_t Value::integerValue() const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(storage_) ? 1 : 0;
        case Type::Integer:
            return std::get<std::int64_t>(storage_);
        case Type::Real: {
            const double d = std::get<double>(storage_);
            if (std::isnan(d)) return 0;
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            if (d <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<std::int64_t>(d);
        }
        default:
            return 0;
    }
}

double Value::doubleValue() const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(storage_) ? 1.0 : 0.0;
        case Type::Integer:
            return static_cast<double>(std::get<std::int64_t>(storage_));
        case Type::Real:
            return std::get<double>(storage_);
        default:
            return 0.0;
    }
}

const std::string& Value::stringValue() const {
    return isString() ? std::get<std::string>(storage_) : kEmptyString;
}
const Value::Data& Value::dataValue() const {
    return isData() ? std::get<Data>(storage_) : kEmptyData;
}
Date Value::dateValue() const {
    return isDate() ? std::get<Date>(storage_) : Date{};
}
const Value::Array& Value::arrayValue() const {
    return isArray() ? std::get<Array>(storage_) : kEmptyArray;
}
const Value::Dictionary& Value::dictionaryValue() const {
    return isDictionary() ? std::get<Dictionary>(storage_) : kEmptyDictionary;
}
const URL& Value::urlValue() const {
    return isURL() ? std::get<URL>(storage_) : kEmptyURL;
}
const ObjectRef& Value::objectValue() const {
    return isObject() ? std::get<ObjectRef>(storage_) : kNullObject;
}

Value::Array& Value::mutableArray() {
    if (!isArray()) storage_ = Array{};
    return std::get<Array>(storage_);
}

Value::Dictionary& Value::mutableDictionary() {
    if (!isDictionary()) storage_ = Dictionary{};
    return std::get<Dictionary>(storage_);
}

const Value& Value::operator[](std::string_view key) const {
    if (!isDictionary()) return null();
    const auto& d = std::get<Dictionary>(storage_);
    const auto it = d.find(key);
    return it == d.end() ? null() : it->second;
}

bool Value::contains(std::string_view key) const {
    return isDictionary() && std::get<Dictionary>(storage_).count(key) > 0;
}

std::string Value::description() const {
    std::string out;
    describe(*this, 0, true, out);
    return out;
}

bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber() && type() != other.type()) {
        if (isReal() || other.isReal()) return doubleValue() == other.doubleValue();
        return integerValue() == other.integerValue();
    }
    return storage_ == other.storage_;
}

const Value& Value::null() {
    static const Value v;
    return v;
}

const char* typeName(Value::Type type) {
    switch (type) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Bool:
            return "boolean";
        case Value::Type::Integer:
            return "integer";
        case Value::Type::Real:
            return "real";
        case Value::Type::String:
            return "string";
        case Value::Type::Data:
            return "data";
        case Value::Type::Date:
            return "date";
        case Value::Type::Array:
            return "array";
        case Value::Type::Dictionary:
            return "dictionary";
        case Value::Type::URL:
            return "URL";
        case Value::Type::Object:
            return "object";
    }
    return "?";
}

}  // namespace platform
