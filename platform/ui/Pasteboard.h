#pragma once
// The general pasteboard over QClipboard. The system's own type names ("Objects-Folder",
// "NSStringPboardType") travel as MIME types of our own, "application/x-pellux-pasteboard;"
// followed by the name, so another process of ours reads them back by name; the string type
// also goes as "text/plain;charset=utf-8" for other programs. Data read from the clipboard
// comes from other programs: it is capped at kMaximumPasteboardBytes and parsed by the caller
// with the limits of its own format.
//
// Threads: the main thread only (QClipboard's rule).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "foundation/Value.h"

namespace platform::ui {

inline constexpr const char* kStringPboardType = "NSStringPboardType";
inline constexpr std::size_t kMaximumPasteboardBytes = 64u << 20;

QString mimeTypeForPasteboardType(std::string_view type);
// The type name carried by one of our MIME types, or none.
std::optional<std::string> pasteboardTypeForMimeType(const QString& mimeType);

class Pasteboard {
public:
    static Pasteboard& generalPasteboard();

    // Replaces the contents with the given data by type (the first named type comes first).
    void setData(const std::vector<std::pair<std::string, Value::Data>>& items);
    void setString(const std::string& text);
    // The types on offer that are ours or a string.
    std::vector<std::string> types() const;
    // The first of `types` on offer, or none.
    std::optional<std::string> availableType(const std::vector<std::string>& types) const;
    // None when the type is not on offer or its data is larger than the cap.
    std::optional<Value::Data> dataForType(std::string_view type) const;
    std::optional<std::string> stringValue() const;
};

}  // namespace platform::ui
