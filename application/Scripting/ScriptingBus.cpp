/*
 * Answers D-Bus calls for the compress command and the output-folder property by translating
 * between bus messages and the scripting functions. handleMessage sorts a call by its interface:
 * property calls go to handleProperties, the command goes to compressMovie, and a false return
 * means the message was not answered here. Command arguments are unpacked into a plain dictionary,
 * and the outcome comes back through a callback that may run much later, while property calls are
 * answered before the handler returns. No request is kept in the object, whose only member is the
 * borrowed delegate.
 */
#include "Scripting/ScriptingBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <cctype>
#include <cstring>

#include "KVDCommonTiger/Logging.h"
#include "Scripting/ScriptingCommand.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "ui/BusExtensions.h"

namespace {

constexpr const char* kClassName = "ScriptingBus";
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// One argument value of the command; values of other kinds stay null (so "File" given as
// anything but text is refused as the command says).
platform::Value valueOf(const QVariant& variant) {
    switch (variant.metaType().id()) {
        case QMetaType::QString:
            return platform::Value(variant.toString().toStdString());
        case QMetaType::Bool:
            return platform::Value(variant.toBool());
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::UChar:
            // The integer widths listed above all end up as one signed 64-bit number, so a caller
            // may send whichever its language produces.
            return platform::Value(static_cast<long long>(variant.toLongLong()));
        case QMetaType::Double:
            return platform::Value(variant.toDouble());
        default:
            return {};
    }
}

QString destinationText() {
    return QString::fromStdString(scripting::compressDestinationFolder().absoluteString());
}

}  // namespace

ScriptingBus::ScriptingBus(ScriptingDelegate* delegate) : delegate_(delegate) {
    platform::ui::addBusExtension(this);
}

// Takes back the pointer registered by the constructor, which would otherwise outlive the object.
ScriptingBus::~ScriptingBus() {
    platform::ui::removeBusExtension(this);
}

// Letters and digits are kept, anything else is dropped and makes the next kept letter upper case:
// "disk-full 2" ends in "DiskFull2". A name with no letter or digit at all ends in "Failed", so
// the last element is not left empty.
std::string ScriptingBus::errorNameFor(const std::string& exceptionName) {
    std::string name = kErrorPrefix;
    bool upper = true;
    bool any = false;
    for (const char c : exceptionName) {
        // The cast matters for bytes above 127: passing a negative char to isalnum or toupper is
        // undefined.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
            any = true;
        } else {
            upper = true;
        }
    }
    // An element may not start with a digit.
    if (!any || std::isdigit(static_cast<unsigned char>(name[std::string(kErrorPrefix).size()]))) name += "Failed";
    return name;
}

// Cuts the interface element out of the document because Qt writes the surrounding node element
// itself. A file that is missing, or lacks either tag, gives an empty string.
QString ScriptingBus::interfaceXML() {
    const std::string path = platform::Bundle::mainBundle().pathForResource(kInterfaceName, "xml");
    QFile file(QString::fromStdString(path));
    if (path.empty() || !file.open(QIODevice::ReadOnly)) {
        logLine(kClassName, "The introspection data %@.xml is not installed", std::string(kInterfaceName));
        return {};
    }
    const QString text = QString::fromUtf8(file.read(256 * 1024));
    const qsizetype start = text.indexOf(QStringLiteral("<interface"));
    const qsizetype end = text.indexOf(QStringLiteral("</interface>"));
    // A missing closing tag gives -1, which the second test also catches because start is at least
    // 0 by then.
    if (start < 0 || end < start) return {};
    // `end` is where the closing tag begins, so its 12 characters are added: tags at 100 and 500
    // give a length of 412.
    return text.mid(start, end - start + static_cast<qsizetype>(std::strlen("</interface>")));
}

QString ScriptingBus::introspect(const QString&) const {
    // The file is read on the first call and the text kept for the life of the process, an empty
    // result included.
    static const QString xml = interfaceXML();
    return xml;
}

bool ScriptingBus::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (message.interface() == kProperties) return handleProperties(message, connection);
    if (message.interface() != QString::fromLatin1(kInterfaceName)) return false;
    // The signature is compared along with the name, so compressMovie can rely on getting one
    // dictionary of variants.
    if (message.member() == QStringLiteral("CompressMovie") && message.signature() == QStringLiteral("a{sv}")) {
        compressMovie(message, connection);
        return true;
    }
    // The interface is ours, so a wrong member or signature is answered with an error and counted
    // as handled.
    connection.send(message.createErrorReply(
        QDBusError::UnknownMethod, QStringLiteral("Unknown method %1(%2)").arg(message.member(), message.signature())));
    return true;
}

void ScriptingBus::compressMovie(const QDBusMessage& message, const QDBusConnection& connection) {
    const QVariantMap map = qdbus_cast<QVariantMap>(message.arguments().value(0));
    // Checked before any value is converted; 64 entries pass and 65 are refused.
    if (static_cast<std::size_t>(map.size()) > kMaximumArguments) {
        connection.send(
            message.createErrorReply(QString::fromLatin1(kScriptError), QStringLiteral("Too many arguments")));
        return;
    }
    platform::Value::Dictionary arguments;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        QVariant value = it.value();
        // A value may still sit in its D-Bus variant wrapper, which valueOf would turn into null.
        // One layer is taken off.
        if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        }
        arguments[it.key().toStdString()] = valueOf(value);
    }
    // The reply is sent when the command has ended, which may be after a save sheet.
    message.setDelayedReply(true);
    // The callback holds copies of the message and the connection because both references may be
    // gone when it runs. It does not capture `this`, so it does not depend on this object still
    // existing.
    scripting::scriptingCompressMovie(
        delegate_, arguments, [pending = message, bus = connection](std::optional<std::string> error) {
            if (error) {
                // The error number goes to the log only; the caller gets the error name and the
                // text.
                logLine(kClassName, "Compress command failed: %@ (error %d)", *error, kScriptErrorNumber);
                bus.send(pending.createErrorReply(QString::fromLatin1(kScriptError), QString::fromStdString(*error)));
            } else {
                bus.send(pending.createReply());
            }
        });
}

bool ScriptingBus::handleProperties(const QDBusMessage& message, const QDBusConnection& connection) {
    const QList<QVariant> arguments = message.arguments();
    // Property calls for another interface are declined, not refused with an error, so that they
    // can be answered elsewhere.
    if (arguments.isEmpty() || arguments.at(0).toString() != QString::fromLatin1(kInterfaceName)) return false;
    const QString member = message.member();
    const QString name = arguments.value(1).toString();
    // Must come before the name check: GetAll carries no property name, so `name` is empty and
    // would be refused as unknown.
    if (member == QStringLiteral("GetAll") && message.signature() == QStringLiteral("s")) {
        QVariantMap all;
        all.insert(QString::fromLatin1(kPropertyName), destinationText());
        connection.send(message.createReply(QVariant::fromValue(all)));
        return true;
    }
    if (name != QString::fromLatin1(kPropertyName)) {
        connection.send(message.createErrorReply(
            QDBusError::UnknownProperty, QStringLiteral("No property %1 in %2").arg(name, arguments.at(0).toString())));
        return true;
    }
    if (member == QStringLiteral("Get") && message.signature() == QStringLiteral("ss")) {
        // Get has to return a variant, hence the wrapper; a bare string would change the reply's
        // signature.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(destinationText()))));
        return true;
    }
    if (member == QStringLiteral("Set") && message.signature() == QStringLiteral("ssv")) {
        const QVariant value = arguments.value(2).value<QDBusVariant>().variant();
        if (value.metaType().id() != QMetaType::QString) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("%1 is a file URL written as text").arg(name)));
            return true;
        }
        try {
            scripting::setCompressDestinationFolder(platform::URL{"", value.toString().toStdString()});
            // Sent inside the try, after the setter has returned, so a folder that was refused is
            // never confirmed first.
            connection.send(message.createReply());
        } catch (const platform::Exception& e) {
            connection.send(message.createErrorReply(QString::fromStdString(errorNameFor(e.name())),
                                                     QString::fromStdString(e.reason())));
        }
        return true;
    }
    connection.send(
        message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("Unknown method %1").arg(member)));
    return true;
}
