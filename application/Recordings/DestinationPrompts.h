#pragma once
// What the user sees of output naming: the save sheet "Process <movie> using <preset>" that the
// shared DestinationNameChooser runs when `creationDirectoryOption` is 0, and the two alerts of
// the check that the fixed output folder (option 2, `creationDirectory`) exists before a
// queueing pass: the offer to create it, and the notice that it could not be made.
//
// Threads: the main thread only. The save sheet waits for the user in a nested event loop; the
// queueing pass that asked for the name waits with it.

#include <QPointer>
#include <optional>
#include <string>

#include "KVDCommonTiger/Logging.h"

class QWidget;
class DestinationNameChooser;
namespace platform {
class UserDefaults;
}

class DestinationPrompts final : public Loggable<DestinationPrompts> {
public:
    static constexpr const char* kClassName = "DestinationNameChooser";

    DestinationPrompts(QWidget* window, platform::UserDefaults& defaults);
    std::string className() const { return kClassName; }

    // Gives the chooser this save sheet.
    void attach(DestinationNameChooser& chooser);
    // YES when the output folder is usable; may offer to create it (see the class comment).
    bool checkForDestinationDirectory();
    // The save sheet on the main window: the chosen path, or none when cancelled.
    std::optional<std::string> runSaveSheet(const std::string& title, const std::string& proposed);

private:
    QPointer<QWidget> window_;
    platform::UserDefaults& defaults_;
};
