#pragma once
// Checks of text that goes into the store file unchanged. Private to platform/store.

#include <string_view>

namespace platform::store::detail {

// UTF-8 made only of characters XML 1.0 allows.
bool isXmlText(std::string_view text);
// Also holds only the predefined entity references and character references to allowed
// characters: a fragment any XML parser reads, fit to be copied into a new document.
bool isPlainXmlFragment(std::string_view text);

}  // namespace platform::store::detail
