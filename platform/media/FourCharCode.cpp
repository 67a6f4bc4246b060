#include "media/FourCharCode.h"

#include "foundation/Exception.h"

namespace platform::media {

FourCharCode fourCCFromString(std::string_view text) {
    if (text.size() != 4) Exception::raise(kInvalidArgumentException, "'%@' is not a four-character code", text);
    FourCharCode code = 0;
    for (char c : text) code = code << 8 | static_cast<unsigned char>(c);
    return code;
}

std::string fourCCToString(FourCharCode code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(code >> (24 - 8 * i));
        text[static_cast<std::size_t>(i)] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    return text;
}

}  // namespace platform::media
