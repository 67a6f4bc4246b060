#pragma once
// Base64 (RFC 4648, with padding) for binary attributes and for strings that XML cannot carry.
// Private to platform/store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::store::detail {

void appendBase64(std::string& out, const std::uint8_t* bytes, std::size_t size);
// ASCII white space is skipped; anything else outside the alphabet, or bad padding, gives none.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace platform::store::detail
