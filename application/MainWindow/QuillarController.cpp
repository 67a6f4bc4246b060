/*
 * Puts the content views into their placeholders, brings the split positions back from the user
 * defaults and shows the box. The outlets have to be filled before awakeFromNib, which wires the
 * segment buttons, and before setupUsingFrame, which does the layout. Clicks then run through
 * segmentClicked to the editor's pages and to the action set from outside. saveSplitPositions
 * writes under the same two keys that pullYourselfTogether reads, so a changed key has to change
 * in both.
 */
#include "MainWindow/QuillarController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "Delegate/RegisteredDefaults.h"
#include "Preferences/GenericPreferencesController.h"
#include "Preferences/ModulePaths.h"
#include "Presets/PresetsBrowser.h"
#include "Widgets/SaneSplitView.h"
#include "foundation/Bundle.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

QuillarController::QuillarController() = default;
QuillarController::~QuillarController() = default;

void QuillarController::awakeFromNib() {
    // With the pointer empty, the next showPreferences builds a new preferences controller.
    prefsController_.reset();
    registerSecondDefaultsGroup(platform::UserDefaults::standardUserDefaults());
    if (segmentedControl) {
        // The box is the connection's context object, so clicks stop arriving once the box is
        // destroyed.
        QObject::connect(segmentedControl.data(), &QButtonGroup::idClicked, quillorBox.data(),
                         [this](int index) { segmentClicked(index); });
    }
}

void QuillarController::setupUsingFrame(const QRect& frame, QWidget* contentView) {
    quillorBox->setGeometry(frame);
    pullYourselfTogether();
    quillorBox->setParent(contentView);
    // A widget holds one layout, so one that is already there is reused; a second would not be
    // installed.
    if (contentView->layout() == nullptr) {
        auto* layout = new QVBoxLayout(contentView);  // owned by the content view
        layout->setContentsMargins(0, 0, 0, 0);
    }
    contentView->layout()->addWidget(quillorBox);
    setupDefaults();
    show();
}

// Does nothing when either outlet is empty, so an interface without one of the views still loads
// the others. Adding to the layout makes the placeholder the parent, and with that the owner, of
// the content.
void QuillarController::associate(QWidget* content, QWidget* placeholder) {
    if (!content || !placeholder) return;
    content->resize(placeholder->size());
    if (placeholder->layout() == nullptr) {
        auto* layout = new QVBoxLayout(placeholder);  // owned by the placeholder
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    placeholder->layout()->addWidget(content);
}

void QuillarController::pullYourselfTogether() {
    associate(presets, presetsPlaceholder);
    associate(encodingsFilters, encodingFiltersPlaceholder);
    associate(mainRecordingsAndButtons, bottomPlaceholder);
    associate(mainVideoPreview, topRightPlaceholder);
    associate(mainEncodingsAndFilters, topLeftPlaceholder);
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    if (topBottomSplitView) {
        topBottomSplitView->setObjectName(QStringLiteral("QuillarMainSplit"));
        topBottomSplitView->setMinGap(380);
        topBottomSplitView->setMaxGap(170);
        topBottomSplitView->setOverriddenDividerThickness(6.0);
        restoreDefault(*topBottomSplitView, "QuillarMainSplit", defaults);
    }
    if (leftRightSplitView) {
        leftRightSplitView->setObjectName(QStringLiteral("SettingsAndVideoSplit"));
        restoreDefault(*leftRightSplitView, "SettingsAndVideoSplit", defaults);
    }
}

void QuillarController::setupDefaults() {
    registerFirstDefaultsGroup(platform::UserDefaults::standardUserDefaults());
}

void QuillarController::show() {
    quillorBox->show();
    if (recordedFiles) recordedFiles->setFocus(Qt::OtherFocusReason);
    if (dravelMenus) dravelMenus->show();
}

void QuillarController::hide() {
    quillorBox->hide();
}

// Gives -1 without a button group and also when no button is checked.
int QuillarController::selectedSegment() const {
    return segmentedControl ? segmentedControl->checkedId() : -1;
}

void QuillarController::segmentClicked(int index) {
    // The button's id serves as the page index, so ids and page order have to agree. The page
    // turns first, so the action already finds the new one.
    if (editorTabs) editorTabs->setCurrentIndex(index);
    if (segmentAction_) segmentAction_(index);
}

void QuillarController::selectPresets() {
    // click() makes the group emit idClicked, so the page and the action follow as for a user's
    // click; setChecked() would move the selection alone.
    if (auto* button = segmentedControl ? segmentedControl->button(0) : nullptr) button->click();
}

void QuillarController::selectFilters() {
    if (auto* button = segmentedControl ? segmentedControl->button(1) : nullptr) button->click();
}

std::string QuillarController::panesSearchPath() {
    return pellux::modules::preferencePanesFolder();
}

void QuillarController::showPreferences() {
    // Built on the first call and kept, so later calls show the same window.
    if (!prefsController_) {
        prefsController_ = std::make_unique<GenericPreferencesController>(panesSearchPath(), std::string(), this);
        prefsController_->setAlwaysShowsToolbar(true);
        prefsController_->setPanesOrderAutomatically();
    }
    prefsController_->showWindow();
}

void QuillarController::saveSplitPositions() {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    if (topBottomSplitView) saveDefault(*topBottomSplitView, "QuillarMainSplit", defaults);
    if (leftRightSplitView) saveDefault(*leftRightSplitView, "SettingsAndVideoSplit", defaults);
}
