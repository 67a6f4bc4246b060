/*
 * Writes object identities as URI text, parses that text back, and makes and checks store UUIDs.
 * Parsing accepts just the two forms that uriRepresentation writes, so the two functions must
 * change together. It resolves the entity through the model and compares the UUID, but does not
 * look for an object: a valid result can name one that does not exist.
 */
#include "store/ObjectID.h"

#include <charconv>
#include <cstdio>
#include <random>
#include <tuple>

#include "store/Model.h"

namespace platform::store {

namespace {

constexpr std::string_view kScheme = "x-coredata://";

// Twenty digits are enough for the largest 64-bit value, 18446744073709551615; a larger number of
// that length is caught by the overflow error. "007" fails the leading-zero test, "12x" stops
// before the end, and "0" fails because keys start at 1.
std::optional<std::uint64_t> parseKey(std::string_view digits) {
    if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint64_t key = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
    if (error != std::errc() || end != digits.data() + digits.size() || key == 0) return std::nullopt;
    return key;
}

}  // namespace

std::string ObjectID::uriRepresentation(std::string_view storeUUID) const {
    if (!entity_) return {};
    std::string uri(kScheme);
    if (temporary_) {
        // This slash follows the two of the scheme and leaves the host part empty, which is how
        // objectIDForURI recognises a temporary identity.
        uri += '/';
        uri += entity_->name();
        uri += "/t";
        uri += storeUUID;
        uri += '-';
    } else {
        uri += storeUUID;
        uri += '/';
        uri += entity_->name();
        uri += "/p";
    }
    uri += std::to_string(key_);
    return uri;
}

// Within an entity, permanent identities come before temporary ones, then lower keys first.
// Entities are compared by address, so their relative order means nothing and can differ between
// runs.
bool ObjectID::operator<(const ObjectID& other) const {
    return std::tie(entity_, temporary_, key_) < std::tie(other.entity_, other.temporary_, other.key_);
}

std::optional<ObjectID> objectIDForURI(std::string_view uri, const ManagedObjectModel& model,
                                       std::string_view storeUUID) {
    if (!uri.starts_with(kScheme)) return std::nullopt;
    uri.remove_prefix(kScheme.size());
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, slash);
    uri.remove_prefix(slash + 1);
    const auto second = uri.find('/');
    if (second == std::string_view::npos) return std::nullopt;
    const auto* entity = model.entityNamed(uri.substr(0, second));
    if (!entity) return std::nullopt;
    std::string_view last = uri.substr(second + 1);
    if (host.empty()) {
        // Temporary: t<UUID>-<N>
        if (!last.starts_with('t') || last.size() < 1 + storeUUID.size() + 2) return std::nullopt;
        last.remove_prefix(1);
        if (last.substr(0, storeUUID.size()) != storeUUID || last[storeUUID.size()] != '-') return std::nullopt;
        const auto key = parseKey(last.substr(storeUUID.size() + 1));
        if (!key) return std::nullopt;
        return ObjectID(entity, *key, true);
    }
    if (host != storeUUID || !last.starts_with('p')) return std::nullopt;
    const auto key = parseKey(last.substr(1));
    if (!key) return std::nullopt;
    return ObjectID(entity, *key, false);
}

std::string makeUUID() {
    std::random_device device;
    std::uint8_t bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const std::uint32_t word = device();
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    // Sets the version to 4 in the high half of this byte, so 0xAB becomes 0x4B. The next line
    // sets the top two bits to the variant 10, turning 0xFF into 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    // Room for 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Checks the layout only: lower-case digits are refused, but version and variant bits are not
// examined.
bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace platform::store
