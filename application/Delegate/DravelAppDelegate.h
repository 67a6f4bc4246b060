#pragma once
// The application's delegate: brings the main window's content up in the launcher's window,
// runs the start-up sequence on the main run loop (tables and factory presets 0.25 s after
// launching finished, servers, feedback listener and the last step 1.0 s later), owns the
// persistent store and the compression queue (made once the store is open), answers requests
// to open files and to reopen, and saves at quit.
//
// Threads: the main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationModule.h"
#include "Delegate/ApplicationQueue.h"
#include "Delegate/PersistentStoreStack.h"
#include "Delegate/StartupHooks.h"
#include "foundation/runloop/RunLoop.h"

class QuillarController;
class RecordingsRegion;
class ShellWindows;
class UpdateChecker;
struct MainUIOwner;
namespace platform::ui {
class LoadedWindow;
}

inline constexpr const char* kLoadDataAndSetSelections = "kLoadDataAndSetSelections";

class StartupLifecycle {
public:
    StartupLifecycle(UpdateChecker& updater, StartupHooks& hooks);
};

class DravelAppDelegate final : public ApplicationDelegate {
public:
    static constexpr const char* kClassName = "DravelAppDelegate";
    static constexpr double kLoadTablesDelaySeconds = 0.25;
    static constexpr double kRefreshProxiesDelaySeconds = 1.0;

    explicit DravelAppDelegate(ModelClasses classes);
    ~DravelAppDelegate() override;

    void setApplication(ApplicationActions* application) override { application_ = application; }
    void loadMainWindow(PolishedWindow& window) override;
    void applicationDidFinishLaunching() override;
    void applicationOpenFiles(const std::vector<std::string>& paths) override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool applicationShouldTerminate() override;

    void loadTables();
    void refreshProxies();

    StartupHooks& hooks() { return hooks_; }
    PersistentStoreStack& store() { return store_; }
    std::shared_ptr<platform::store::ManagedObjectContext> managedObjectContext() {
        return store_.managedObjectContext();
    }
    // Null until the store is open.
    ApplicationQueue* compressionQueue() const { return queue_.get(); }
    QuillarController* quillarController() const;
    UpdateChecker& updater() { return *updater_; }
    // The shell's windows, menus and scripting interface; null until the main interface is loaded.
    ShellWindows* shell() const { return shell_.get(); }
    PolishedWindow* mainWindow() const { return mainWindow_; }
    bool hasFinishedStartup() const { return startupLifecycle_ != nullptr; }
    // The recordings list and its queueing controller; null before the main window is loaded.
    RecordingsRegion* recordingsRegion() const { return recordings_.get(); }
    // Waits, with a sheet, while jobs that no server has taken yet are handed over (at quit).
    void feedCompressionQueue();

private:
    void quitBecauseOfStore();
    void connectQueueHooks();
    // The store's last save at quit; NO (the error shown) when it failed.
    bool saveStoreAtQuit();
    // The queue's step `step` once the queue exists; before that, logged and skipped.
    void withQueue(const char* step, const std::function<void(ApplicationQueue&)>& work);

    StartupHooks hooks_;
    PersistentStoreStack store_;
    std::unique_ptr<ApplicationQueue> queue_;  // after the store: gone before it
    std::unique_ptr<ShellWindows> shell_;      // after the queue: gone before it
    std::shared_ptr<UpdateChecker> updater_;
    std::shared_ptr<MainUIOwner> nibOwner_;
    std::unique_ptr<platform::ui::LoadedWindow> nibObjects_;
    PolishedWindow* mainWindow_ = nullptr;  // not owned: the launcher's window
    ApplicationActions* application_ = nullptr;
    bool launched_ = false;
    bool tablesLoaded_ = false;
    std::vector<std::string> pendingFiles_;
    platform::RunLoop::Timer loadTablesTimer_;
    platform::RunLoop::Timer refreshProxiesTimer_;
    std::unique_ptr<StartupLifecycle> startupLifecycle_;
    std::vector<std::uint64_t> loggingObservers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by deferred calls
    std::unique_ptr<RecordingsRegion> recordings_;           // last: gone before the views and the queue
};
