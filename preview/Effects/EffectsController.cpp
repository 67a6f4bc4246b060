/*
 * Ties the effects of the shown preset to a two-column table, to reordering by drag and to a pane
 * of editors. Observers on the preset and its effects lead to rearrangeObjects, which sorts the
 * effects and hands them to the table model; a change of selection leads to selectionChanged,
 * which puts the topmost selected effect into the editors. Adding and dropping act on the presets
 * in presets_, while the list and the selection follow the shown one. The rearranging_ flag holds
 * the observers back while a drop rewrites the orders.
 */
#include "Effects/EffectsController.h"

#include <QAbstractTableModel>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "CompressionPreset.h"
#include "DravelServer/Effects/CIFilterFactory.h"
#include "Effects/EffectPropertiesController.h"
#include "Effects/EffectsCatalogue.h"
#include "ModelSchema.h"
#include "SelectedEffect.h"
#include "Widgets/BottomBarButtons.h"
#include "Widgets/ButtonWithMenu.h"
#include "Widgets/GiganticGradientSplit.h"
#include "foundation/Exception.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "store/ManagedObjectContext.h"
#include "ui/ArrayController.h"
#include "ui/Pasteboard.h"

using platform::Value;

namespace {

constexpr const char* kEmptyText = "Click + to add a new effect or filter";
// effectsControllerIn finds the controller by this object name, so the constructor has to set it.
constexpr const char* kControllerName = "effectsController";
// A drag names a handful of rows; its archive is tiny.
const platform::ArchiveLimits kDragLimits{.maximumBytes = 64u << 10, .maximumDepth = 16, .maximumObjects = 4096};

// The drag data of one controller's table: the controller stands as the pasteboard's owner.
class EffectsDragData final : public QMimeData {
public:
    explicit EffectsDragData(const EffectsController* owner) : owner_(owner) {}
    const EffectsController* owner() const { return owner_; }

private:
    // draggedRows compares this address with its own controller to tell its table's drags from
    // those of another one.
    const EffectsController* owner_;
};

QString dragMimeType() {
    return platform::ui::mimeTypeForPasteboardType(kEffectsDragType);
}

}  // namespace

// The table's rows: the arranged effects of the shown preset; column 0 the on/off switch.
class EffectsTableModel final : public QAbstractTableModel {
public:
    explicit EffectsTableModel(EffectsController& controller, QObject* parent)
        : QAbstractTableModel(parent), controller_(controller) {}

    // The comparison is by pointer and position. An equal list only repaints the cells, for a
    // changed switch or label, and so keeps the selection; a different list resets the model,
    // which makes the view forget its selection, and rearrangeObjects then has to restore it.
    void setEffects(std::vector<EffectsController::EffectRef> effects) {
        if (effects == effects_) {
            if (!effects_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 1));
            return;
        }
        beginResetModel();
        effects_ = std::move(effects);
        endResetModel();
    }
    const std::vector<EffectsController::EffectRef>& effects() const { return effects_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(effects_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section == 0 ? QStringLiteral("On") : QStringLiteral("Effect");
    }

    // An effect with an empty name shows its identifier instead.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const auto& effect = effects_[static_cast<std::size_t>(index.row())];
        if (index.column() == 0 && role == Qt::CheckStateRole) return effect->enabled() ? Qt::Checked : Qt::Unchecked;
        if (index.column() == 1 && (role == Qt::DisplayRole || role == Qt::ToolTipRole)) {
            const std::string& name = effect->name();
            return QString::fromStdString(name.empty() ? effect->identifier() : name);
        }
        return {};
    }

    // Only column 0 can be edited, and only Qt::Checked (2) switches the effect on; a partial
    // check (1) counts as off, like 0.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
        effects_[static_cast<std::size_t>(index.row())]->setEnabled(value.toInt() == Qt::Checked);
        emit dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Rows take no drops on themselves: a drop lands between rows or below the last.
        if (!index.isValid()) return Qt::ItemIsDropEnabled;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
        if (index.column() == 0) flags |= Qt::ItemIsUserCheckable;
        return flags;
    }

    // After a move drag Qt asks the source model to remove the dragged rows. This model leaves
    // removeRows at the base version, which refuses, so the rows stay and the drop alone sets
    // their order.
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {dragMimeType()}; }

    // The indexes hold one entry per cell, so a selected row comes up twice; the set reduces this
    // to one entry per row, in ascending order.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        std::set<int> rows;
        for (const auto& index : indexes) rows.insert(index.row());
        return controller_.writeRows(std::vector<int>(rows.begin(), rows.end())).release();  // Qt's drag owns it
    }

    // Qt gives row -1 with no parent for the blank area under the rows, which is read as "after
    // the last row". A valid parent means a drop on a row itself, which validateDrop refuses.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                         const QModelIndex& parent) const override {
        return controller_.validateDrop(data, row < 0 && !parent.isValid() ? rowCount() : row, parent.isValid());
    }

    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) override {
        if (action != Qt::MoveAction || parent.isValid()) return false;
        return controller_.acceptDrop(data, row < 0 ? rowCount() : row);
    }

private:
    EffectsController& controller_;
    std::vector<EffectsController::EffectRef> effects_;
};

// The table of the list: a drop lands between rows (above the row under the pointer's upper
// half, below it for the lower half, after the last row below them all) and is decided by the
// controller alone, so nothing but its own rows ever moves.
class EffectsTableView final : public QTableView {
public:
    EffectsTableView(EffectsController& controller, QWidget* parent) : QTableView(parent), controller_(controller) {}

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { decide(event); }
    void dragMoveEvent(QDragMoveEvent* event) override {
        // The base class sets its own verdict on the event, so it runs first and decide has the
        // last word.
        QTableView::dragMoveEvent(event);  // auto-scroll and the drop indicator
        decide(event);
    }
    // The base handler is not called, so the view must leave its dragging state here and repaint
    // to remove the drop indicator.
    void dropEvent(QDropEvent* event) override {
        if (controller_.acceptDrop(event->mimeData(), rowAt(event->position().toPoint()))) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
        setState(NoState);
        viewport()->update();
    }

private:
    void decide(QDragMoveEvent* event) {
        if (controller_.validateDrop(event->mimeData(), rowAt(event->position().toPoint()), false)) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
    }
    // Returns the insertion position, from 0 to the row count. With 20-pixel rows and no
    // scrolling, row 2 covers y 40 to 59 with its centre at 49: y 45 gives 2 (above it), y 55
    // gives 3 (below it).
    int rowAt(const QPoint& point) const {
        const QModelIndex index = indexAt(point);
        if (!index.isValid()) return model()->rowCount();
        return point.y() < visualRect(index).center().y() ? index.row() : index.row() + 1;
    }

    EffectsController& controller_;
};

// The editors' controller is made before the view because selectionChanged uses it, and buildView
// must run before setScrollView because it creates the scroll area. No preset is set yet, so the
// last call shows the empty text.
EffectsController::EffectsController(QWidget* page) : QObject(page) {
    setObjectName(QString::fromLatin1(kControllerName));
    properties_ = std::make_unique<EffectPropertiesController>();
    buildView(page);
    properties_->setScrollView(scrollView_);
    pushSettingsFromPresetToEditor();
}

// The observers capture this controller, so they are removed before it goes; the observed presets
// and effects may live on.
EffectsController::~EffectsController() {
    stopObserving();
    if (table_) table_->disconnect();
}

void EffectsController::buildView(QWidget* page) {
    auto* splitter = new QSplitter(Qt::Horizontal, page);  // owned by the page
    splitter->setObjectName(QStringLiteral("effectsEditor"));
    view_ = splitter;
    splitter->setChildrenCollapsible(false);

    auto* listSide = new QWidget(splitter);
    auto* listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    table_ = new EffectsTableView(*this, listSide);
    table_->setObjectName(QStringLiteral("filterSelectionTable"));
    model_ = new EffectsTableModel(*this, table_);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setDragEnabled(true);
    table_->setAcceptDrops(true);
    table_->setDropIndicatorShown(true);
    table_->setDragDropMode(QAbstractItemView::DragDrop);
    table_->setDragDropOverwriteMode(false);
    table_->setDefaultDropAction(Qt::MoveAction);
    table_->setAlternatingRowColors(true);
    table_->setShowGrid(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table_->horizontalHeader()->resizeSection(0, 36);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->setMinimumWidth(180);
    listLayout->addWidget(table_, 1);

    filtersTableActionBackground_ = new GiganticGradientSplit(listSide);
    filtersTableActionBackground_->coloriseForTableView();
    filtersTableActionBackground_->setFixedHeight(26);
    auto* buttons = new QHBoxLayout(filtersTableActionBackground_);
    buttons->setContentsMargins(4, 2, 4, 2);
    buttons->setSpacing(4);
    auto* add = new ButtonWithMenu(filtersTableActionBackground_);
    add->setText(QStringLiteral("+"));
    add->setObjectName(QStringLiteral("addEffect"));
    add->setToolTip(QStringLiteral("Add an effect or filter"));
    setupForBottomBar(add);
    addButton_ = add;
    removeButton_ = new QPushButton(QStringLiteral("\u2212"), filtersTableActionBackground_);
    removeButton_->setObjectName(QStringLiteral("removeEffect"));
    removeButton_->setToolTip(QStringLiteral("Remove the selected effects"));
    setupForBottomBar(removeButton_);
    auto* copy = new ButtonWithMenu(filtersTableActionBackground_);
    copy->setText(QStringLiteral("Copy To"));
    copy->setObjectName(QStringLiteral("applyToPreset"));
    copy->setToolTip(QStringLiteral("Copy these effects to another preset"));
    setupForBottomBar(copy);
    copyMenu_ = new QMenu(copy);  // owned by the button
    copyMenu_->setFont(smallMenuFont());
    copy->setPopupMenu(copyMenu_);
    copy->hide();
    copyButton_ = copy;
    // The target list is rebuilt on each opening, as the presets may have changed since. The shown
    // preset is left out, being the source of the copy.
    QObject::connect(copyMenu_, &QMenu::aboutToShow, this, [this] {
        copyMenu_->clear();
        if (!presetsForCopying_) return;
        for (const auto& target : presetsForCopying_()) {
            if (!target || target == preset()) continue;
            QAction* item = copyMenu_->addAction(QString::fromStdString(target->name()));
            // The item outlives the closing of the menu, so it holds the preset weakly: it does
            // not keep it alive, and choosing it after the preset is gone does nothing.
            QObject::connect(item, &QAction::triggered, this, [this, weak = std::weak_ptr(target)] {
                if (const auto chosen = weak.lock()) applyToPreset(chosen);
            });
        }
        if (copyMenu_->isEmpty()) copyMenu_->addAction(QStringLiteral("No Other Presets"))->setEnabled(false);
    });
    buttons->addWidget(add);
    buttons->addWidget(removeButton_);
    buttons->addStretch(1);
    buttons->addWidget(copy);
    listLayout->addWidget(filtersTableActionBackground_);

    filtersMenu_ = new QMenu(add);  // owned by the button
    filtersMenu_->setObjectName(QStringLiteral("filtersMenu"));
    buildFiltersMenu(filtersMenu_, [this](const std::string& name) { insertFilterIntoPreset(name); });
    add->setPopupMenu(filtersMenu_);

    scrollView_ = new QScrollArea(splitter);
    scrollView_->setObjectName(QStringLiteral("effectsEditorScrollView"));
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setMinimumWidth(240);
    splitter->addWidget(listSide);
    splitter->addWidget(scrollView_);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);

    QObject::connect(removeButton_, &QPushButton::clicked, this, [this] { removeSelectedEffects(); });
    // Must follow setModel, which gives the table a new selection model; a connection made earlier
    // would listen to the old one.
    QObject::connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { selectionChanged(); });
    updateButtons();
}

// --- The presets and their effects ----------------------------------------------------------

void EffectsController::setSelectedPresets(std::vector<PresetRef> presets) {
    presets.erase(std::remove(presets.begin(), presets.end(), nullptr), presets.end());
    // Compared before presets_ is replaced. With the same shown preset only the set of targets
    // changes, so list, selection and editors are left as they are.
    const bool sameShown = preset() == (presets.empty() ? nullptr : presets.front());
    presets_ = std::move(presets);
    if (sameShown) return updateButtons();
    stopObserving();
    observePreset();
    // Emptying the model first keeps rearrangeObjects from carrying the selection of the previous
    // preset over to the new one.
    model_->setEffects({});
    rearrangeObjects();
    if (!arrangedEffects().empty()) setSelectedEffects({arrangedEffects().front()});
    // A preset without effects selects nothing, so this call is what clears the editors of the
    // previous effect.
    pushSettingsFromPresetToEditor();
    updateVideoPreview();
}

void EffectsController::stopObserving() {
    for (auto& [object, token] : observations_) object->removeObserver(token);
    observations_.clear();
}

// Watches the set of effects on the preset and, on each effect, the keys that bear on its row:
// "order" on its place, "enabled" on its switch, "identifier" on its label when the name is empty.
// Each token is kept with its object so that stopObserving can remove it there.
void EffectsController::observePreset() {
    const auto shown = preset();
    if (!shown) return;
    const auto rearrange = [this](const platform::KeyValueChange&) {
        // acceptDrop sets the flag while it rewrites many orders, so the list is sorted once at
        // the end and not after each change.
        if (!rearranging_) rearrangeObjects();
    };
    observations_.emplace_back(shown, shown->addObserver("effects", [this, rearrange](const auto& change) {
        // Effects came or went: watch the new set.
        stopObserving();
        observePreset();
        rearrange(change);
    }));
    for (const auto& effect : shown->effects()) {
        for (const char* key : {"order", "enabled", "identifier"})
            observations_.emplace_back(effect, effect->addObserver(key, rearrange));
    }
}

const std::vector<EffectsController::EffectRef>& EffectsController::arrangedEffects() const {
    return model_->effects();
}

// The selection is read first, because selectedEffects translates rows through the list the model
// still holds. It is restored by effect, not by row, so a selected effect stays selected wherever
// the sort puts it.
void EffectsController::rearrangeObjects() {
    const auto keep = rememberSelection();
    std::vector<EffectRef> effects;
    if (const auto shown = preset()) effects = shown->effects();
    // "order" ascending, then "name" ascending.
    std::stable_sort(effects.begin(), effects.end(), [](const EffectRef& a, const EffectRef& b) {
        // A missing order counts as 0, so orders 2, none, 1 come out as none, 1, 2. Full ties keep
        // the order in which the preset listed them.
        const int orderA = a->order().value_or(0), orderB = b->order().value_or(0);
        if (orderA != orderB) return orderA < orderB;
        return a->name() < b->name();
    });
    // Has to be worked out before the move below empties the local list.
    const bool changed = effects != model_->effects();
    model_->setEffects(std::move(effects));
    if (changed) reselectRows(keep);
    updateButtons();
}

std::vector<EffectsController::EffectRef> EffectsController::selectedEffects() const {
    std::vector<EffectRef> selected;
    if (!table_ || !table_->selectionModel()) return selected;
    // Qt does not promise any order for selectedRows, so the rows are sorted; callers rely on
    // front() being the topmost selected effect.
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.row() < b.row(); });
    for (const auto& index : rows) {
        if (index.row() < static_cast<int>(arrangedEffects().size()))
            selected.push_back(arrangedEffects()[static_cast<std::size_t>(index.row())]);
    }
    return selected;
}

// Clearing first matters for an empty list: reselectRows returns at once for it and would leave
// the old selection in place.
void EffectsController::setSelectedEffects(const std::vector<EffectRef>& effects) {
    table_->clearSelection();
    reselectRows(effects);
}

std::vector<EffectsController::EffectRef> EffectsController::rememberSelection() const {
    auto selected = selectedEffects();
    std::reverse(selected.begin(), selected.end());  // highest row first
    return selected;
}

// Effects that are no longer arranged are ignored. The ranges are collected and applied in one
// step, so the selection model does not report every row as a change of its own.
void EffectsController::reselectRows(const std::vector<EffectRef>& effects) {
    if (effects.empty()) return;
    QItemSelection selection;
    const auto& arranged = arrangedEffects();
    int last = -1;
    for (std::size_t row = 0; row < arranged.size(); ++row) {
        if (std::find(effects.begin(), effects.end(), arranged[row]) == effects.end()) continue;
        const QModelIndex index = model_->index(static_cast<int>(row), 0);
        selection.select(index, model_->index(static_cast<int>(row), 1));
        table_->scrollTo(index);
        // Set at the first match only, so it ends up as the lowest row number selected, or -1 if
        // none matched.
        if (last < 0) last = static_cast<int>(row);
    }
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current cell without touching the selection just made.
    if (last >= 0) table_->selectionModel()->setCurrentIndex(model_->index(last, 1), QItemSelectionModel::NoUpdate);
}

// Only the topmost selected effect matters to the editors. If row 1 is being edited and row 3
// joins the selection, the editors stay untouched; if row 0 joins, they switch to it.
void EffectsController::selectionChanged() {
    updateButtons();
    const auto selected = selectedEffects();
    // The same effect stays in its editors (a rearranged list keeps what is being edited).
    if (!selected.empty() && selected.front() == properties_->selectedEffect() && !properties_->properties().empty())
        return;
    pushSettingsFromPresetToEditor();
    updateVideoPreview();
}

// With several effects selected the topmost one is edited. Without a selection the editors are
// emptied and show the hint on how to add an effect.
void EffectsController::pushSettingsFromPresetToEditor() {
    const auto selected = selectedEffects();
    if (!selected.empty()) {
        logMessage(kLoggingDebug, "Showing UI for %@", selected.front()->identifier());
        properties_->editEffect(selected.front(), scrollView_);
        return;
    }
    updateVideoPreview();
    properties_->setSelectedEffect(nullptr);
    properties_->setEmptyText(QString::fromLatin1(kEmptyText));
}

// Announces the shown preset's filter stack, or a null preset when none is shown.
void EffectsController::updateVideoPreview() {
    const auto shown = preset();
    CIFilterFactory::advertiseNewFilterStackFor(shown.get());
}

// Adding needs a preset to receive the effect and a menu with at least one filter. The copy button
// appears only once setPresetsForCopying has supplied a source of targets. Called during buildView
// too, hence the null tests.
void EffectsController::updateButtons() {
    if (addButton_) addButton_->setEnabled(!presets_.empty() && filtersMenu_ && !filtersMenu_->isEmpty());
    if (removeButton_) removeButton_->setEnabled(!selectedEffects().empty());
    if (copyButton_) {
        copyButton_->setVisible(static_cast<bool>(presetsForCopying_));
        copyButton_->setEnabled(!arrangedEffects().empty());
    }
}

void EffectsController::setPresetsForCopying(std::function<std::vector<PresetRef>()> presets) {
    presetsForCopying_ = std::move(presets);
    updateButtons();
}

// --- Adding, removing, copying ----------------------------------------------------------------

void EffectsController::insertFilterIntoPreset(const std::string& filterName) {
    if (presets_.empty()) return;
    EffectRef shownEffect;
    for (const auto& target : presets_) {
        auto* context = target->managedObjectContext();
        if (!context) continue;
        auto effect = context->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
        effect->setIdentifier(filterName);
        effect->setEnabled(true);
        effect->setPreset(target);
        if (target == preset()) shownEffect = effect;
    }
    // The new effect must be in the model before it can be selected on the next line.
    rearrangeObjects();
    if (shownEffect) setSelectedEffects({shownEffect});
    updateVideoPreview();
}

void EffectsController::removeSelectedEffects() {
    const auto selected = selectedEffects();
    if (selected.empty()) return;
    // Walks a list of its own, so the table may change while the objects are deleted. Effects
    // without a context are left alone.
    for (const auto& effect : selected) {
        if (auto* context = effect->managedObjectContext()) context->deleteObject(effect);
    }
    rearrangeObjects();
    // A model reset clears the selection without a selectionChanged signal, so the editors are
    // refreshed explicitly.
    pushSettingsFromPresetToEditor();
    updateVideoPreview();
}

void EffectsController::applyToPreset(const PresetRef& target) {
    const auto source = preset();
    // Copying a preset onto itself would double its effects.
    if (!target || !source || target == source) return;
    auto* context = target->managedObjectContext();
    if (!context) return;
    for (const auto& effect : source->effects()) {
        // The copies are new objects in the target's context and join the effects it already has;
        // nothing there is replaced.
        auto copy = context->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
        copy->setValuesUsingDictionaryRepresentationWithoutPreset(effect->dictionaryRepresentation());
        target->addEffectsObject(copy);
    }
    CIFilterFactory::advertiseNewFilterStackFor(source.get());
}

// --- Dragging rows ----------------------------------------------------------------------------

std::unique_ptr<QMimeData> EffectsController::writeRows(const std::vector<int>& rows) const {
    Value::Array indexes;
    for (const int row : rows) indexes.emplace_back(row);
    auto data = std::make_unique<EffectsDragData>(this);
    const auto archive = platform::KeyedArchiver::archivedDataWithRootObject(Value(indexes));
    data->setData(dragMimeType(),
                  QByteArray(reinterpret_cast<const char*>(archive.data()), static_cast<qsizetype>(archive.size())));
    return data;
}

// Returns the dragged rows in ascending order without duplicates, or no value if anything about
// the data does not fit. Data from another program or another controller's table fails the first
// test, before its bytes are read.
std::optional<std::vector<int>> EffectsController::draggedRows(const QMimeData* data) const {
    const auto* ours = dynamic_cast<const EffectsDragData*>(data);
    if (!ours || ours->owner() != this || !data->hasFormat(dragMimeType())) return std::nullopt;
    const QByteArray bytes = data->data(dragMimeType());
    Value root;
    try {
        root = platform::KeyedUnarchiver::unarchiveRootObject(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
            {}, kDragLimits);
    } catch (const platform::Exception& e) {
        logMessage(kLoggingDebug, "Refused a drop: %@", e.reason());
        return std::nullopt;
    }
    if (!root.isArray() || root.arrayValue().empty()) return std::nullopt;
    const auto count = static_cast<std::int64_t>(arrangedEffects().size());
    std::set<int> rows;
    for (const auto& index : root.arrayValue()) {
        // One bad entry refuses the whole drop: with 3 rows only 0, 1 and 2 pass. The range is
        // tested on the wide integer, before intValue makes it an int.
        if (!index.isInteger() || index.integerValue() < 0 || index.integerValue() >= count) {
            logMessage(kLoggingDebug, "Refused a drop naming row %@ of %ld", index.description(),
                       static_cast<long>(count));
            return std::nullopt;
        }
        rows.insert(index.intValue());
    }
    return std::vector<int>(rows.begin(), rows.end());
}

// A row equal to the number of effects is valid and means "below the last one", so 4 effects allow
// rows 0 to 4.
bool EffectsController::validateDrop(const QMimeData* data, int row, bool onRow) const {
    if (onRow || row < 0 || row > static_cast<int>(arrangedEffects().size())) return false;
    return draggedRows(data).has_value();
}

bool EffectsController::acceptDrop(const QMimeData* data, int row) {
    if (!validateDrop(data, row, false)) return false;
    const auto rows = *draggedRows(data);
    const auto arranged = arrangedEffects();  // a copy: the list rearranges as orders change
    std::vector<EffectRef> moved;
    // Collected from the lowest row on screen upwards: dragging rows 1 and 3 gives the effect of
    // row 3, then that of row 1.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) moved.push_back(arranged[static_cast<std::size_t>(*it)]);
    const auto describe = [](const std::vector<EffectRef>& effects) {
        std::string text;
        for (const auto& effect : effects) text += (text.empty() ? "" : ", ") + effect->description();
        return text;
    };
    const auto keep = rememberSelection();
    rearranging_ = true;
    try {
        for (const auto& target : presets_) {
            // With 4 effects, row 2 puts the moved ones above the effect now in row 2, while row 4
            // has nothing beneath it and goes below the last.
            if (row < static_cast<int>(arranged.size())) {
                const auto& above = arranged[static_cast<std::size_t>(row)];
                logMessage(kLoggingDebug, "Put %@ above %@", describe(moved), above->description());
                target->promoteEffectsAbove(moved, *above);
            } else {
                // The list cannot be empty here: draggedRows accepted at least one row number, and
                // each must be less than the count.
                const auto& last = arranged.back();
                logMessage(kLoggingDebug, "Putting %@ at the bottom of the list, below %@", describe(moved),
                           last->description());
                target->demoteEffectsBelow(moved, *last);
            }
        }
    } catch (...) {
        // Left set, the flag would make the observers ignore every later change, so it is cleared
        // before the exception travels on.
        rearranging_ = false;
        throw;
    }
    rearranging_ = false;
    // Makes up for the sorting that the observers skipped during the loop.
    rearrangeObjects();
    setSelectedEffects(keep);
    updateVideoPreview();
    return true;
}

// Searches all descendants of the page and returns null if none has the name or the one found is
// of another type.
EffectsController* effectsControllerIn(QWidget* page) {
    if (!page) return nullptr;
    return dynamic_cast<EffectsController*>(page->findChild<QObject*>(QString::fromLatin1(kControllerName)));
}

// Returns the splitter, which belongs to the page like the controller, so the caller must not
// delete either while the page lives.
QWidget* makeEffectsEditor(QWidget* page) {
    return (new EffectsController(page))->view();  // the controller is a child of the page
}
