/*
 * Drives the application from launch to quit by calling the start-up hooks in a fixed order. The
 * constructor connects the hooks, loadMainWindow fills the window, and two chained timers then run
 * loadTables and refreshProxies, the second of which ends by making the StartupLifecycle. The
 * store is opened and the queue made in loadTables, so hooks that need the queue log and skip
 * until then. Files opened too early wait in pendingFiles_. At quit the servers are told first,
 * then the waiting jobs, the defaults and the store are dealt with, and a refusal tells the
 * servers that the interface is back.
 */
#include "Delegate/DravelAppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>

#include "Delegate/PrequeueDrain.h"
#include "DravelServer/Queue/LoggingChangeHandler.h"
#include "Effects/EffectsHooks.h"
#include "KVDCommonTiger/Logging.h"
#include "KVDCommonTigerUI/PolishedWindow.h"
#include "MainWindow/MainWindowConnections.h"
#include "MainWindow/QuillarController.h"
#include "Presets/PresetsBrowser.h"
#include "Preview/CropOverlayHooks.h"
#include "Recordings/RecordingsRegion.h"
#include "Shell/ShellWindows.h"
#include "Update/UpdateChecker.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/Prompts.h"
#include "ui/WindowBuilder.h"

namespace {
constexpr const char* kClassName = DravelAppDelegate::kClassName;

std::string localized(std::string_view key, std::string_view defaultText) {
    return platform::Bundle::mainBundle().localizedString(key, defaultText);
}

// Gives the updater the version it is built with; a missing or non-string entry in the bundle
// counts as "1.0".
std::string bundleVersion() {
    const platform::Value version = platform::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion");
    return version.isString() ? version.stringValue() : std::string("1.0");
}
}  // namespace

// All the work happens in the constructor. The object is kept afterwards only so that
// hasFinishedStartup() can test for it, which means that method turns true once these steps have
// returned.
StartupLifecycle::StartupLifecycle(UpdateChecker& updater, StartupHooks& hooks) {
    hooks.reselectLastSelectedItems();
    if (platform::UserDefaults::standardUserDefaults().boolForKey("checkForUpdateOnStartup")) {
        logLine(kClassName, "Automatically checking for updates ...");
        updater.checkForUpdatesInBackground();
    }
    hooks.informServersOfFeedbackURL();
}

// The store's quit callback captures this delegate but cannot run yet: the store is opened by the
// first managedObjectContext() call, not by its construction.
DravelAppDelegate::DravelAppDelegate(ModelClasses classes)
    : store_(std::move(classes), [this] { quitBecauseOfStore(); }),
      updater_(std::make_shared<UpdateChecker>(bundleVersion())) {
    // This process's own switches from the defaults, before anything logs (the kick at wake-up
    // tells the other processes).
    platform::Notification switches;
    switches.name = "loggingOptionsChanged";
    switches.userInfo =
        LoggingChangeHandler::switchesFrom(platform::UserDefaults::standardUserDefaults().dictionaryRepresentation());
    // The notification is handed straight to the handler rather than posted, so the switches are
    // in force before the log calls further down.
    LoggingChangeHandler::defaultHandler()->loggingOptionsChanged(switches);
    // A switch changed in the preferences reaches every process at once.
    for (const char* key : {"logging", "videoLogging", "messagingLogging", "debugLogging", "queueLogging"}) {
        // The tokens are kept so that the destructor can take these observers out of the shared
        // defaults, which outlive the delegate.
        loggingObservers_.push_back(platform::UserDefaults::standardUserDefaults().addObserver(
            key, [](const std::string&, const platform::Value&) { LoggingChangeHandler::kick(); }));
    }
    connectQueueHooks();
    connectEffectsHooks(hooks_);
    // The controller and the recordings region do not exist yet and are replaced if the window is
    // loaded again. The hooks therefore get functions that look them up at each call, and these
    // can return null.
    connectCropOverlayHooks(hooks_, [this] { return quillarController(); });
    connectRecordingsHooks(hooks_, [this] { return recordings_.get(); });
    const std::string panes = QuillarController::panesSearchPath();
    logMessage(kClassName, kLoggingDebug, "Resources in %@, preference panes in %@ (%ld found)",
               platform::Bundle::mainBundle().resourcesPath(), panes,
               static_cast<long>(platform::Bundle(panes).pathsForResourcesOfType("preferencePane").size()));
}

void DravelAppDelegate::connectQueueHooks() {
    hooks_.refreshProxyCache.connect([this] { withQueue("refreshProxyCache", &ApplicationQueue::refreshProxyCache); });
    hooks_.replayJournals.connect([this] { withQueue("replayJournals", &ApplicationQueue::replayJournals); });
    hooks_.startAcceptingRequests.connect(
        [this] { withQueue("startAcceptingRequests", &ApplicationQueue::startAcceptingRequests); });
    hooks_.informServersOfFeedbackURL.connect(
        [this] { withQueue("informServersOfFeedbackURL", &ApplicationQueue::informServersOfFeedbackURL); });
    hooks_.informServersThatUIIsGoingAway.connect(
        [this] { withQueue("informServersThatUIIsGoingAway", &ApplicationQueue::informServersThatUIIsGoingAway); });
}

// The hooks are connected before there is a queue, so queue_ is tested at each call and not when
// connecting. Work is a function without a result, so the bool of startAcceptingRequests is
// dropped here; a listener that could not open shows only in the log.
void DravelAppDelegate::withQueue(const char* step, const std::function<void(ApplicationQueue&)>& work) {
    if (!queue_) {
        logLine(kClassName, "No compression queue without a store - %@ skipped", std::string(step));
        return;
    }
    work(*queue_);
}

DravelAppDelegate::~DravelAppDelegate() {
    // The region goes before anything else is taken down, since it was built on the controller's
    // views and works with the queue.
    recordings_.reset();
    for (const auto token : loggingObservers_) platform::UserDefaults::standardUserDefaults().removeObserver(token);
    // Delayed steps never reach a delegate that is gone.
    loadTablesTimer_.invalidate();
    refreshProxiesTimer_.invalidate();
}

QuillarController* DravelAppDelegate::quillarController() const {
    return nibOwner_ ? nibOwner_->quillarController.get() : nullptr;
}

void DravelAppDelegate::loadMainWindow(PolishedWindow& window) {
    // On a repeated load the old region must go before the loaded objects it was built on.
    recordings_.reset();
    nibObjects_.reset();
    // The delegate keeps a plain pointer to this window and shows it again on reopening, so
    // closing it must not delete it.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    registerMainUIBuilder();
    nibOwner_ = std::make_shared<MainUIOwner>();
    bool loaded = false;
    try {
        // The loader gets the owner, and the controller is read back from the owner afterwards. A
        // failed load is logged and the method goes on, which is why each later use of the
        // controller tests for null.
        nibObjects_ = platform::ui::loadWindow("MainUI", platform::Value(nibOwner_));
        loaded = true;
    } catch (const platform::Exception& e) {
        systemLog("The main interface cannot be loaded: %@", e.reason());
    }
    logMessage(kClassName, kLoggingDebug, "Loaded Pellux nib OK:%@", loaded ? "Yes" : "No");
    // The owner's own wake-up: logging switches to every process, the effects catalogue.
    LoggingChangeHandler::registerNewHandler();
    hooks_.availableSingleSourceEffects();
    LoggingChangeHandler::kick();
    if (QuillarController* controller = quillarController()) {
        controller->setupUsingFrame(window.contentView()->rect(), window.contentView());
        if (controller->presetsBrowser) {
            connectPresetsHooks(
                hooks_, *controller->presetsBrowser, [this] { return managedObjectContext(); }, &window);
        }
        // The menu actions are connected only if setApplication() was called before the window is
        // loaded; a later call does not connect them.
        if (controller->dravelMenus && application_) {
            // The menu actions the application object answers.
            const auto menus = controller->dravelMenus->findChildren<QAction*>();
            for (QAction* action : menus) {
                if (action->objectName() == QStringLiteral("terminate")) {
                    QObject::connect(action, &QAction::triggered, &window, [this] { application_->terminate(0); });
                }
            }
            if (auto* menu = controller->dravelMenus->findChild<QMenu*>(QStringLiteral("applicationMenu"))) {
                auto* about = new QAction(QStringLiteral("About Pellux"), menu);  // owned by the menu
                about->setObjectName(QStringLiteral("showAboutBox"));
                QObject::connect(about, &QAction::triggered, &window, [this] { application_->showAboutBox(); });
                // With items A and B the menu becomes About, separator, A, B: About goes before
                // index 0, and A is then at index 1, where the separator is put. In an empty menu
                // value() gives null, and Qt then appends instead.
                menu->insertAction(menu->actions().value(0), about);
                menu->insertSeparator(menu->actions().value(1));
            }
        }
    }
    mainWindow_ = &window;
    store_.setAlertParent(&window);
    // The shell is made from the delegate itself, so mainWindow_ and the store's alert parent are
    // set before it.
    shell_ = std::make_unique<ShellWindows>(*this);
    QuillarController* controller = quillarController();
    shell_->wake(controller ? controller->dravelMenus.data() : nullptr, &window);
    if (controller) {
        recordings_ = std::make_unique<RecordingsRegion>(*controller, &window);
        connectMainWindowRegions(
            *controller, [this] { return recordings_.get(); }, shell_.get());
    }
}

void DravelAppDelegate::applicationDidFinishLaunching() {
    launched_ = true;
    hooks_.startCropOverlay();
    if (shell_) shell_->applicationDidFinishLaunching();
    // The timer is kept so that the destructor can cancel it. The second delay starts inside
    // loadTables, so refreshProxies runs no sooner than 0.25 + 1.0 = 1.25 s after this point.
    loadTablesTimer_ = platform::RunLoop::main().performAfter(kLoadTablesDelaySeconds, [this] { loadTables(); });
}

void DravelAppDelegate::loadTables() {
    // The tables' first fetch opens the store; it is opened here, before they are told to load.
    const auto context = store_.managedObjectContext();
    // Returning here leaves tablesLoaded_ false and the second timer unset, so the server steps do
    // not run and files keep waiting.
    if (!context) return;  // the user chose to quit
    // A second call keeps the queue that is already there, along with its listener and jobs.
    if (!queue_) queue_ = std::make_unique<ApplicationQueue>(context, PortAllocator::defaultAllocator());
    // From here on applicationOpenFiles passes files straight to the hook instead of collecting
    // them.
    tablesLoaded_ = true;
    if (recordings_) recordings_->loadData(context, &queue_->queue());
    platform::NotificationCenter::defaultCenter().post(kLoadDataAndSetSelections);
    hooks_.loadDefaults();
    refreshProxiesTimer_ =
        platform::RunLoop::main().performAfter(kRefreshProxiesDelaySeconds, [this] { refreshProxies(); });
    hooks_.takeActionOnZeroRecordings();
    if (!pendingFiles_.empty()) {
        std::vector<std::string> files;
        // The list is emptied before the hook runs, so the same files cannot be handed over twice.
        files.swap(pendingFiles_);
        hooks_.addFiles(files);
    }
}

// The last timed step. If the reconnection throws, the journals are not replayed in this try
// block, but the listener and the final step still follow, so start-up completes.
void DravelAppDelegate::refreshProxies() {
    logLine(kClassName, "Refreshing proxy state and accepting requests");
    try {
        hooks_.refreshProxyCache();
        // Journals belong to the store that is open now: a store started anew after a damaged one
        // finds the old journals moved aside with it.
        hooks_.replayJournals();
    } catch (const platform::Exception& e) {
        logLine(kClassName, "Failed to refresh proxies - %@ - there might be synchronization issues", e.reason());
    }
    hooks_.startAcceptingRequests();
    // Comes after the listener was asked to open, because this step ends by telling the servers
    // where to send their feedback.
    startupLifecycle_ = std::make_unique<StartupLifecycle>(*updater_, hooks_);
}

void DravelAppDelegate::applicationOpenFiles(const std::vector<std::string>& paths) {
    logLine(kClassName, "Asked to open %ld files", static_cast<long>(paths.size()));
    for (const auto& path : paths) logMessage(kClassName, kLoggingDebug, "Open file %@", path);
    // Before the tables have loaded, the files wait for them.
    if (!tablesLoaded_) {
        // Several early requests are joined in order: two files and then one more reach the hook
        // as a single list of three.
        pendingFiles_.insert(pendingFiles_.end(), paths.begin(), paths.end());
        return;
    }
    hooks_.addFiles(paths);
}

bool DravelAppDelegate::applicationShouldHandleReopen(bool) {
    logLine(kClassName, "Reopened: the main window comes to the front");
    if (mainWindow_) {
        mainWindow_->show();
        mainWindow_->raise();
        mainWindow_->activateWindow();
    }
    return true;
}

// True lets the quit go on, false stops it. The question about unsaved work comes before any step
// with an effect, so turning back there needs nothing undone.
bool DravelAppDelegate::applicationShouldTerminate() {
    namespace ui = platform::ui;
    if (recordings_ && recordings_->recordings().hasUnsavedWork()) {
        ui::AlertRequest alert;
        alert.messageText = localized("UnsavedWorkTitle", "You have some unsaved changes");
        alert.informativeText = localized("UnsavedWorkMsg", "Would you like to review the changes before quitting?");
        alert.buttons = {localized("Review", "Review changes"), localized("Discard", "Discard changes")};
        // The default button keeps the application running, with nothing else done.
        if (ui::prompts().runAlert(alert, mainWindow_) == ui::kAlertFirstButtonReturn) return false;
    }
    hooks_.informServersThatUIIsGoingAway();
    // The jobs are handed over before the store is saved, so that the save includes what the
    // handover changed in it.
    feedCompressionQueue();
    if (QuillarController* controller = quillarController()) controller->saveSplitPositions();
    // The tables and the presets browser keep their selections and sort orders in the defaults.
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminateNotification);
    try {
        platform::UserDefaults::standardUserDefaults().synchronize();
    } catch (const platform::Exception& e) {
        systemLog("The user defaults cannot be written: %@", e.reason());
    }
    // Without a store (never used), nothing to save.
    if (store_.outcome() == PersistentStoreStack::Outcome::NotOpened ||
        store_.outcome() == PersistentStoreStack::Outcome::UserChoseToQuit) {
        // This return also keeps saveStoreAtQuit() from asking for the context, which would open a
        // store that was never used just to quit.
        return true;
    }
    // A failed save brings up two alerts in turn: saveStoreAtQuit() shows the error, then the one
    // below asks whether to quit regardless.
    if (saveStoreAtQuit()) return true;
    ui::AlertRequest quitAnyway;
    quitAnyway.messageText = localized("Could not save changes while quitting. Quit anyway?", "");
    quitAnyway.buttons = {localized("Quit anyway", ""), localized("Cancel", "")};
    if (ui::prompts().runAlert(quitAnyway, mainWindow_) == ui::kAlertFirstButtonReturn) return true;
    // Quitting goes no further: the servers, told the interface was going away, learn it is back.
    hooks_.informServersOfFeedbackURL();
    return false;
}

bool DravelAppDelegate::saveStoreAtQuit() {
    const auto context = store_.managedObjectContext();
    if (!context) return true;
    // A field being edited gives up its edit first.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    try {
        context->save();
        return true;
    } catch (const platform::Exception& e) {
        logLine(kClassName, "Failed to save settings. %@", e.reason());
        platform::ui::AlertRequest alert;
        alert.messageText = localized("Errors occured saving the data", "Errors occured saving the data");
        alert.informativeText = e.reason();
        alert.buttons = {localized("Oh no!", "Oh no!")};
        alert.style = platform::ui::AlertStyle::Critical;
        platform::ui::prompts().runAlert(alert, mainWindow_);
        return false;
    }
}

void DravelAppDelegate::feedCompressionQueue() {
    if (!queue_) return;
    CompressionQueue& queue = queue_->queue();
    // The drain gets a function and not a number, so it can read the current count each time. The
    // function refers to the queue, which stays alive because the drain is local to this call.
    PrequeueDrain drain([&queue] { return queue.prequeueSize(); }, mainWindow_);
    drain.run();
}

// The store calls this from inside its own opening, with loadTables or another caller still on the
// stack. Terminating is therefore put off to the main run loop, and the weak pointer turns the
// call into nothing if the delegate is gone by then.
void DravelAppDelegate::quitBecauseOfStore() {
    if (application_) {
        platform::RunLoop::main().perform([alive = std::weak_ptr<int>(alive_), application = application_] {
            if (alive.lock()) application->terminate(1);
        });
    }
}
