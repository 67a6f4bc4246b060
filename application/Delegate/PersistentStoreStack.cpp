/*
 * Opens the application's store file on first request and hands out the one context over it. When
 * the file cannot be opened, the user chooses between quitting and a new store; for the latter the
 * old file and the journals folder are renamed first. The outcome is recorded along the way, and a
 * null context tells callers that the user is quitting or that the old file could not be moved.
 * Opening is tried once, whatever comes of it.
 */
#include "Delegate/PersistentStoreStack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Paths.h"
#include "ui/Prompts.h"

namespace {

constexpr const char* kClassName = "DravelAppDelegate";
constexpr const char* kStoreFileName = "Pellux.xml";

// Uses lstat, so a symbolic link whose target is gone still counts as existing and its name is not
// reused.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string dateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // Dots stand between hours, minutes and seconds because the text becomes part of a file name.
    // With a four-digit year it takes 19 characters, well within the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
    return text;
}

// "<folder>/<stem> (damaged <date>)<extension>", with " 2", " 3", ... when that exists already.
std::string asideName(const std::string& folder, const std::string& stem, const std::string& extension) {
    const std::string base = folder + "/" + stem + " (damaged " + dateText() + ")";
    std::string candidate = base + extension;
    // Counting starts at 2 because the name without a number is the first. The number goes before
    // the extension, so a store keeps its .xml ending.
    for (int n = 2; exists(candidate); ++n) candidate = base + " " + std::to_string(n) + extension;
    return candidate;
}

}  // namespace

PersistentStoreStack::PersistentStoreStack(ModelClasses classes, std::function<void()> quit)
    : classes_(std::move(classes)), quit_(std::move(quit)) {}

std::string PersistentStoreStack::applicationSupportFolder() {
    try {
        return platform::paths::applicationSupportDirectory();
    } catch (const platform::Exception& e) {
        const std::string fallback = platform::paths::temporaryDirectory() + "/Pellux";
        systemLog("The application support folder cannot be made (%@); the store lives in %@", e.reason(), fallback);
        // Mode 0700 leaves the fallback folder open to this user alone, as temporary folders can
        // be shared.
        platform::paths::createDirectoryWithParents(fallback, 0700);
        return fallback;
    }
}

std::string PersistentStoreStack::storePath() const {
    return applicationSupportFolder() + "/" + kStoreFileName;
}

std::shared_ptr<platform::store::ManagedObjectModel> PersistentStoreStack::managedObjectModel() {
    // Built once and kept, so the context made after a damaged store uses the same model as the
    // one that failed.
    if (!model_) {
        model_ = makePelluxModel(classes_);
        std::string names;
        for (const auto& entity : model_->entities()) names += (names.empty() ? "" : ", ") + entity->name();
        logMessage(kClassName, kLoggingDebug, "All entities, (%@)", names);
    }
    return model_;
}

std::shared_ptr<platform::store::ManagedObjectContext> PersistentStoreStack::managedObjectContext() {
    if (!tried_) {
        // Set before opening, so a call that arrives while the alert is up gets the null context
        // instead of starting a second opening. It stays set after a failure, so the user is not
        // asked again.
        tried_ = true;
        open();
    }
    return context_;
}

void PersistentStoreStack::open() {
    const std::string folder = applicationSupportFolder();
    const std::string path = folder + "/" + kStoreFileName;
    // Must be read before the store is added and saved, since the file may exist afterwards in
    // either case.
    const bool hadFile = exists(path);
    auto context = platform::store::ManagedObjectContext::create(managedObjectModel());
    try {
        context->addStore(path);
        // Assigned only once the store was added, so callers never get a context whose store
        // failed to open.
        context_ = context;
        outcome_ = hadFile ? Outcome::OpenedExisting : Outcome::OpenedNew;
        logLine(kClassName, "Opened the store %@ (%@)", path, hadFile ? "existing" : "new");
        // save() catches the store's exceptions itself, so a failed first save is logged and does
        // not lead to the alert below.
        if (!hadFile) save();  // a new store's file, so that its identity stays across starts
        return;
    } catch (const platform::Exception& failure) {
        systemLog("The store %@ cannot be opened: %@", path, failure.reason());
        platform::ui::AlertRequest alert;
        alert.messageText = platform::format("Pellux cannot open its store %@.", path);
        alert.informativeText = failure.reason() +
                                "\n\nStart with a new store (the old file and its job journals are kept aside, "
                                "named with today's date), or quit and look after the file first.";
        alert.buttons = {"Start With a New Store", "Quit"};
        alert.style = platform::ui::AlertStyle::Critical;
        if (platform::ui::prompts().runAlert(alert, alertParent_) != platform::ui::kAlertFirstButtonReturn) {
            outcome_ = Outcome::UserChoseToQuit;
            if (quit_) quit_();
            return;
        }
    }
    // Keep the old file (and the journals, which name no store) under dated names.
    movedStorePath_ = asideName(folder, "Pellux", ".xml");
    // If the old file stays in place, a new store would meet it again at the same path, so this
    // ends like a choice to quit.
    if (std::rename(path.c_str(), movedStorePath_.c_str()) != 0) {
        systemLog("The store %@ cannot be moved aside: %s", path, std::string(std::strerror(errno)));
        movedStorePath_.clear();
        outcome_ = Outcome::UserChoseToQuit;
        if (quit_) quit_();
        return;
    }
    const std::string journals = folder + "/Journals";
    if (exists(journals)) {
        movedJournalsPath_ = asideName(folder, "Journals", "");
        // Unlike a store that will not move, this failure is only logged; the empty path then
        // shows that no journals were moved.
        if (std::rename(journals.c_str(), movedJournalsPath_.c_str()) != 0) {
            systemLog("The journals %@ cannot be moved aside: %s", journals, std::string(std::strerror(errno)));
            movedJournalsPath_.clear();
        }
    }
    systemLog("The damaged store was kept as %@; starting with a new store", movedStorePath_);
    auto fresh = platform::store::ManagedObjectContext::create(managedObjectModel());
    fresh->addStore(path);
    context_ = fresh;
    outcome_ = Outcome::MovedAsideAndOpenedNew;
    save();
}

// True without a context means there was nothing to save; false means that the save failed, with
// the reason in the system log.
bool PersistentStoreStack::save() {
    if (!context_) return true;
    try {
        context_->save();
        return true;
    } catch (const platform::Exception& e) {
        systemLog("Error saving object data: %@", e.reason());
        return false;
    }
}
