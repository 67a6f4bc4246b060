/*
 * Maps named byte data onto the system clipboard and back by wrapping each name in a private MIME
 * type. Writing gathers all items in one QMimeData and hands it over in a single step; reading
 * asks the clipboard afresh on each call and keeps no copy. Plain text from other programs is
 * offered under the string type, so callers need only that name.
 */
#include "ui/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <memory>

#include "foundation/Exception.h"

namespace platform::ui {

namespace {

const QString kPrefix = QStringLiteral("application/x-pellux-pasteboard;");

QClipboard* clipboard() {
    if (!QGuiApplication::instance())
        Exception::raise(kInternalInconsistencyException, "The pasteboard needs a GUI application");
    return QGuiApplication::clipboard();
}

// Type names are kept to characters that survive every clipboard transport; others are
// percent-encoded.
QString encodeName(std::string_view type) {
    // Letters, digits and a few marks pass unchanged; "my type/2" becomes "my%20type%2F2".
    return QString::fromLatin1(QByteArray(type.data(), static_cast<qsizetype>(type.size())).toPercentEncoding("-_."));
}

}  // namespace

QString mimeTypeForPasteboardType(std::string_view type) {
    return kPrefix + encodeName(type);
}

// Undoes the percent-encoding after the prefix; a MIME type without the prefix gives none.
std::optional<std::string> pasteboardTypeForMimeType(const QString& mimeType) {
    if (!mimeType.startsWith(kPrefix)) return std::nullopt;
    return QByteArray::fromPercentEncoding(mimeType.mid(kPrefix.size()).toLatin1()).toStdString();
}

Pasteboard& Pasteboard::generalPasteboard() {
    static Pasteboard instance;
    return instance;
}

void Pasteboard::setData(const std::vector<std::pair<std::string, Value::Data>>& items) {
    auto data = std::make_unique<QMimeData>();
    for (const auto& [type, bytes] : items) {
        const QByteArray array(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        data->setData(mimeTypeForPasteboardType(type), array);
        // Plain text goes along with the private type so that programs unaware of it can still
        // paste.
        if (type == kStringPboardType) data->setText(QString::fromUtf8(array));
    }
    clipboard()->setMimeData(data.release());  // the clipboard takes it
}

void Pasteboard::setString(const std::string& text) {
    setData({{kStringPboardType, Value::Data(text.begin(), text.end())}});
}

std::vector<std::string> Pasteboard::types() const {
    std::vector<std::string> result;
    const QMimeData* data = clipboard()->mimeData();
    if (!data) return result;
    bool hasString = false;
    for (const auto& format : data->formats()) {
        if (auto type = pasteboardTypeForMimeType(format)) {
            hasString = hasString || *type == kStringPboardType;
            result.push_back(std::move(*type));
        }
    }
    // Foreign text adds the string type last, and only if it was not listed already, so it does
    // not appear twice.
    if (!hasString && data->hasText()) result.emplace_back(kStringPboardType);
    return result;
}

std::optional<std::string> Pasteboard::availableType(const std::vector<std::string>& wanted) const {
    const auto offered = types();
    // The order of wanted decides, not that of the clipboard: wanting {A, B} when B, A is offered
    // answers A.
    for (const auto& type : wanted) {
        if (std::find(offered.begin(), offered.end(), type) != offered.end()) return type;
    }
    return std::nullopt;
}

std::optional<Value::Data> Pasteboard::dataForType(std::string_view type) const {
    const QMimeData* data = clipboard()->mimeData();
    if (!data) return std::nullopt;
    QByteArray bytes;
    const QString mime = mimeTypeForPasteboardType(type);
    // Our own bytes win over the plain text when both are present.
    if (data->hasFormat(mime)) {
        bytes = data->data(mime);
    } else if (type == kStringPboardType && data->hasText()) {
        bytes = data->text().toUtf8();
    } else {
        return std::nullopt;
    }
    // Exactly 67,108,864 bytes still pass; one more gives none, never a shortened copy.
    if (static_cast<std::size_t>(bytes.size()) > kMaximumPasteboardBytes) return std::nullopt;
    return Value::Data(bytes.begin(), bytes.end());
}

std::optional<std::string> Pasteboard::stringValue() const {
    const auto data = dataForType(kStringPboardType);
    // None means no string was available, which differs from an empty string.
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

}  // namespace platform::ui
