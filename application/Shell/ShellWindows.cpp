/*
 * Builds the Window and Help menus, then ties their items to the controllers that answer them. The
 * two halves meet through object names: addShellMenus names its items, and wake looks them up by
 * name and connects handlers, so the menus have to exist before wake runs. The preview panel's
 * check mark follows a user default rather than the click. The queue monitor is made on first use,
 * because the compression queue may not be there earlier.
 */
#include "Shell/ShellWindows.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "CrashReports/CrashReporting.h"
#include "Delegate/DravelAppDelegate.h"
#include "KVDCommonTiger/Logging.h"
#include "Monitor/MonitorSources.h"
#include "Monitor/QueueMonitorController.h"
#include "Scripting/ScriptingBus.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"

namespace {

QAction* item(QMenu* menu, const char* title, const char* name) {
    QAction* action = menu->addAction(QString::fromUtf8(title));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

}  // namespace

// A name given here has to match an entry in wake's table; an item without one stays in the menu
// but does nothing when chosen.
void addShellMenus(QMenuBar* bar) {
    QMenu* window = bar->addMenu(QStringLiteral("&Window"));
    window->setObjectName(QStringLiteral("windowMenu"));
    item(window, "Preview Panel", "toggleHudWindowVisibility")
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    item(window, "Queue Monitor", "showHideQueues");
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    item(help, "Pellux Help", "showPelluxHelpWebsite")->setShortcut(QKeySequence::HelpContents);
    item(help, "Pellux Manual", "showPelluxDocumentation");
    item(help, "Lumetta Manual", "showDocumentation");
    help->addSeparator();
    item(help, "Vellicor Website", "showWebsite");
    item(help, "Forums", "showForums");
    help->addSeparator();
    item(help, "Create Support Request\u2026", "createSupportRequest");
}

// scripting_ gets a function instead of a context, so the delegate is asked at the time of use.
// The bus is made in the body, once scripting_ exists to be pointed at.
ShellWindows::ShellWindows(DravelAppDelegate& delegate)
    : delegate_(delegate), scripting_([&delegate] { return delegate.managedObjectContext(); }) {
    bus_ = std::make_unique<ScriptingBus>(&scripting_);
}

ShellWindows::~ShellWindows() {
    // Zero means that wake registered no observer, as happens when it is given no menu bar.
    if (visibleObserver_) platform::UserDefaults::standardUserDefaults().removeObserver(visibleObserver_);
    bus_.reset();
    monitor_.reset();
}

void ShellWindows::wake(QMenuBar* menus, QWidget* mainWindow) {
    links_.setViewToIncludeInSupportRequest(mainWindow);
    links_.awakeFromNib();
    previewPanel_.awakeFromNib();
    CrashReporting::defaultReporter().setSheetWindow(mainWindow);
    if (!menus) return;
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"toggleHudWindowVisibility", [this] { previewPanel_.toggleHudWindowVisibility(); }},
        {"showHideQueues", [this] { showHideQueues(); }},
        {"showPelluxHelpWebsite", [this] { links_.showPelluxHelpWebsite(); }},
        {"showPelluxDocumentation", [this] { links_.showPelluxDocumentation(); }},
        {"showDocumentation", [this] { links_.showDocumentation(); }},
        {"showWebsite", [this] { links_.showWebsite(); }},
        {"showForums", [this] { links_.showForums(); }},
        {"createSupportRequest", [this] { links_.createSupportRequest(); }},
    };
    for (const auto& [name, run] : actions) {
        // A name that is not found is skipped. Qt copies the handler into the connection, so the
        // local table may go out of scope, and menus as context ends the connection with the menu
        // bar.
        if (auto* action = menus->findChild<QAction*>(QString::fromLatin1(name))) {
            QObject::connect(action, &QAction::triggered, menus, run);
        }
    }
    // The panel's item is checked while the panel is shown.
    if (auto* toggle = menus->findChild<QAction*>(QStringLiteral("toggleHudWindowVisibility"))) {
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        // An action that is not checkable ignores setChecked, so this comes first.
        toggle->setCheckable(true);
        toggle->setChecked(defaults.boolForKey(HUDWindowController::kVisibleKey));
        QPointer<QAction> item(toggle);  // the menus may go before this object
        visibleObserver_ = defaults.addObserver(HUDWindowController::kVisibleKey,
                                                [item](const std::string&, const platform::Value& value) {
                                                    // Changes reported on another thread are dropped,
                                                    // since a QAction belongs to the main thread.
                                                    // setChecked emits toggled and not triggered, so
                                                    // this does not run the panel's toggle again.
                                                    if (item && platform::RunLoop::main().isCurrent()) {
                                                        item->setChecked(value.boolValue());
                                                    }
                                                });
    }
}

void ShellWindows::applicationDidFinishLaunching() {
    previewPanel_.finishedLaunch();
}

// Without a queue nothing is kept, so the next call tries again; once made, the monitor is reused
// and the delegate is not asked for its queue again.
void ShellWindows::showHideQueues() {
    if (!monitor_) {
        ApplicationQueue* queue = delegate_.compressionQueue();
        if (!queue) {
            logLine(kClassName, "No compression queue without a store - the queue monitor is not shown");
            return;
        }
        monitor_ = std::make_unique<QueueMonitorController>(
            std::make_shared<CompressionQueueSource>(queue->queue()),
            std::make_shared<ServerPoolSource>(PortAllocator::defaultAllocator()));
    }
    monitor_->showMonitor();
}
