#pragma once
// The scripting interface on the session bus: "com.vellicor.Pellux.Scripting" on the object
// "/com/vellicor/Pellux" of the bus name "com.vellicor.Pellux" (owned by the launcher's
// single-instance guard, which hands this interface's messages here):
// - method `CompressMovie(a{sv} arguments)` with "File" (s), "PresetName" (s) and
//   "RemoveSourceAtCompletion" (b); it answers when the job is queued, so a command that waits
//   for the save sheet gets a delayed reply. A failure is the error
//   "com.vellicor.Pellux.Error.Script" with the command's error text;
// - property `CompressDestinationFolder` (s, a file URL, read and write); the setter's
//   exceptions become errors named after them ("com.vellicor.Pellux.Error.NotFound",
//   "com.vellicor.Pellux.Error.NotCompatible").
// The introspection data is the installed "com.vellicor.Pellux.Scripting.xml".
//
// Threads: the main thread (messages arrive through Qt's event loop).

#include <QDBusVirtualObject>
#include <functional>
#include <string>

#include "foundation/Value.h"

class ScriptingDelegate;
class QDBusMessage;
class QDBusConnection;

class ScriptingBus final : public QDBusVirtualObject {
public:
    static constexpr const char* kInterfaceName = "com.vellicor.Pellux.Scripting";
    static constexpr const char* kScriptError = "com.vellicor.Pellux.Error.Script";
    static constexpr const char* kErrorPrefix = "com.vellicor.Pellux.Error.";
    static constexpr const char* kPropertyName = "CompressDestinationFolder";
    static constexpr std::size_t kMaximumArguments = 64;

    // `delegate`: borrowed, may be null (the command then reports that); must outlive this.
    explicit ScriptingBus(ScriptingDelegate* delegate);
    ~ScriptingBus() override;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // The D-Bus error name for an exception name ("Not found" gives "...Error.NotFound").
    static std::string errorNameFor(const std::string& exceptionName);
    // The interface element of the installed introspection file.
    static QString interfaceXML();

private:
    void compressMovie(const QDBusMessage& message, const QDBusConnection& connection);
    bool handleProperties(const QDBusMessage& message, const QDBusConnection& connection);

    ScriptingDelegate* delegate_;
};
