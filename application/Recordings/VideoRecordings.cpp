/*
 * Runs the recordings table: files come in from the open panel, drops, another process's notices
 * and saved clips, and pass through addFiles into the store, after which the model refreshes its
 * rows. A change of selection flows through tableViewSelectionDidChange, which updates the menu
 * items and tells the selection observers about the topmost selected recording. lastSelectedMovie_
 * suppresses repeated notices for the same file, so code that changes a movie's content clears it
 * first. Trimming, undoing and saving act on the selection and then update the window's edited
 * mark. Work that is delayed or arrives from outside checks alive_ before touching the object.
 */
#include "Recordings/VideoRecordings.h"

#include <QAction>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressDialog>
#include <QTableView>
#include <filesystem>

#include "CompressionJob.h"
#include "Widgets/NSTableProgressCell.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"
#include "store/FetchRequest.h"
#include "ui/Prompts.h"
#include "ui/QtValues.h"

using platform::ui::toQString;
namespace ui = platform::ui;

namespace {

std::string localized(std::string_view key, std::string_view defaultText) {
    return platform::Bundle::mainBundle().localizedString(key, defaultText);
}

// The menu of `bar` with the object name, made with `title` when missing.
QMenu* menuNamed(QMenuBar* bar, const QString& name, const QString& title) {
    if (auto* menu = bar->findChild<QMenu*>(name)) return menu;
    auto* menu = bar->addMenu(title);
    menu->setObjectName(name);
    return menu;
}

}  // namespace

VideoRecordings::VideoRecordings(QTableView* table, QWidget* window)
    : table_(table), window_(window), model_(new RecordingsTableModel(this)) {
    // The selection is kept as recordings rather than row numbers, since a reset can shift the
    // rows. With rows A, B, C and C selected, removing A moves C from row 2 to row 1, and it is
    // found again there.
    model_->aboutToReset = [this] { selectionBeforeReset_ = selectedRecordings(); };
    model_->didReset = [this] {
        setSelectedRecordings(selectionBeforeReset_);
        selectionBeforeReset_.clear();
        // Called directly because Qt clears the selection on a model reset without emitting
        // selectionChanged. If none of the selected recordings survived, there would be no signal
        // and the menu items would stay as they were.
        tableViewSelectionDidChange();
    };
    if (table_) {
        QAbstractItemModel* old = table_->model();
        table_->setModel(model_);
        // setModel does not delete the previous model. It is deleted here only when the table owns
        // it; a model with another parent is left to that parent.
        if (old && old->parent() == table_) old->deleteLater();
        table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table_->setWordWrap(false);
        table_->setTextElideMode(Qt::ElideRight);
        table_->setItemDelegateForColumn(RecordingsTableModel::Progress, new NSTableProgressCell(table_));
        QHeaderView* header = table_->horizontalHeader();
        header->setStretchLastSection(true);
        header->resizeSection(RecordingsTableModel::Status, 26);
        header->resizeSection(RecordingsTableModel::Recording, 220);
        header->resizeSection(RecordingsTableModel::Duration, 72);
        header->resizeSection(RecordingsTableModel::Dimensions, 80);
        header->resizeSection(RecordingsTableModel::FileSize, 70);
        header->resizeSection(RecordingsTableModel::Codec, 150);
        header->resizeSection(RecordingsTableModel::Progress, 130);
        table_->setAcceptDrops(true);
        table_->viewport()->setAcceptDrops(true);
        table_->setDropIndicatorShown(false);
        // A scroll area receives its drag and drop events on the viewport, so the filter has to
        // sit there and not on the table.
        table_->viewport()->installEventFilter(this);
        // Must follow setModel, which gives the table a new selection model; a connection made
        // earlier would be to the old one.
        connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { tableViewSelectionDidChange(); });
    }
    // The weak pointer lets the callback notice that this object has gone, in addition to the
    // removal in the destructor.
    lumettaToken_ = platform::DistributedNotificationCenter::defaultCenter().addObserverWithObject(
        kNewFileFromLumetta, [alive = std::weak_ptr<int>(alive_), this](const std::string&, const std::string& object,
                                                                        const platform::Value::Dictionary&) {
            if (alive.lock()) newFileFromLumetta(object);
        });
}

VideoRecordings::~VideoRecordings() {
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(lumettaToken_);
    // Expires the weak pointers held by callbacks, including a delayed selection from
    // addAndSelectFiles that is still waiting in the run loop and has no token to cancel it by.
    alive_.reset();
    if (table_) table_->viewport()->removeEventFilter(this);
}

void VideoRecordings::setContext(std::shared_ptr<platform::store::ManagedObjectContext> context) {
    model_->setContext(std::move(context));
    // Needed even though a reset also validates: when the new store has no recordings and the
    // table was already empty, no reset takes place, yet "Add Recordings" must change with the
    // context.
    validateMenuItems();
}

// --- Adding ------------------------------------------------------------------------------------

VideoRecordings::Recordings VideoRecordings::addFiles(const std::vector<std::string>& paths, bool returnOnlyNew) {
    Recordings result;
    const auto& context = model_->context();
    if (!context) {
        log("No store yet - %ld files not added", static_cast<long>(paths.size()));
        return result;
    }
    for (const auto& path : paths) {
        // Files that are not movies are skipped without a message, so the result can be shorter
        // than the list of paths.
        if (!VideoRecording::isMovie(path)) continue;
        if (auto recording = VideoRecording::recordingFrom(path, *context)) {
            result.push_back(std::move(recording));
        } else if (!returnOnlyNew) {
            // recordingFrom gave nothing, so the path may already be in the store. The lookup by
            // filename returns the existing recording, letting the caller select it like a new
            // one. A failed fetch is logged and the remaining paths still get their turn.
            try {
                const auto found = context->executeFetchRequest(platform::store::FetchRequest(
                    kVideoRecordingEntity, platform::store::Predicate::equals("filename", path)));
                if (!found.empty())
                    if (auto known = std::dynamic_pointer_cast<VideoRecording>(found.front())) result.push_back(known);
            } catch (const platform::Exception& e) {
                log("Error executing request, %@", e.reason());
            }
        }
    }
    // Refreshes at once instead of waiting for the store's notice, so that the rows exist when the
    // caller goes on to select them.
    model_->refresh();
    return result;
}

void VideoRecordings::addAndSelectFiles(const std::vector<std::string>& paths) {
    const Recordings added = addFiles(paths);
    if (added.empty() || !platform::UserDefaults::standardUserDefaults().boolForKey("selectAfterSave")) return;
    // The lambda holds its own copy of the recordings, which keeps them alive during the delay.
    // One that has left the list by then has no row and is passed over by setSelectedRecordings.
    platform::RunLoop::main().performAfter(kSelectAfterAddSeconds, [alive = std::weak_ptr<int>(alive_), this, added] {
        if (alive.lock()) setSelectedRecordings(added);
    });
}

void VideoRecordings::addRecording() {
    ui::OpenPanelRequest request;
    request.title = "Choose movie to add";
    request.allowsMultipleSelection = true;
    request.canChooseDirectories = false;
    const auto chosen = ui::prompts().runOpenPanel(request, window_);
    if (chosen) addAndSelectFiles(*chosen);
}

std::vector<std::string> VideoRecordings::localPathsOf(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        // Only local files: a remote or other scheme never reaches the media layer.
        if (!url.isLocalFile() || !url.host().isEmpty()) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) paths.push_back(path.toStdString());
    }
    return paths;
}

// True when addFiles returned at least one recording; eventFilter accepts or ignores the drop by
// this answer.
bool VideoRecordings::performDrop(const QList<QUrl>& urls) {
    return !addFiles(localPathsOf(urls)).empty();
}

void VideoRecordings::newFileFromLumetta(const std::string& path) {
    log("New video from Lumetta, %@", path);
    // Another process's notice: only an absolute path names a file unambiguously.
    if (path.empty() || path.front() != '/') return;
    // The file joins the list without changing the selection, unlike one added through the open
    // panel.
    addFiles({path});
}

bool VideoRecordings::eventFilter(QObject* watched, QEvent* event) {
    if (!table_ || watched != table_->viewport()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const bool files = drag->mimeData()->hasUrls() && !localPathsOf(drag->mimeData()->urls()).empty();
            // Without a store nothing could be added, so the drag is refused early. Whether the
            // files are movies is not tested until the drop, which is ignored if none could be
            // added.
            if (files && model_->context()) {
                // Copy is forced because the list just refers to the files: after a move, the
                // source of the drag might remove them.
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            // True stops the event here; otherwise the table's own drag handling would run and
            // could change the answer.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const bool added = drop->mimeData()->hasUrls() && performDrop(drop->mimeData()->urls());
            drop->setDropAction(Qt::CopyAction);
            if (added) {
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

// --- The list ----------------------------------------------------------------------------------

VideoRecordings::Recordings VideoRecordings::selectedRecordings() const {
    Recordings selected;
    if (!table_ || !table_->selectionModel()) return selected;
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    // selectedRows promises no order. After sorting, clicking row 5 and then row 2 gives 2, 5, so
    // the first selected recording is the topmost one and not the one clicked first.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        if (auto recording = model_->recordingAt(index.row()); recording && !recording->isDeleted())
            selected.push_back(std::move(recording));
    return selected;
}

std::shared_ptr<VideoRecording> VideoRecordings::firstSelectedRecording() const {
    const Recordings selected = selectedRecordings();
    return selected.empty() ? nullptr : selected.front();
}

void VideoRecordings::setSelectedRecordings(const Recordings& recordings) {
    if (!table_ || !table_->selectionModel()) return;
    QItemSelection selection;
    for (const auto& recording : recordings) {
        // A null recording, or one no longer in the rows, is skipped. The others are selected
        // across all columns, because selectedRows counts a row only when each of its columns is
        // selected.
        const int row = recording ? model_->rowOf(*recording) : -1;
        if (row >= 0)
            selection.select(model_->index(row, 0), model_->index(row, RecordingsTableModel::ColumnCount - 1));
    }
    // One call for the whole selection keeps the observers from seeing intermediate states. An
    // empty selection clears the table.
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

int VideoRecordings::addSelectionObserver(SelectionObserver observer) {
    // Tokens count upwards and are not reused, so a stale token cannot remove a later observer.
    const int token = nextObserverToken_++;
    selectionObservers_.emplace_back(token, std::move(observer));
    return token;
}

void VideoRecordings::removeSelectionObserver(int token) {
    std::erase_if(selectionObservers_, [token](const auto& entry) { return entry.first == token; });
}

// Because the loop runs over a copy, an observer removed during a round is still called in that
// round, and one added during it waits for the next.
void VideoRecordings::notifySelection(const std::shared_ptr<VideoRecording>& recording) {
    const auto observers = selectionObservers_;  // an observer may remove itself
    for (const auto& [token, observer] : observers) observer(recording);
}

void VideoRecordings::tableViewSelectionDidChange() {
    validateMenuItems();
    const auto first = firstSelectedRecording();
    // An empty selection does not reach the observers from here: they stay on the last recording
    // until takeActionOnZeroRecordings sends them null.
    if (!first) return;
    if (first->filename() == lastSelectedMovie_) return;
    // A recording whose file is missing is announced as null and remembered as an empty name. The
    // next selection change therefore checks the disk again, and the recording is announced
    // properly if the file has come back.
    lastSelectedMovie_ = first->existsOnDisk() ? first->filename() : std::string();
    notifySelection(lastSelectedMovie_.empty() ? nullptr : first);
}

void VideoRecordings::takeActionOnZeroRecordings() {
    // Does nothing while a recording is selected, so it can be called after any removal.
    if (firstSelectedRecording()) return;
    lastSelectedMovie_.clear();
    notifySelection(nullptr);
}

void VideoRecordings::removeRecording() {
    const auto& context = model_->context();
    if (!context) return;
    for (const auto& recording : selectedRecordings()) {
        // A recording with a current job is kept, and the loop goes on with the rest of the
        // selection.
        if (recording->currentJob()) {
            log("%@ stays in the list while its job runs", recording->filename());
            continue;
        }
        context->deleteObject(recording);
    }
    // The refresh comes first: it drops the removed rows and restores what is left of the
    // selection, which the next call then examines.
    model_->refresh();
    takeActionOnZeroRecordings();
}

void VideoRecordings::removeDeletedRecordings() {
    const auto& context = model_->context();
    if (!context) return;
    const Recordings all = model_->recordings();  // a copy: the list changes underneath
    // Removes entries whose file is no longer on disk. An entry with a current job stays even when
    // its file is missing.
    for (const auto& recording : all)
        if (!recording->existsOnDisk() && !recording->currentJob()) context->deleteObject(recording);
    model_->refresh();
    takeActionOnZeroRecordings();
}

// Works on each selected recording, whereas trimming and undoing take just the topmost one.
void VideoRecordings::selectWholeRecordings() {
    for (const auto& recording : selectedRecordings()) recording->selectAll();
    validateMenuItems();
}

void VideoRecordings::clearRecordingSelections() {
    for (const auto& recording : selectedRecordings()) recording->clearSelection();
    validateMenuItems();
}

// Opens the folder that contains each selected recording; the file itself is not highlighted
// there.
void VideoRecordings::revealInFileManager() {
    for (const auto& recording : selectedRecordings())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(toQString(recording->filename())).absolutePath()));
}

void VideoRecordings::openWithDefaultApplication() {
    for (const auto& recording : selectedRecordings())
        QDesktopServices::openUrl(QUrl::fromLocalFile(toQString(recording->filename())));
}

// --- Trimming and saving -----------------------------------------------------------------------

void VideoRecordings::trimToSelection() {
    const auto recording = firstSelectedRecording();
    if (!recording || !videoSelectionNotEmpty()) return;
    try {
        recording->trimToSelection();
    } catch (const platform::Exception& e) {
        showErrorAlert("The recording could not be trimmed", e.reason());
        return;
    }
    recording->setModified();
    // The filename is the same after a trim, so without clearing this the next call would return
    // early and the observers would keep showing the untrimmed movie.
    lastSelectedMovie_.clear();
    tableViewSelectionDidChange();
    updateEditedMark();
}

void VideoRecordings::undoMovieOperation() {
    const auto recording = firstSelectedRecording();
    if (!recording || recording->undoDepth() == 0) return;
    recording->undo();
    recording->setModified();
    // Narrows a multiple selection to the recording that was undone.
    setSelectedRecordings({recording});
    lastSelectedMovie_.clear();
    tableViewSelectionDidChange();
    updateEditedMark();
}

void VideoRecordings::saveModifications(const Recordings& recordings) {
    for (const auto& recording : recordings) {
        if (!recording->isModified()) continue;
        // The exception is caught per recording, so one that cannot be saved raises its own alert
        // and the later ones are still tried.
        try {
            recording->saveModifications();
            recording->setModified();
        } catch (const platform::Exception& e) {
            showErrorAlert(platform::format("%@ could not be saved", recording->filename()), e.reason());
        }
    }
    updateEditedMark();
}

void VideoRecordings::save() {
    saveModifications(selectedRecordings());
}

void VideoRecordings::saveAll() {
    saveModifications(model_->recordings());
}

// With the default word "clip", /movies/talk.mov gives "talk clip.mov". The source's extension is
// kept, and the folder is supplied separately by the caller.
std::string VideoRecordings::proposedClipName(const std::string& sourcePath) {
    const std::filesystem::path source(sourcePath);
    const std::string extension = source.extension().string();
    return platform::format("%@ %@%@", source.stem().string(), localized("clip", "clip"), extension);
}

// Returns the path written, or an empty string when nothing is selected, the panel is cancelled or
// the save fails; saveAndAdd relies on that. The clip comes from the topmost selected recording.
std::string VideoRecordings::saveMovieWithName(bool selectionOnly) {
    const auto recording = firstSelectedRecording();
    if (!recording) return {};
    ui::SavePanelRequest request;
    request.title = localized("Save movie title", "Save movie as");
    request.directory = std::filesystem::path(recording->filename()).parent_path().string();
    request.nameFieldValue = proposedClipName(recording->filename());
    const auto chosen = ui::prompts().runSavePanel(request, window_);
    if (!chosen) return {};
    const auto progress = [this](double percent) {
        // The sheet is made by the first progress report, so a save that reports none shows none.
        // The empty button text leaves the dialog without a cancel button.
        if (!saveSheet_) {
            saveSheet_ = new QProgressDialog(QStringLiteral("Saving the movie\u2026"), QString(), 0, 100, window_);
            saveSheet_->setWindowModality(Qt::WindowModal);
            saveSheet_->setMinimumDuration(0);
            saveSheet_->setAttribute(Qt::WA_DeleteOnClose);
        }
        saveSheet_->setValue(static_cast<int>(percent));
        return true;  // never cancels
    };
    const auto error = recording->saveModificationsAs(*chosen, selectionOnly, progress);
    // Closed before the error is looked at, so that a failure alert does not appear over the
    // progress sheet.
    if (saveSheet_) saveSheet_->close();
    updateEditedMark();
    if (error) {
        showErrorAlert(platform::format("%@ could not be saved", *chosen), error->reason());
        return {};
    }
    return *chosen;
}

void VideoRecordings::saveAndAdd(bool selectionOnly) {
    const std::string path = saveMovieWithName(selectionOnly);
    if (!path.empty()) addAndSelectFiles({path});
}

// Looks at the whole list, not just the selection; deleted recordings that are still in the rows
// do not count.
bool VideoRecordings::hasUnsavedWork() const {
    for (const auto& recording : model_->recordings())
        if (!recording->isDeleted() && recording->isModified()) return true;
    return false;
}

// Tests the in and out points of the topmost selected recording; a zero duration means there is
// nothing to trim or save as a clip.
bool VideoRecordings::videoSelectionNotEmpty() const {
    const auto recording = firstSelectedRecording();
    return recording && recording->selection().duration.value > 0;
}

void VideoRecordings::updateEditedMark() {
    // Qt draws the modified mark at the [*] placeholder of the window title.
    if (window_) window_->setWindowModified(hasUnsavedWork());
    validateMenuItems();
}

void VideoRecordings::showErrorAlert(const std::string& message, const std::string& detail) {
    ui::AlertRequest alert;
    alert.messageText = message;
    alert.informativeText = detail;
    alert.style = ui::AlertStyle::Critical;
    ui::prompts().runAlert(alert, window_);
}

// --- Menus -------------------------------------------------------------------------------------

void VideoRecordings::installMenus(QMenuBar* menus) {
    if (!menus) return;
    QMenu* file = menuNamed(menus, QStringLiteral("fileMenu"), QStringLiteral("&File"));
    // The File menu stands after the application menu.
    if (const auto actions = menus->actions(); actions.size() > 1 && actions.back() == file->menuAction()) {
        // A newly made File menu is last in the bar and moves to second place: App, View, File
        // becomes App, File, View. One that already stands elsewhere is not moved.
        menus->insertMenu(actions.at(1), file);
    }
    QMenu* edit = menuNamed(menus, QStringLiteral("editMenu"), QStringLiteral("&Edit"));
    // The object name given here is the key by which action() and validateMenuItems find the item,
    // so a rename has to be made in the states table too.
    const auto add = [this](QMenu* menu, const QString& title, const char* name, const QKeySequence& keys,
                            std::function<void()> work) {
        auto* item = menu->addAction(title);
        item->setObjectName(QString::fromLatin1(name));
        if (!keys.isEmpty()) item->setShortcut(keys);
        connect(item, &QAction::triggered, this, [work = std::move(work)] { work(); });
        actions_.emplace_back(item);
        return item;
    };
    add(file, QStringLiteral("Add Recordings\u2026"), "addRecording", QKeySequence::Open, [this] { addRecording(); });
    file->addSeparator();
    add(file, QStringLiteral("Save"), "saveRecording", QKeySequence::Save, [this] { save(); });
    add(file, QStringLiteral("Save All"), "saveAllRecordings", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S),
        [this] { saveAll(); });
    add(file, QStringLiteral("Save As Clip\u2026"), "saveAs", QKeySequence::SaveAs,
        [this] { saveMovieWithName(false); });
    add(file, QStringLiteral("Save Selection As Clip\u2026"), "saveInOutAs", {}, [this] { saveMovieWithName(true); });
    add(file, QStringLiteral("Save Selection As Clip and Add\u2026"), "saveInOutAndAdd", {},
        [this] { saveAndAdd(true); });
    file->addSeparator();
    add(file, QStringLiteral("Show in File Manager"), "revealInFinder", {}, [this] { revealInFileManager(); });
    add(file, QStringLiteral("Open with Default Application"), "openInQuicktime", {},
        [this] { openWithDefaultApplication(); });
    add(file, QStringLiteral("Remove Missing Recordings"), "removeDeletedRecordings", {},
        [this] { removeDeletedRecordings(); });
    edit->addSeparator();
    add(edit, QStringLiteral("Trim to Selection"), "trimToSelection", QKeySequence(Qt::CTRL | Qt::Key_T),
        [this] { trimToSelection(); });
    add(edit, QStringLiteral("Undo Trim"), "undoTrim", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T),
        [this] { undoMovieOperation(); });
    add(edit, QStringLiteral("Select Whole Recording"), "selectWholeRecording", {},
        [this] { selectWholeRecordings(); });
    add(edit, QStringLiteral("Clear In and Out Points"), "clearRecordingSelection", {},
        [this] { clearRecordingSelections(); });
    add(edit, QStringLiteral("Remove Recording"), "removeRecording", {}, [this] { removeRecording(); });
    // Validated again on opening, since a recording's undo depth or modified flag can change
    // without a change of selection.
    connect(file, &QMenu::aboutToShow, this, [this] { validateMenuItems(); });
    connect(edit, &QMenu::aboutToShow, this, [this] { validateMenuItems(); });
    validateMenuItems();
}

// Null for an unknown name, for an item that no longer exists, and before installMenus has run.
QAction* VideoRecordings::action(const char* objectName) const {
    for (const auto& item : actions_)
        if (item && item->objectName() == QLatin1String(objectName)) return item;
    return nullptr;
}

// Recomputes the enabled states from the selection, the rows and the store. It also matters while
// the menus are closed, because the shortcut of a disabled action does not fire. Save is enabled
// when any selected recording is modified, while Trim and Undo depend on the topmost one, matching
// what their methods act on.
void VideoRecordings::validateMenuItems() {
    const Recordings selected = selectedRecordings();
    const bool any = !selected.empty();
    const bool selectedModified =
        std::any_of(selected.begin(), selected.end(), [](const auto& r) { return r->isModified(); });
    const bool selection = videoSelectionNotEmpty();
    const auto first = any ? selected.front() : nullptr;
    const std::pair<const char*, bool> states[] = {
        {"addRecording", model_->context() != nullptr},
        {"saveRecording", selectedModified},
        {"saveAllRecordings", hasUnsavedWork()},
        {"saveAs", any},
        {"saveInOutAs", selection},
        {"saveInOutAndAdd", selection},
        {"revealInFinder", any},
        {"openInQuicktime", any},
        {"removeDeletedRecordings", !model_->recordings().empty()},
        {"trimToSelection", selection},
        {"undoTrim", first && first->undoDepth() > 0},
        {"removeRecording", any},
        {"selectWholeRecording", any},
        {"clearRecordingSelection", any},
    };
    // Names without an installed item are skipped, so this can run before the menus are there.
    for (const auto& [name, enabled] : states)
        if (QAction* item = action(name)) item->setEnabled(enabled);
}
