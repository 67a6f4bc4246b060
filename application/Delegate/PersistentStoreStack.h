#pragma once
// The application's persistent store: the model of the entities, and one context on the store
// file "Pellux.xml" in the application support folder ($XDG_DATA_HOME/Pellux, made with all its
// parents; the private temporary folder's "Pellux" when that cannot be made). Each piece is
// made on its first request; a request for the context opens the store.
//
// A store file that cannot be opened is never run without silently and never overwritten: the
// user is told which file and why and chooses between a new store, for which the old file and
// the journals are moved aside under names carrying the date (journals name no store, so the
// old store's journals must not reach the new store's jobs), or quitting.
//
// Threads: the main thread only (the context belongs to it).

#include <functional>
#include <memory>
#include <string>

#include "ModelSchema.h"
#include "store/ManagedObjectContext.h"

class QWidget;

class PersistentStoreStack {
public:
    enum class Outcome { NotOpened, OpenedExisting, OpenedNew, MovedAsideAndOpenedNew, UserChoseToQuit };

    // `quit` is called when the user chooses to quit instead of starting a new store.
    PersistentStoreStack(ModelClasses classes, std::function<void()> quit);

    // The store's folder: made with all its parents when missing.
    static std::string applicationSupportFolder();
    std::string storePath() const;

    std::shared_ptr<platform::store::ManagedObjectModel> managedObjectModel();
    // Null while no store is open (the user chose to quit); an open that failed is not retried.
    std::shared_ptr<platform::store::ManagedObjectContext> managedObjectContext();
    Outcome outcome() const { return outcome_; }
    // The names the damaged file and journals were moved to (empty when nothing was moved).
    const std::string& movedStorePath() const { return movedStorePath_; }
    const std::string& movedJournalsPath() const { return movedJournalsPath_; }

    // The parent window of the store alert.
    void setAlertParent(QWidget* parent) { alertParent_ = parent; }

    // Saves the context when it has changes; a failed save is logged and answered false.
    bool save();

private:
    void open();

    ModelClasses classes_;
    std::function<void()> quit_;
    std::shared_ptr<platform::store::ManagedObjectModel> model_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    Outcome outcome_ = Outcome::NotOpened;
    bool tried_ = false;
    std::string movedStorePath_;
    std::string movedJournalsPath_;
    QWidget* alertParent_ = nullptr;
};
