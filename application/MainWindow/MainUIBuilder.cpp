// The builder of the main interface "MainUI": the content box with its split views and
// placeholders, the five content views and the main menu. The content views are made apart
// from their placeholders; QuillarController::pullYourselfTogether places them.

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "Controls/PreviewControls.h"
#include "Effects/EffectsController.h"
#include "MainWindow/QuillarController.h"
#include "Movie/MoviePreviewArea.h"
#include "PresetEditor/CompressionPresetsController.h"
#include "Presets/PresetsBrowser.h"
#include "Shell/ShellWindows.h"
#include "Widgets/BottomBarButtons.h"
#include "Widgets/GiganticGradientSplit.h"
#include "Widgets/PanelViews.h"
#include "Widgets/SaneSplitView.h"
#include "foundation/UserDefaults.h"

namespace {

// An empty named widget that holds a region's place until its content view is put in. Size limits
// and stretch are set on the placeholder, so the window's proportions do not depend on when the
// content arrives.
QWidget* placeholder(const char* name, QWidget* parent) {
    auto* view = new QWidget(parent);  // owned by the split view or box it sits in
    view->setObjectName(QString::fromLatin1(name));
    return view;
}

QTableView* makeTable(const QStringList& columns, QWidget* parent) {
    auto* table = new QTableView(parent);
    // The table starts with no rows and one column for each label. The table is given as the
    // parent because setModel does not take ownership of a model.
    auto* model = new QStandardItemModel(0, static_cast<int>(columns.size()), table);  // owned by the table
    model->setHorizontalHeaderLabels(columns);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    // The last column takes the width the others leave, so the columns fill the table at any
    // window size.
    table->horizontalHeader()->setStretchLastSection(true);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    return table;
}

// A light strip with a centred title above a panel.
QWidget* titledStrip(const QString& title, QWidget* parent) {
    auto* strip = new GiganticGradientSplit(parent);
    strip->coloriseForTableView();
    strip->setFixedHeight(22);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(8, 0, 8, 0);
    auto* label = new QLabel(title, strip);
    // font() is copied here, so the changed font has to be set back on the label. The size is
    // relative to the label's own: 10 points become 9.
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    layout->addWidget(label);
    layout->addStretch(1);
    return strip;
}

// Makes and styles the button but connects no click. The object name is the handle by which other
// code can find it, so names have to stay unique within the window.
QPushButton* bottomButton(const QString& title, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    setupForBottomBar(button);
    return button;
}

QWidget* makePresets(QuillarController& c) {
    // The order matters: makePresetsBrowser needs the browser object, and outlineView is read only
    // after that call. The controller keeps shared ownership of the browser, which the menus and
    // the window's connections use later. The view returned has no parent until buildMainUI gives
    // it one.
    c.presetsBrowser = std::make_shared<PresetsBrowser>(platform::UserDefaults::standardUserDefaults());
    QWidget* view = makePresetsBrowser(*c.presetsBrowser);
    c.compressionPresets = c.presetsBrowser->outlineView;
    return view;
}

// Builds a row of two segments above a stack of two pages. Both come from the same titles array in
// the same order, so segment id and page index agree: 0 is Encoding, 1 is Filters. A new page
// needs its title at the matching place and a higher loop bound.
QWidget* makeEncodingsFilters(QuillarController& c, platform::ui::LoadedWindow& loaded) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("encodingsFilters"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(4);
    auto* segments = new QHBoxLayout;
    segments->addStretch(1);
    c.segmentedControl = new QButtonGroup(view);
    c.segmentedControl->setObjectName(QStringLiteral("segmentedControl"));
    c.segmentedControl->setExclusive(true);
    const QString titles[] = {QStringLiteral("Encoding"), QStringLiteral("Filters")};
    for (int i = 0; i < 2; ++i) {
        auto* button = new QToolButton(view);
        button->setText(titles[i]);
        button->setCheckable(true);
        button->setObjectName(i == 0 ? QStringLiteral("presetsSegment") : QStringLiteral("filtersSegment"));
        button->setMinimumWidth(90);
        // The id is given explicitly because addButton would otherwise hand out negative ids,
        // which match no page index.
        c.segmentedControl->addButton(button, i);
        segments->addWidget(button);
    }
    // An exclusive group starts with nothing checked, so the first segment is checked by hand to
    // match the stack, which shows the first page added to it.
    c.segmentedControl->button(0)->setChecked(true);
    segments->addStretch(1);
    layout->addLayout(segments);
    c.editorTabs = new QStackedWidget(view);
    for (const auto& title : titles) {
        auto* page = new GreyBackground(c.editorTabs);
        page->setObjectName(title + QStringLiteral("Page"));
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addWidget(titledStrip(title, page));
        // A page enters the count only at addWidget, the last step of the loop; having the stack
        // as its parent is not enough. The count is therefore 0 on the first pass, which gets the
        // preset editor, and 1 on the second, which gets the effects editor.
        if (c.editorTabs->count() == 0) {
            c.presetEditor = makePresetEditor(loaded, page);
        } else {
            pageLayout->addWidget(makeEffectsEditor(page), 1);
            // Looks the controller up inside the page, so it has to follow the line that puts the
            // effects editor there.
            c.effectsController = effectsControllerIn(page);
        }
        c.editorTabs->addWidget(page);
    }
    layout->addWidget(c.editorTabs, 1);
    return view;
}

QWidget* makeEditor(QuillarController& c, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("mainEncodingsAndFilters"));
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    c.presetsPlaceholder = placeholder("presetsPlaceholder", view);
    // The presets column stays between 180 and 260 pixels and the editor takes the rest. In a view
    // 1000 pixels wide, with 1 pixel of spacing, the editor gets at least 739.
    c.presetsPlaceholder->setMinimumWidth(180);
    c.presetsPlaceholder->setMaximumWidth(260);
    c.encodingFiltersPlaceholder = placeholder("encodingFiltersPlaceholder", view);
    c.setsPlaceholder = placeholder("setsPlaceholder", view);
    // This placeholder is in no layout; if it were visible, it would lie over the top left corner
    // of the view.
    c.setsPlaceholder->hide();
    layout->addWidget(c.presetsPlaceholder, 0);
    layout->addWidget(c.encodingFiltersPlaceholder, 1);
    return view;
}

QWidget* makePreview(QuillarController& c, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("mainVideoPreview"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The movie area takes the spare height and the controls keep their own. The area is not
    // stored in the controller; the window's connections find it again through cropOverlayHost.
    layout->addWidget(makeMoviePreview(view), 1);
    c.previewControls = makePreviewControls(view);
    layout->addWidget(c.previewControls);
    return view;
}

QWidget* makeRecordings(QuillarController& c, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("mainRecordingsAndButtons"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    c.recordedFiles = makeTable({QStringLiteral("Recording"), QStringLiteral("Duration"), QStringLiteral("Size"),
                                 QStringLiteral("Preset"), QStringLiteral("Progress")},
                                view);
    c.recordedFiles->setObjectName(QStringLiteral("recordedFiles"));
    // Only a starting width: the header's sections can still be resized by the user.
    c.recordedFiles->horizontalHeader()->resizeSection(0, 320);
    layout->addWidget(c.recordedFiles, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 18, 4);
    buttons->addWidget(bottomButton(QStringLiteral("Add Recordings\u2026"), QStringLiteral("addRecordings"), view));
    buttons->addWidget(bottomButton(QStringLiteral("Remove"), QStringLiteral("removeRecordings"), view));
    buttons->addWidget(bottomButton(QStringLiteral("Log"), QStringLiteral("showLog"), view));
    // The stretch pushes Stop and Compress to the right edge, away from the buttons that edit the
    // list.
    buttons->addStretch(1);
    auto* stop = bottomButton(QStringLiteral("Stop"), QStringLiteral("stopJobs"), view);
    // Stop and Compress both start disabled, as no recording is listed yet and no job runs. They
    // are not kept in the controller, so code that enables them has to find them by object name.
    stop->setEnabled(false);
    buttons->addWidget(stop);
    auto* compress = bottomButton(QStringLiteral("Compress"), QStringLiteral("compress"), view);
    compress->setEnabled(false);
    buttons->addWidget(compress);
    layout->addLayout(buttons);
    return view;
}

QMenuBar* makeMenus(QuillarController& c, QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    bar->setObjectName(QStringLiteral("dravelMenus"));
    auto* application = bar->addMenu(QStringLiteral("&Pellux"));
    application->setObjectName(QStringLiteral("applicationMenu"));
    auto* preferences = application->addAction(QStringLiteral("Preferences\u2026"));
    preferences->setObjectName(QStringLiteral("showPreferences"));
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The menu bar is the connection's context, so the connection ends with the bar. The lambda
    // holds the controller by reference, so the controller has to live as long as the bar can send
    // actions.
    QObject::connect(preferences, &QAction::triggered, bar, [&c] { c.showPreferences(); });
    application->addSeparator();
    auto* quit = application->addAction(QStringLiteral("Quit Pellux"));
    quit->setObjectName(QStringLiteral("terminate"));
    quit->setShortcut(QKeySequence::Quit);
    auto* view = bar->addMenu(QStringLiteral("&View"));
    auto* presetsItem = view->addAction(QStringLiteral("Presets"));
    presetsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    QObject::connect(presetsItem, &QAction::triggered, bar, [&c] { c.selectPresets(); });
    auto* filtersItem = view->addAction(QStringLiteral("Filters"));
    filtersItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
    QObject::connect(filtersItem, &QAction::triggered, bar, [&c] { c.selectFilters(); });
    // Depends on makePresets having run: with no browser the preset items would be left out
    // without any message.
    if (c.presetsBrowser) addPresetEditItems(bar, *c.presetsBrowser);
    addShellMenus(bar);
    return bar;
}

void buildMainUI(platform::ui::LoadedWindow& loaded) {
    auto controller = loaded.addObject(std::make_shared<QuillarController>());
    auto& c = *controller;
    auto* box = loaded.addTopLevel(std::make_unique<QWidget>());
    box->setObjectName(QStringLiteral("quillorBox"));
    c.quillorBox = box;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    // Made ahead of the other content views because makeMenus needs the browser it creates.
    c.presets = makePresets(c);
    c.dravelMenus = makeMenus(c, box);
    boxLayout->addWidget(c.dravelMenus);

    c.topBottomSplitView = new SaneSplitView(Qt::Vertical, box);
    // The horizontal split sits inside the vertical one, giving two regions side by side above a
    // third that spans the full width.
    c.leftRightSplitView = new SaneSplitView(Qt::Horizontal, c.topBottomSplitView);
    c.topLeftPlaceholder = placeholder("topLeftPlaceholder", c.leftRightSplitView);
    c.topRightPlaceholder = placeholder("topRightPlaceholder", c.leftRightSplitView);
    c.leftRightSplitView->addWidget(c.topLeftPlaceholder);
    c.leftRightSplitView->addWidget(c.topRightPlaceholder);
    // Indexes follow the order of the addWidget calls. Extra width is shared 3 to 2, so of 100
    // more pixels about 60 go to the left side. The vertical split below does the same with
    // height.
    c.leftRightSplitView->setStretchFactor(0, 3);
    c.leftRightSplitView->setStretchFactor(1, 2);
    c.bottomPlaceholder = placeholder("bottomPlaceholder", c.topBottomSplitView);
    c.topBottomSplitView->addWidget(c.leftRightSplitView);
    c.topBottomSplitView->addWidget(c.bottomPlaceholder);
    c.topBottomSplitView->setStretchFactor(0, 3);
    c.topBottomSplitView->setStretchFactor(1, 2);
    boxLayout->addWidget(c.topBottomSplitView, 1);

    // The content views, not yet in their placeholders; each is parented by `associate`.
    c.mainEncodingsAndFilters = makeEditor(c, box);
    c.mainVideoPreview = makePreview(c, box);
    c.mainRecordingsAndButtons = makeRecordings(c, box);
    // The presets view and the encodings view are made without a parent, so the box becomes their
    // owner here and deletes them with itself.
    c.presets->setParent(box);
    c.encodingsFilters = makeEncodingsFilters(c, loaded);
    c.encodingsFilters->setParent(box);
    c.sets = new QWidget(box);
    // Like the sets placeholder, this view is in no layout and would otherwise cover a corner of
    // the box.
    c.sets->hide();
    // Outlets are set only once the widgets exist, since the controller's fields hold no usable
    // pointers before that.
    loaded.setOutlet("quillorBox", box);
    loaded.setOutlet("recordedFiles", c.recordedFiles);
    loaded.setOutlet("compressionPresets", c.compressionPresets);
    loaded.setOutlet("dravelMenus", c.dravelMenus);
    // Queued after the fields and outlets are filled, so that waking finds a complete controller.
    loaded.addToWakeOrder(controller.get());
    // The file's owner receives the controller, as a nib's owner outlet would.
    if (loaded.owner().isObject()) {
        // An owner of another type fails the cast and is left alone; the interface is still built.
        if (auto owner = std::dynamic_pointer_cast<MainUIOwner>(loaded.owner().objectValue())) {
            owner->quillarController = controller;
        }
    }
}

}  // namespace

void registerMainUIBuilder() {
    // A static local is initialised once, even when several threads arrive together, so repeated
    // calls register the builder a single time.
    static const bool registered = [] {
        platform::ui::registerWindowBuilder("MainUI", buildMainUI);
        return true;
    }();
    (void)registered;
}
