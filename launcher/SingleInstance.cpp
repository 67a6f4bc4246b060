/*
 * Uses ownership of one well-known name on the session bus as the lock between launches. The
 * process that gets the name serves the requests of later ones; a process that does not get it
 * becomes a client, sends its paths or a plain reopen request, and reports how that went through
 * the returned role. On the serving side a request is checked and answered first, and the
 * callbacks given to the constructor run afterwards from the event loop.
 */
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <cstdio>

#include "ui/BusExtensions.h"

SingleInstance::SingleInstance(std::function<void(const std::vector<std::string>&)> openFiles,
                               std::function<void()> reopen)
    : openFiles_(std::move(openFiles)), reopen_(std::move(reopen)) {}

// Only the process that got the name has anything to give back; the paths that return another role
// leave registered_ unset.
SingleInstance::~SingleInstance() {
    if (registered_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        bus.unregisterService(QString::fromLatin1(kServiceName));
    }
}

SingleInstance::Role SingleInstance::claimOrHandOver(const std::vector<std::string>& paths) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "Pellux: no session bus (%s); running without the single-instance guard\n",
                     bus.lastError().message().toLocal8Bit().constData());
        return Role::NoBus;
    }
    // The object is registered before the name is requested, so that a launch which finds the name
    // taken also finds an object there to answer it.
    if (!bus.registerVirtualObject(QString::fromLatin1(kObjectPath), this)) {
        std::fprintf(stderr, "Pellux: cannot register %s on the session bus\n", kObjectPath);
        return Role::NoBus;
    }
    // Without queueing, a losing process is told at once and does not inherit the name later, when
    // the first one exits. Replacement is refused so that a later launch cannot take the name
    // over.
    const auto reply =
        bus.interface()->registerService(QString::fromLatin1(kServiceName), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Role::First;
    }
    // This process is now only a client, so it stops offering the object.
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    QDBusMessage call;
    if (paths.empty()) {
        call = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                                              QString::fromLatin1(kInterfaceName), QStringLiteral("Reopen"));
    } else {
        QStringList list;
        for (const auto& path : paths) list << QString::fromStdString(path);
        call = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                                              QString::fromLatin1(kInterfaceName), QStringLiteral("OpenFiles"));
        // A QStringList travels as an array of strings, the "as" signature that handleMessage
        // checks for.
        call << list;
    }
    // Blocks without running an event loop, which is acceptable because no window exists yet. A
    // reply means that the request was accepted, not that the files are open, since the other side
    // answers before it acts. A timeout comes back as an error message and so counts as a failure.
    const QDBusMessage answer = bus.call(call, QDBus::Block, kCallTimeoutMilliseconds);
    if (answer.type() == QDBusMessage::ReplyMessage) return Role::HandedOver;
    std::fprintf(stderr, "Pellux: the running instance did not take the request: %s\n",
                 answer.errorMessage().toLocal8Bit().constData());
    return Role::HandOverFailed;
}

// The extensions share this object path, so their interface descriptions are joined with the
// application's own in one answer.
QString SingleInstance::introspect(const QString& path) const {
    QString extensions;
    for (QDBusVirtualObject* extension : platform::ui::busExtensions()) extensions += extension->introspect(path);
    return extensions + QStringLiteral(
                            "<interface name=\"com.vellicor.Pellux.Application\">"
                            "<method name=\"OpenFiles\"><arg name=\"paths\" type=\"as\" direction=\"in\"/></method>"
                            "<method name=\"Reopen\"/>"
                            "</interface>");
}

bool SingleInstance::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.interface() != QString::fromLatin1(kInterfaceName)) {
        // The application's own interfaces (scripting and its properties).
        for (QDBusVirtualObject* extension : platform::ui::busExtensions()) {
            // The extensions are asked in list order and the first to take the message ends the
            // search. A call that names no interface also comes this way.
            if (extension->handleMessage(message, connection)) return true;
        }
        return false;
    }
    // The signature is part of the match: Reopen with arguments falls through to the
    // unknown-method error at the end.
    if (message.member() == QStringLiteral("Reopen") && message.signature().isEmpty()) {
        connection.send(message.createReply());
        // Answered first: the caller is not kept waiting while windows come up.
        QTimer::singleShot(0, this, [reopen = reopen_] { reopen(); });
        return true;
    }
    if (message.member() == QStringLiteral("OpenFiles") && message.signature() == QStringLiteral("as")) {
        const QStringList list = message.arguments().value(0).toStringList();
        // A list over the limit is refused whole, not cut short, so the caller learns that nothing
        // was opened.
        if (static_cast<std::size_t>(list.size()) > kMaximumPaths) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Too many paths")));
            return true;
        }
        std::vector<std::string> paths;
        // Unusable entries are skipped without an error: from "/a/b.txt" and "c.txt" only the
        // first is passed on.
        for (const QString& path : list) {
            // Only absolute paths without NUL bytes are taken; the caller made them absolute.
            if (path.startsWith(QLatin1Char('/')) && !path.contains(QChar(0))) paths.push_back(path.toStdString());
        }
        connection.send(message.createReply());
        // The callback and the paths are copied into the timer, as the locals are gone when it
        // fires. With this object as its context, the call is dropped if the object is destroyed
        // first.
        QTimer::singleShot(0, this, [open = openFiles_, paths] { open(paths); });
        return true;
    }
    // Returns true although the call failed, because the error reply has already answered it.
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("Unknown method")));
    return true;
}
