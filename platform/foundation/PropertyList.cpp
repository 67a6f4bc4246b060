#include "foundation/PropertyList.h"

#include <plist/plist.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/archiving/detail/BinaryPlistScan.h"

namespace platform {

namespace {

template <class... Args>
[[noreturn]] void fail(std::string_view reason, const Args&... args) {
    Exception::raise(kPropertyListException, reason, args...);
}

struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// libplist keeps a date as whole seconds in an int32_t (plus microseconds).
constexpr double kEarliestDate = std::numeric_limits<std::int32_t>::min();
constexpr double kLatestDate = std::numeric_limits<std::int32_t>::max();

// ---------------------------------------------------------------------------------------------
// XML check. libplist 2.2's XML reader accepts a missing </plist>, a key without a value,
// "<integer>abc</integer>" (as 0) and more; this scan refuses all of that, and bounds the
// nesting, without recursion.

enum class Element { Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False };

struct ElementName {
    std::string_view name;
    Element element;
};

constexpr ElementName kElementNames[] = {
    {"plist", Element::Plist},   {"dict", Element::Dict},       {"array", Element::Array}, {"key", Element::Key},
    {"string", Element::String}, {"integer", Element::Integer}, {"real", Element::Real},   {"date", Element::Date},
    {"data", Element::Data},     {"true", Element::True},       {"false", Element::False},
};

std::string_view nameOf(Element element) {
    for (const auto& entry : kElementNames) {
        if (entry.element == element) return entry.name;
    }
    return "?";
}

bool isContainer(Element e) {
    return e == Element::Dict || e == Element::Array;
}
bool holdsElements(Element e) {
    return isContainer(e) || e == Element::Plist;
}
bool holdsText(Element e) {
    return !holdsElements(e) && e != Element::True && e != Element::False;
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void checkInteger(std::string_view text) {
    std::string_view s = trimmed(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (s.empty() || error != std::errc() || end != s.data() + s.size())
        fail("<integer>%@</integer> is not a number", text);
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit) fail("<integer>%@</integer> is out of range", text);
}

void checkReal(std::string_view text) {
    std::string_view s = trimmed(text);
    std::string_view unsignedPart = s;
    if (!unsignedPart.empty() && (unsignedPart.front() == '-' || unsignedPart.front() == '+'))
        unsignedPart.remove_prefix(1);
    for (const char* word : {"nan", "inf", "infinity"}) {
        if (equalsIgnoringCase(unsignedPart, word)) return;
    }
    double value = 0;
    const char* first = s.data() + (s.size() - unsignedPart.size());
    const auto [end, error] = std::from_chars(first, s.data() + s.size(), value);
    if (unsignedPart.empty() || error != std::errc() || end != s.data() + s.size()) {
        fail("<real>%@</real> is not a number", text);
    }
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z", within the range libplist can hold.
void checkDate(std::string_view text) {
    const std::string_view s = trimmed(text);
    const auto number = [&](std::size_t at, std::size_t digits, int low, int high) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (i >= s.size() || !isDigit(s[i])) fail("<date>%@</date> is not a date", text);
            value = value * 10 + (s[i] - '0');
        }
        if (value < low || value > high) fail("<date>%@</date> is not a date", text);
        return value;
    };
    const auto expect = [&](std::size_t at, char c) {
        if (at >= s.size() || s[at] != c) fail("<date>%@</date> is not a date", text);
    };
    const int year = number(0, 4, 0, 9999);
    expect(4, '-');
    const int month = number(5, 2, 1, 12);
    expect(7, '-');
    const int day = number(8, 2, 1, 31);
    expect(10, 'T');
    const int hour = number(11, 2, 0, 23);
    expect(13, ':');
    const int minute = number(14, 2, 0, 59);
    expect(16, ':');
    const int second = number(17, 2, 0, 60);
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        do ++at;
        while (at < s.size() && isDigit(s[at]));
    }
    expect(at, 'Z');
    if (at + 1 != s.size()) fail("<date>%@</date> is not a date", text);
    const std::int64_t secondsOfDay = std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    const std::int64_t unixSeconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + secondsOfDay;
    const double sinceReference = Date::fromUnixTime(static_cast<double>(unixSeconds)).secondsSinceReferenceDate;
    if (sinceReference < kEarliestDate || sinceReference > kLatestDate) fail("<date>%@</date> is out of range", text);
}

void checkData(std::string_view text) {
    for (char c : text) {
        const bool base64 =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '/' || c == '=';
        if (!base64 && !isSpace(c)) fail("<data> holds a character that is not base64");
    }
}

// Entity references libplist understands; anything else it refuses anyway, but we say why.
void checkEntities(std::string_view text) {
    for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        const std::size_t end = text.find(';', at);
        if (end == std::string_view::npos || end - at > 10) fail("An unterminated entity reference");
        const std::string_view name = text.substr(at + 1, end - at - 1);
        if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") continue;
        bool ok = name.size() > 1 && name[0] == '#';
        const bool hex = ok && (name[1] == 'x' || name[1] == 'X');
        const std::string_view digits = ok ? name.substr(hex ? 2 : 1) : std::string_view();
        std::uint32_t code = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        ok = ok && !digits.empty() && parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size();
        // A NUL would cut libplist's C strings short (and trips an assertion in its keys).
        ok = ok && code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!ok) fail("The entity reference &%@; is not known", name);
    }
}

class XMLCheck {
public:
    explicit XMLCheck(std::string_view text) : text_(text) {}

    void run() {
        if (text_.find('\0') != std::string_view::npos) fail("The property list holds a NUL character");
        while (pos_ < text_.size()) {
            if (text_[pos_] != '<') {
                const std::size_t end = std::min(text_.find('<', pos_), text_.size());
                characters(text_.substr(pos_, end - pos_));
                pos_ = end;
                continue;
            }
            const std::string_view rest = text_.substr(pos_);
            if (rest.starts_with("<![CDATA[")) {
                if (stack_.empty() ||
                    (stack_.back().element != Element::String && stack_.back().element != Element::Key)) {
                    fail("CDATA outside a string");
                }
                skipPast("]]>");
            } else if (rest.starts_with("<?") || rest.starts_with("<!--") || rest.starts_with("<!")) {
                if (!stack_.empty() && holdsText(stack_.back().element))
                    fail("Markup inside <%@>", nameOf(stack_.back().element));
                if (rest.starts_with("<?")) {
                    skipPast("?>");
                } else if (rest.starts_with("<!--")) {
                    skipPast("-->");
                } else {
                    declaration();
                }
            } else if (rest.starts_with("</")) {
                endTag();
            } else {
                startTag();
            }
        }
        if (!stack_.empty()) fail("The property list ends inside <%@>", nameOf(stack_.back().element));
        if (!sawRoot_) fail("The property list holds no value");
    }

private:
    struct Frame {
        Element element;
        std::size_t children = 0;
    };

    void skipPast(std::string_view terminator) {
        const std::size_t end = text_.find(terminator, pos_);
        if (end == std::string_view::npos) fail("The property list ends inside markup");
        pos_ = end + terminator.size();
    }

    // Only a document type declaration is accepted, and without an internal subset (no entities).
    void declaration() {
        if (!text_.substr(pos_).starts_with("<!DOCTYPE") || sawRoot_) fail("Unexpected markup in the property list");
        const std::size_t end = text_.find('>', pos_);
        if (end == std::string_view::npos) fail("The property list ends inside markup");
        if (text_.substr(pos_, end - pos_).find('[') != std::string_view::npos)
            fail("A document type with an internal subset");
        pos_ = end + 1;
    }

    std::string_view tagName(std::size_t from) const {
        std::size_t end = from;
        while (end < text_.size() &&
               ((text_[end] >= 'a' && text_[end] <= 'z') || (text_[end] >= 'A' && text_[end] <= 'Z'))) {
            ++end;
        }
        return text_.substr(from, end - from);
    }

    static Element elementNamed(std::string_view name) {
        for (const auto& entry : kElementNames) {
            if (entry.name == name) return entry.element;
        }
        fail("Unknown element <%@>", name);
    }

    // Attributes (name="value") are accepted on <plist> only, so this scan and libplist cannot
    // disagree about where a tag ends or whether it closes itself.
    void startTag() {
        const std::string_view name = tagName(pos_ + 1);
        const Element element = elementNamed(name);
        std::size_t at = pos_ + 1 + name.size();
        const auto skipSpace = [&] {
            while (at < text_.size() && isSpace(text_[at])) ++at;
        };
        for (;;) {
            skipSpace();
            if (at >= text_.size()) fail("The property list ends inside <%@>", name);
            if (text_[at] == '>' || text_.substr(at, 2) == "/>") break;
            if (element != Element::Plist || at == pos_ + 1 + name.size() || !isSpace(text_[at - 1])) {
                fail("A malformed tag <%@", name);
            }
            const std::string_view attribute = tagName(at);
            at += attribute.size();
            skipSpace();
            if (attribute.empty() || at >= text_.size() || text_[at] != '=')
                fail("A malformed attribute in <%@>", name);
            ++at;
            skipSpace();
            const char quote = at < text_.size() ? text_[at] : '\0';
            const std::size_t close =
                quote == '"' || quote == '\'' ? text_.find(quote, at + 1) : std::string_view::npos;
            if (close == std::string_view::npos) fail("A malformed attribute in <%@>", name);
            at = close + 1;
        }
        const bool selfClosing = text_[at] == '/';
        pos_ = at + (selfClosing ? 2 : 1);
        open(element);
        if (selfClosing) close();
    }

    void endTag() {
        const std::string_view name = tagName(pos_ + 2);
        std::size_t at = pos_ + 2 + name.size();
        while (at < text_.size() && isSpace(text_[at])) ++at;
        if (at >= text_.size() || text_[at] != '>') fail("A malformed end tag </%@", name);
        if (stack_.empty()) fail("</%@> closes nothing", name);
        if (name != nameOf(stack_.back().element)) {
            fail("</%@> where </%@> was expected", name, nameOf(stack_.back().element));
        }
        pos_ = at + 1;
        close();
    }

    void characters(std::string_view text) {
        if (stack_.empty() || !holdsText(stack_.back().element)) {
            if (!trimmed(text).empty()) fail("Text outside a value: \"%@\"", trimmed(text).substr(0, 40));
            return;
        }
        const Element element = stack_.back().element;
        if (element == Element::String || element == Element::Key) {
            checkEntities(text);
        } else {
            if (text.find('&') != std::string_view::npos) fail("An entity reference inside <%@>", nameOf(element));
            leafText_.append(text);
        }
    }

    void open(Element element) {
        if (stack_.empty()) {
            if (sawRoot_) fail("More than one value at the top of the property list");
            if (element == Element::Key) fail("A key at the top of the property list");
            sawRoot_ = true;
        } else {
            const Frame& parent = stack_.back();
            switch (parent.element) {
                case Element::Plist:
                    if (parent.children > 0) fail("<plist> holds more than one value");
                    break;
                case Element::Dict:
                    if (parent.children % 2 == 0 && element != Element::Key) fail("A dictionary value without a key");
                    if (parent.children % 2 == 1 && element == Element::Key) fail("A dictionary key without a value");
                    break;
                case Element::Array:
                    break;
                default:
                    fail("<%@> inside <%@>", nameOf(element), nameOf(parent.element));
            }
            if (element == Element::Plist) fail("<plist> inside <%@>", nameOf(parent.element));
            if (element == Element::Key && parent.element != Element::Dict) fail("A key outside a dictionary");
        }
        if (isContainer(element) && ++depth_ > kPropertyListMaximumDepth) {
            fail("The property list is nested deeper than %zu levels", kPropertyListMaximumDepth);
        }
        stack_.push_back(Frame{element});
        leafText_.clear();
    }

    void close() {
        const Frame frame = stack_.back();
        switch (frame.element) {
            case Element::Plist:
                if (frame.children == 0) fail("<plist> holds no value");
                break;
            case Element::Dict:
                if (frame.children % 2 != 0) fail("A dictionary key without a value");
                break;
            case Element::Integer:
                checkInteger(leafText_);
                break;
            case Element::Real:
                checkReal(leafText_);
                break;
            case Element::Date:
                checkDate(leafText_);
                break;
            case Element::Data:
                checkData(leafText_);
                break;
            default:
                break;
        }
        stack_.pop_back();
        if (isContainer(frame.element)) --depth_;
        if (!stack_.empty()) ++stack_.back().children;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;
    std::size_t depth_ = 0;
    bool sawRoot_ = false;
    std::string leafText_;
};

// ---------------------------------------------------------------------------------------------
// Conversion. The readers' checks bound the nesting, so recursion here is bounded too.

Value valueFromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(static_cast<std::int64_t>(u));  // signed values travel through PLIST_UINT
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return Value(std::string(text ? text : "", text ? length : 0));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
            return bytes ? Value(Value::Data(bytes, bytes + length)) : Value(Value::Data{});
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            return Value(Date{seconds + microseconds / 1e6});
        }
        case PLIST_ARRAY: {
            Value::Array array;
            const std::uint32_t count = plist_array_get_size(node);
            array.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) array.push_back(valueFromNode(plist_array_get_item(node, i)));
            return Value(std::move(array));
        }
        case PLIST_DICT: {
            Value::Dictionary dictionary;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            const std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iterator, &key, &item);
                const std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
                if (!item) break;
                dictionary.insert_or_assign(std::string(key ? key : ""), valueFromNode(item));
            }
            return Value(std::move(dictionary));
        }
        default:
            fail("The property list holds a value of a kind that has no plain form (a keyed-archive UID)");
    }
}

// Whole seconds and microseconds as libplist holds a date, or nothing when out of its range.
std::optional<std::pair<std::int32_t, std::int32_t>> plistDate(Date date) {
    const double since = date.secondsSinceReferenceDate;
    if (!std::isfinite(since)) return std::nullopt;
    double seconds = std::floor(since);
    auto microseconds = static_cast<std::int32_t>(std::llround((since - seconds) * 1e6));
    if (microseconds >= 1000000) {
        seconds += 1;
        microseconds -= 1000000;
    }
    if (seconds < kEarliestDate || seconds > kLatestDate) return std::nullopt;
    return std::pair{static_cast<std::int32_t>(seconds), microseconds};
}

// The rules of the writers, checked before libplist builds anything. Recursion stops at the
// depth limit, so a hostile Value cannot exhaust the stack.
void checkWritable(const Value& value, std::size_t depth) {
    const auto noNul = [](const std::string& s, const char* what) {
        if (s.find('\0') != std::string::npos)
            fail("A %s holding a NUL character cannot be written to a property list", what);
    };
    switch (value.type()) {
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::Data:
            return;
        case Value::Type::String:
            return noNul(value.stringValue(), "string");
        case Value::Type::Date:
            if (!plistDate(value.dateValue())) fail("The date %@ is outside the range a property list can hold", value);
            return;
        case Value::Type::Array:
        case Value::Type::Dictionary:
            if (depth + 1 > kPropertyListMaximumDepth) {
                fail("The value is nested deeper than %zu levels", kPropertyListMaximumDepth);
            }
            for (const auto& item : value.arrayValue()) checkWritable(item, depth + 1);
            for (const auto& [key, item] : value.dictionaryValue()) {
                noNul(key, "key");
                checkWritable(item, depth + 1);
            }
            return;
        case Value::Type::Null:
        case Value::Type::URL:
        case Value::Type::Object:
            break;
    }
    fail("A %s value cannot be written to a property list", typeName(value.type()));
}

// `value` has passed checkWritable.
Node nodeFromValue(const Value& value) {
    switch (value.type()) {
        case Value::Type::Bool:
            return Node(plist_new_bool(value.boolValue() ? 1 : 0));
        case Value::Type::Integer:
            return Node(plist_new_uint(static_cast<std::uint64_t>(value.integerValue())));
        case Value::Type::Real:
            return Node(plist_new_real(value.doubleValue()));
        case Value::Type::String:
            return Node(plist_new_string(value.stringValue().c_str()));
        case Value::Type::Data: {
            const auto& data = value.dataValue();
            return Node(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
        }
        case Value::Type::Date: {
            const auto [seconds, microseconds] = *plistDate(value.dateValue());
            return Node(plist_new_date(seconds, microseconds));
        }
        case Value::Type::Array: {
            Node array(plist_new_array());
            for (const auto& item : value.arrayValue())
                plist_array_append_item(array.get(), nodeFromValue(item).release());
            return array;
        }
        case Value::Type::Dictionary: {
            Node dictionary(plist_new_dict());
            for (const auto& [key, item] : value.dictionaryValue()) {
                plist_dict_set_item(dictionary.get(), key.c_str(), nodeFromValue(item).release());
            }
            return dictionary;
        }
        default:
            fail("A %s value cannot be written to a property list", typeName(value.type()));
    }
}

Node checkedNode(const Value& value) {
    checkWritable(value, 0);
    return nodeFromValue(value);
}

void checkSize(std::size_t size) {
    if (size > kPropertyListMaximumBytes) {
        fail("The property list of %zu bytes exceeds the limit of %zu bytes", size, kPropertyListMaximumBytes);
    }
}

Value propertyListFromBinary(std::span<const std::uint8_t> bytes) {
    checkSize(bytes.size());
    detail::BinaryPlistScanLimits limits;
    limits.maximumBytes = kPropertyListMaximumBytes;
    limits.maximumDepth = kPropertyListMaximumDepth + 1;  // the scan counts the innermost scalar as a level
    limits.maximumObjects = 1u << 20;
    try {
        detail::scanBinaryPlist(bytes, limits);
    } catch (const Exception& e) {
        fail("The binary property list is malformed: %@", e.reason());
    }
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) fail("The binary property list could not be parsed");
    const Node owned(root);
    return valueFromNode(root);
}

}  // namespace

Value propertyListFromXML(std::string_view text) {
    checkSize(text.size());
    XMLCheck(text).run();
    const std::string terminated(text);
    plist_t root = nullptr;
    plist_from_xml(terminated.c_str(), static_cast<std::uint32_t>(terminated.size()), &root);
    if (!root) fail("The property list could not be parsed");
    const Node owned(root);
    return valueFromNode(root);
}

Value propertyListFromData(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kBinaryMagic = "bplist";
    if (bytes.size() >= kBinaryMagic.size() &&
        std::memcmp(bytes.data(), kBinaryMagic.data(), kBinaryMagic.size()) == 0) {
        return propertyListFromBinary(bytes);
    }
    return propertyListFromXML(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void checkPropertyListValue(const Value& value) {
    checkWritable(value, 0);
}

std::string xmlPropertyList(const Value& value) {
    const Node root = checkedNode(value);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) fail("The property list could not be written as XML");
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

Value::Data binaryPropertyList(const Value& value) {
    const Node root = checkedNode(value);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (!bytes) fail("The property list could not be written in binary form");
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    Value::Data out(begin, begin + length);
    plist_to_bin_free(bytes);
    return out;
}

}  // namespace platform
