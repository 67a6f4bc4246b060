/*
 * Builds the presets pane, adds its commands to the menu bar and ties the data source to the
 * application's start. Both buttons stay disabled until the load notification has made the data
 * source load; after that, selection changes keep them current. The callbacks hold the browser by
 * reference, so it must outlive the view, the menu bar and the start-up hooks that can still call
 * them.
 */
#include "Presets/PresetsBrowser.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Delegate/DravelAppDelegate.h"
#include "Delegate/StartupHooks.h"
#include "Tables/ShadedHeaderView.h"
#include "Widgets/BottomBarButtons.h"
#include "foundation/UserDefaults.h"

// The data source is declared before the factory presets, so it is already built when passed to
// them and is destroyed after them. Keep that member order.
PresetsBrowser::PresetsBrowser(platform::UserDefaults& defaults) : datasource(defaults), factoryPresets(datasource) {}

PresetsBrowser::~PresetsBrowser() {
    // The observer's callback refers to this browser, so it must be gone before the members are. A
    // token of 0 means that none was registered.
    if (loadObserver) platform::NotificationCenter::defaultCenter().removeObserver(loadObserver);
    // The window pointer turns null when the window is destroyed first, and then there is nothing
    // to detach from.
    if (window) platform::ui::ResponderChain::detachResponder(window, &datasource);
}

namespace {

// Runs after the view is built, after a load and on each selection change. The button pointers are
// null before the view exists and after it is destroyed, hence the checks.
void updateButtons(PresetsBrowser& browser) {
    const bool loaded = browser.datasource.isLoaded();
    if (browser.addButton) browser.addButton->setEnabled(loaded);
    if (browser.removeButton) browser.removeButton->setEnabled(loaded && browser.datasource.validateTag(kDeleteTag));
}

}  // namespace

QWidget* makePresetsBrowser(PresetsBrowser& browser) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("presets"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* outline = new KVDOutlineView(view);
    outline->setObjectName(QStringLiteral("compressionPresets"));
    outline->setHeader(new ShadedHeaderView(Qt::Horizontal, outline));  // owned by the outline
    outline->setAlternatingRowColors(true);
    // The model has a single column, so stretching the last section makes it fill the outline's
    // width.
    outline->header()->setStretchLastSection(true);
    browser.outlineView = outline;
    browser.datasource.setOutlineView(outline);
    layout->addWidget(outline, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 3, 4, 3);
    auto* add = new QPushButton(QStringLiteral("+"), view);
    add->setObjectName(QStringLiteral("addPreset"));
    add->setToolTip(QStringLiteral("New preset"));
    setupForBottomBar(add);
    auto* remove = new QPushButton(QStringLiteral("\u2212"), view);
    remove->setObjectName(QStringLiteral("removePreset"));
    remove->setToolTip(QStringLiteral("Delete the selected presets and folders"));
    setupForBottomBar(remove);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    browser.addButton = add;
    browser.removeButton = remove;
    // Passing the view as context ends these connections when it is destroyed.
    QObject::connect(add, &QPushButton::clicked, view, [&browser] { browser.datasource.newPreset(); });
    QObject::connect(remove, &QPushButton::clicked, view, [&browser] { browser.datasource.deleteSelectedObjects(); });
    // The data source offers no way to remove a selection observer, so a second call for the same
    // browser would add another one.
    browser.datasource.addSelectionObserver([&browser](const auto&, const auto&) { updateButtons(browser); });
    updateButtons(browser);
    view->setMinimumWidth(180);
    browser.view = view;
    return view;
}

void addPresetEditItems(QMenuBar* bar, PresetsBrowser& browser) {
    // The menu is found by object name, not by title. An Edit menu made elsewhere must be named
    // "editMenu", or a second one appears beside it.
    QMenu* edit = bar->findChild<QMenu*>(QStringLiteral("editMenu"));
    if (!edit) {
        edit = new QMenu(QStringLiteral("&Edit"), bar);  // owned by the bar
        edit->setObjectName(QStringLiteral("editMenu"));
        bar->addMenu(edit);
    } else {
        edit->addSeparator();
    }
    using platform::ui::addMenuItem;
    addMenuItem(edit, QStringLiteral("Cut"), "cut:", kCutTag, QKeySequence::Cut);
    addMenuItem(edit, QStringLiteral("Copy"), "copy:", kCopyTag, QKeySequence::Copy);
    addMenuItem(edit, QStringLiteral("Paste"), "paste:", kPasteTag, QKeySequence::Paste);
    addMenuItem(edit, QStringLiteral("Duplicate"), "duplicate:", kDuplicateTag, QKeySequence(Qt::CTRL | Qt::Key_D));
    addMenuItem(edit, QStringLiteral("Rename"), "rename:", kRenameTag, QKeySequence(Qt::Key_F2));
    // Has no shortcut of its own: in the outline the Delete key performs "cut:" instead.
    addMenuItem(edit, QStringLiteral("Delete"), "delete:", kDeleteTag);
    edit->addSeparator();
    // EditCommandTag has no value for this command, so it gets 0 and is told apart by its action
    // name.
    addMenuItem(edit, QStringLiteral("Select All"), "selectAll:", 0, QKeySequence::SelectAll);
    edit->addSeparator();
    auto* reset = edit->addAction(QStringLiteral("Reset Factory Presets\u2026"));
    reset->setObjectName(QStringLiteral("resetFactoryPresets"));
    // Calls the browser directly instead of going by an action name, so it does not depend on
    // which responder has the focus.
    QObject::connect(reset, &QAction::triggered, bar, [&browser] { browser.factoryPresets.resetFactoryPresets(); });
}

void connectPresetsHooks(StartupHooks& hooks, PresetsBrowser& browser,
                         std::function<std::shared_ptr<platform::store::ManagedObjectContext>()> context,
                         QWidget* window) {
    browser.datasource.setContextProvider(std::move(context));
    browser.datasource.setAlertParent(window);
    browser.factoryPresets.setWindow(window);
    // Must come before the pointer is overwritten, or the data source would stay attached to the
    // earlier window with no way left to find it.
    if (browser.window) platform::ui::ResponderChain::detachResponder(browser.window, &browser.datasource);
    browser.window = window;
    if (window) platform::ui::ResponderChain::attachResponder(window, &browser.datasource);
    auto& center = platform::NotificationCenter::defaultCenter();
    // Without this, a repeated call would leave two observers and each notification would load the
    // data twice.
    if (browser.loadObserver) center.removeObserver(browser.loadObserver);
    browser.loadObserver = center.addObserver(kLoadDataAndSetSelections, [&browser](const platform::Notification&) {
        browser.datasource.loadData();
        // Loading is what enables the add button, and it need not change the selection, so the
        // buttons are updated here as well.
        updateButtons(browser);
    });
    hooks.loadDefaults.connect([&browser] { browser.factoryPresets.loadDefaults(); });
    hooks.reselectLastSelectedItems.connect([&browser] { browser.datasource.reselectLastSelectedItems(); });
}
