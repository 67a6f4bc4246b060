#pragma once
// Plain property lists (XML and binary) to and from Value, through libplist.
//
// Readers treat their input as hostile: at most kPropertyListMaximumBytes, at most
// kPropertyListMaximumDepth nested containers, and XML that is checked (well-formed, only the
// property-list elements, keys and values alternating in dictionaries, numbers, dates and data
// that parse) by a non-recursive scan before libplist sees it; binary input is checked by the
// archiving layer's binary scan first. Every fault raises kPropertyListException.
//
// Writers accept booleans, integers (negative ones included), reals, strings without NUL
// characters, data, dates between 1933 and 2069 (libplist keeps whole seconds in 32 bits),
// arrays and dictionaries; a null, URL or object value raises, as does nesting deeper than the
// readers accept. XML keeps whole seconds of a date only; binary keeps microseconds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace platform {

inline constexpr const char* kPropertyListException = "PropertyListException";
inline constexpr std::size_t kPropertyListMaximumBytes = 16u << 20;
inline constexpr std::size_t kPropertyListMaximumDepth = 200;

Value propertyListFromXML(std::string_view text);
// XML or binary, told apart by the "bplist00" header.
Value propertyListFromData(std::span<const std::uint8_t> bytes);

// Raises what the writers would raise for `value`, without writing it.
void checkPropertyListValue(const Value& value);

std::string xmlPropertyList(const Value& value);
Value::Data binaryPropertyList(const Value& value);

}  // namespace platform
