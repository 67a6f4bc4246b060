/*
 * Maps between platform values and Qt's by switching on the type held at run time. Types without a
 * counterpart fall back to text, so the round trip loses them: an array goes out as its
 * description and comes back as a string.
 */
#include "ui/QtValues.h"

namespace platform::ui {

QString displayText(const Value& value) {
    if (value.isNull()) return {};
    if (value.isString()) return toQString(value.stringValue());
    return toQString(value.description());
}

QVariant toQVariant(const Value& value) {
    switch (value.type()) {
        case Value::Type::Null:
            return {};
        case Value::Type::Bool:
            return QVariant(value.boolValue());
        case Value::Type::Integer:
            return QVariant(static_cast<qlonglong>(value.integerValue()));
        case Value::Type::Real:
            return QVariant(value.doubleValue());
        case Value::Type::String:
            return QVariant(toQString(value.stringValue()));
        default:
            return QVariant(displayText(value));
    }
}

// An invalid variant becomes null. The integer types share one signed 64-bit path and float widens
// to double, while a type not listed, such as a date, arrives as whatever text QVariant gives it.
Value fromQVariant(const QVariant& variant) {
    switch (variant.typeId()) {
        case QMetaType::UnknownType:
            return {};
        case QMetaType::Bool:
            return Value(variant.toBool());
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return Value(static_cast<long long>(variant.toLongLong()));
        case QMetaType::Double:
        case QMetaType::Float:
            return Value(variant.toDouble());
        default:
            return Value(toStdString(variant.toString()));
    }
}

}  // namespace platform::ui
