#pragma once
// Four-character codes and Pascal strings as text. A code (OSType) is 32 bits whose four bytes,
// most significant first, are Mac OS Roman characters; a Pascal string is a length byte followed
// by that many characters. Both come from outside data, so every read is bounded: a length
// that runs past the end of its bytes raises PascalStringException.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KVDCommonTiger/NumberEndian.h"
#include "KVDCommonTiger/TextEncoding.h"

using OSType = std::uint32_t;

inline constexpr const char* PascalStringException = "PascalStringException";

// A handle's contents; none stands for no handle at all.
using HandleBytes = std::optional<std::vector<std::uint8_t>>;

// --- Pascal --------------------------------------------------------------------------------

// Without leading and trailing white space and line ends (Unicode's white space included).
std::string trimWhitespace(std::string_view text);
// The type-identifier pair: the four characters of a code, and the code of a four-character
// text (0 when the text is not four Mac OS Roman characters).
std::string osTypeToString(OSType code);
OSType stringToOSType(std::string_view text);
// A Pascal string in a handle read as ASCII. Empty for no handle, an empty handle, a length
// byte below 1 read as a signed number (so 128 to 255 too) or characters outside ASCII.
std::string handleToString(const HandleBytes& handle);

// --- MacTypes ------------------------------------------------------------------------------

// The QuickTime pair's four characters of a code.
std::string stringWithOSType(OSType code);
// For logs: 'abcd' when the last character is above the space, else 0x00000000 for 0 and the
// number in hexadecimal ("%#08x") for anything else, so 'M4V ' shows as 0x4d345620.
std::string printableOSType(OSType code);
// A Pascal string (1 length byte) in Mac OS Roman.
std::string stringWithPascalString(std::span<const std::uint8_t> bytes);
// The same for a handle's contents; empty for no handle.
std::string stringWithPStringHandle(const HandleBytes& handle);
// A string whose unsigned length is held in its first `lengthBytes` bytes in `byteOrder`,
// followed by that many bytes of text in `encoding`; none when the text is not valid in the
// encoding. Raises NSNumberFromDataException for a length field of 0 or more than 8 bytes.
std::optional<std::string> stringWithCountedString(std::span<const std::uint8_t> bytes, size_t lengthBytes,
                                                   ByteOrder byteOrder, StringEncoding encoding);
