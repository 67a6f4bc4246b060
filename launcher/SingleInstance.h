#pragma once
// One Pellux per desktop session: the first instance owns the session-bus name
// "com.vellicor.Pellux" and answers "OpenFiles" (an array of absolute paths) and "Reopen" on
// "/com/vellicor/Pellux" (interface "com.vellicor.Pellux.Application"). A later launch finds
// the name taken, hands its files (or a reopen) to the first instance and ends. Without a
// session bus the program runs on its own, as the only instance it can know of.
//
// Only the user's own session bus can reach the name (the bus admits only the user's
// processes); paths arriving over it are outside input and go through the same checks as
// files dropped on the window.
//
// Threads: the main thread only (calls arrive through Qt's event loop).

#include <QDBusVirtualObject>
#include <functional>
#include <string>
#include <vector>

class SingleInstance final : public QDBusVirtualObject {
public:
    static constexpr const char* kServiceName = "com.vellicor.Pellux";
    static constexpr const char* kObjectPath = "/com/vellicor/Pellux";
    static constexpr const char* kInterfaceName = "com.vellicor.Pellux.Application";
    static constexpr int kCallTimeoutMilliseconds = 10000;
    static constexpr std::size_t kMaximumPaths = 10000;

    enum class Role { First, HandedOver, NoBus, HandOverFailed };

    SingleInstance(std::function<void(const std::vector<std::string>&)> openFiles, std::function<void()> reopen);
    ~SingleInstance() override;

    // Takes the name, or hands `paths` (already absolute) to the instance holding it.
    Role claimOrHandOver(const std::vector<std::string>& paths);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    std::function<void(const std::vector<std::string>&)> openFiles_;
    std::function<void()> reopen_;
    bool registered_ = false;
};
