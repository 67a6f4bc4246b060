/*
 * Asks the user where output goes, through a save sheet and through alerts about the fixed output
 * folder. The sheet opens without blocking, so a nested event loop turns its later answer into a
 * plain return value. The folder check answers true or false, and a caller is expected to make it
 * before it creates any job.
 */
#include "Recordings/DestinationPrompts.h"

#include <QEventLoop>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "DestinationNameChooser.h"
#include "KVDCommonTiger/NameForTempFile.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/UserDefaults.h"
#include "ui/Prompts.h"

namespace ui = platform::ui;

namespace {
std::string localized(std::string_view key, std::string_view defaultText) {
    return platform::Bundle::mainBundle().localizedString(key, defaultText);
}
}  // namespace

DestinationPrompts::DestinationPrompts(QWidget* window, platform::UserDefaults& defaults)
    : window_(window), defaults_(defaults) {}

void DestinationPrompts::attach(DestinationNameChooser& chooser) {
    // The chooser keeps a function that captures this object, so this object must outlive every
    // use of that sheet.
    chooser.setSaveSheet(
        [this](const std::string& title, const std::string& proposed) { return runSaveSheet(title, proposed); });
}

bool DestinationPrompts::checkForDestinationDirectory() {
    const std::int64_t option = defaults_.integerForKey("creationDirectoryOption");
    // Options 0 and 1 do not use the fixed folder; any other value goes on to check it.
    if (option == 0 || option == 1) return true;
    const std::string folder = defaults_.stringForKey("creationDirectory");
    if (DestinationNameChooser::somethingIsAt(folder)) return true;
    ui::AlertRequest offer;
    offer.messageText = platform::format(localized("Folder not there heading", "The folder %@ does not exist"), folder);
    offer.informativeText = localized("Folder doesn't exist", "Would you like Pellux to try to create it?");
    offer.buttons = {localized("Yes", "Yes"), localized("No", "No")};
    if (ui::prompts().runAlert(offer, window_) != ui::kAlertFirstButtonReturn) return false;
    // An empty folder setting is never passed on for creation; it goes straight to the failure
    // notice.
    if (!folder.empty() && FileManager::defaultManager().ensureDirectoryExists(folder)) return true;
    ui::AlertRequest failed;
    failed.messageText = platform::format(localized("Cant create", "We could not create %@"), folder);
    failed.informativeText = localized(
        "Cant create detail", "We were unable to create the directory.  Please can you use Finder to create it.");
    failed.buttons = {localized("Yes", "Yes")};
    failed.style = ui::AlertStyle::Critical;
    ui::prompts().runAlert(failed, window_);
    return false;
}

std::optional<std::string> DestinationPrompts::runSaveSheet(const std::string& title, const std::string& proposed) {
    ui::SavePanelRequest request;
    request.title = title;
    const std::filesystem::path path(proposed);
    // A proposal of "/Movies/out/clip.mp4" opens the sheet in "/Movies/out" with "clip.mp4" in the
    // name field.
    request.directory = path.parent_path().string();
    request.nameFieldValue = path.filename().string();
    // The answer may come at once (or after this call returned, when the loop below ends early).
    struct Answer {
        bool done = false;
        std::optional<std::string> path;
        QEventLoop* loop = nullptr;
    };
    // Shared with the callback, because an answer that arrives after this method has returned
    // still needs somewhere to be written.
    auto answer = std::make_shared<Answer>();
    ui::prompts().beginSaveSheet(request, window_, [answer](std::optional<std::string> chosen) {
        answer->done = true;
        answer->path = std::move(chosen);
        if (answer->loop) answer->loop->quit();
    });
    // If the callback has already run, the loop is skipped: its quit would have come too early and
    // the loop would wait for nothing.
    if (!answer->done) {
        QEventLoop loop;
        answer->loop = &loop;
        loop.exec();
        // The loop lives on this stack frame, so the pointer is cleared before a late callback
        // could call quit on it.
        answer->loop = nullptr;
    }
    // A loop that ended without an answer leaves the path empty and so counts as a cancel.
    if (!answer->path) log("Save sheet cancelled for %@", proposed);
    return answer->path;
}
