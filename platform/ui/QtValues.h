#pragma once
// Conversions between platform::Value and Qt's value types, for binders and item models.
// Threads: any (pure functions).

#include <QString>
#include <QVariant>
#include <string>

#include "foundation/Value.h"

namespace platform::ui {

inline QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string toStdString(const QString& text) {
    return text.toStdString();
}
// Strings as they are, numbers as the platform's description, null as empty.
QString displayText(const Value& value);
// Bool, integer, real and string become the QVariant of that type; anything else its text.
QVariant toQVariant(const Value& value);
Value fromQVariant(const QVariant& variant);

}  // namespace platform::ui
