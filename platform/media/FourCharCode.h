#pragma once
// Four-character codes as the movie toolbox uses them: big-endian packed into 32 bits, so 'vide'
// is 0x76696465. Text forms keep all four characters (spaces too).

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::media {

using FourCharCode = std::uint32_t;

constexpr FourCharCode fourCC(const char (&text)[5]) {
    return static_cast<FourCharCode>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<FourCharCode>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<FourCharCode>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<FourCharCode>(static_cast<unsigned char>(text[3]));
}

// Raises NSInvalidArgumentException unless the text is exactly four bytes.
FourCharCode fourCCFromString(std::string_view text);
// Non-printable bytes are shown as '?'.
std::string fourCCToString(FourCharCode code);

// Media types of tracks.
inline constexpr FourCharCode kVideoMediaType = fourCC("vide");
inline constexpr FourCharCode kSoundMediaType = fourCC("soun");
inline constexpr FourCharCode kTextMediaType = fourCC("text");
inline constexpr FourCharCode kTimeCodeMediaType = fourCC("tmcd");

}  // namespace platform::media
