#pragma once
// The meeting point of the launcher and the application module PelluxStuff: the module exports
// one C entry answering its classes by name, and the launcher makes the class named
// "DravelAppDelegate" from it. The launcher then plays the platform's application object: it
// forwards the application's events to the delegate.
//
// Threads: the main thread only.

#include <memory>
#include <string>
#include <vector>

class PolishedWindow;

// What the launcher, as the application object, offers the delegate's menus.
class ApplicationActions {
public:
    virtual ~ApplicationActions() = default;
    // The quit sequence: asks the delegate, then ends the event loop with `status`.
    virtual void terminate(int status = 0) = 0;
    virtual void showAboutBox() = 0;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Not owned; set before loadMainWindow.
    virtual void setApplication(ApplicationActions* application) = 0;
    // Loads the main window's content into the launcher's window (before launching finishes).
    virtual void loadMainWindow(PolishedWindow& window) = 0;
    virtual void applicationDidFinishLaunching() = 0;
    virtual void applicationOpenFiles(const std::vector<std::string>& paths) = 0;
    // A second launch without files (or a click on the launcher again).
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    // True when quitting may go on.
    virtual bool applicationShouldTerminate() = 0;
};

struct PelluxModuleClass {
    const char* name;
    std::unique_ptr<ApplicationDelegate> (*create)();
};

extern "C" {
using PelluxStuffClassNamedFunction = const PelluxModuleClass* (*)(const char* name);
}
inline constexpr const char* kPelluxStuffClassNamedSymbol = "PelluxStuffClassNamed";
inline constexpr const char* kApplicationDelegateClassName = "DravelAppDelegate";
