/*
 * Turns the selected recordings and preset into jobs for the queue, and stops them again.
 * Selection, store, preset and encoder changes all lead to `updateButtons`, which recomputes every
 * enabled state from scratch instead of tracking differences. Buttons, menu items and scripts meet
 * in `performQueuingOf`, which lets one pass run at a time and undoes its jobs when a step fails.
 * Until `setQueue` supplies a queue, nothing can be compressed or stopped.
 */
#include "Recordings/ProcessingController.h"

#include <QAbstractButton>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>
#include <QWidget>

#include "CompressionQueue.h"
#include "LogEntry.h"
#include "QuickTime/FourCharCode.h"
#include "QuickTime/Turbo264.h"
#include "Recordings/DestinationPrompts.h"
#include "Recordings/RecordingLogPanel.h"
#include "Recordings/VideoRecordings.h"
#include "foundation/Format.h"
#include "store/FetchRequest.h"
#include "ui/Prompts.h"

namespace ui = platform::ui;

ProcessingController::ProcessingController(VideoRecordings& recordings, DestinationPrompts& destinations,
                                           QWidget* window)
    : recordings_(recordings),
      destinations_(destinations),
      window_(window),
      saver_([](platform::store::ManagedObjectContext& context) { context.save(); }),
      logPanel_(new RecordingLogPanel(window)) {
    // The log panel follows the first selected recording, even while it is hidden.
    selectionToken_ = recordings_.addSelectionObserver([this](const std::shared_ptr<VideoRecording>&) {
        updateButtons();
        logPanel_->showRecording(recordings_.firstSelectedRecording());
    });
    // The number of encoder devices decides whether some presets can run, so Compress must be
    // judged again when it changes.
    turboToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        Turbo264DeviceCountChangedNotification, [this](const platform::Notification&) { updateButtons(); });
    if (QTableView* table = recordings_.table(); table && table->selectionModel()) {
        // Every change of the selection, also one that keeps its first recording or empties it.
        QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                         [this] { updateButtons(); });
    }
    // A model reset drops the selection without a selectionChanged signal, so it needs its own
    // connection.
    QObject::connect(&recordings_.model(), &QAbstractItemModel::modelReset, this, [this] { updateButtons(); });
}

// The observers capture `this` and would be called on a dead object if they stayed registered. The
// Qt connections need no such care, since they end with this object as their context.
ProcessingController::~ProcessingController() {
    recordings_.removeSelectionObserver(selectionToken_);
    platform::NotificationCenter::defaultCenter().removeObserver(turboToken_);
    if (changeToken_) platform::NotificationCenter::defaultCenter().removeObserver(changeToken_);
}

// May be called again with another queue or null: the previous store observer is removed first, so
// there is at most one. Token 0 means that none is registered, which is also the state when the
// recordings have no context yet.
void ProcessingController::setQueue(CompressionQueue* queue) {
    queue_ = queue;
    logPanel_->setContext(recordings_.context());
    if (changeToken_) platform::NotificationCenter::defaultCenter().removeObserver(changeToken_);
    changeToken_ = 0;
    if (const auto& context = recordings_.context()) {
        // Jobs start and end: the Stop button follows.
        changeToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::store::kObjectsDidChangeNotification, [this](const platform::Notification&) { updateButtons(); },
            context.get());
    }
    updateButtons();
}

void ProcessingController::setPresetProvider(PresetProvider provider) {
    presetProvider_ = std::move(provider);
    updateButtons();
}

void ProcessingController::setButtons(QAbstractButton* compress, QAbstractButton* stop, QAbstractButton* showLog,
                                      QAbstractButton* add, QAbstractButton* remove) {
    compress_ = compress;
    stop_ = stop;
    showLog_ = showLog;
    add_ = add;
    remove_ = remove;
    // Null buttons are passed over, so a window may leave any of them out. Each call adds
    // connections and removes none, so pass a given button only once.
    const auto clicked = [this](QAbstractButton* button, std::function<void()> work) {
        if (button) QObject::connect(button, &QAbstractButton::clicked, this, [work = std::move(work)] { work(); });
    };
    clicked(compress, [this] { queueRecordingsForProcessing(); });
    clicked(stop, [this] { stopSelectedTasks(); });
    clicked(showLog, [this] { showHideLogs(); });
    clicked(add, [this] { recordings_.addRecording(); });
    clicked(remove, [this] { recordings_.removeRecording(); });
    updateButtons();
}

void ProcessingController::updateButtons() {
    const auto selected = recordings_.selectedRecordings();
    const bool anySelected = !selected.empty();
    const bool canCompress = queue_ && anySelected && canProcessThisPreset();
    // Stop looks only at the selected recordings, while "Stop All Jobs" below looks at the whole
    // list. With one job in an unselected row, Stop is disabled and Stop All is enabled.
    const bool canStop = queue_ && selectionIncludesJobAlreadyRunning();
    if (compress_) compress_->setEnabled(canCompress);
    if (stop_) stop_->setEnabled(canStop);
    if (add_) add_->setEnabled(recordings_.context() != nullptr);
    if (remove_) remove_->setEnabled(anySelected);
    const auto& all = recordings_.model().recordings();
    const bool anyRunning =
        std::any_of(all.begin(), all.end(), [](const auto& r) { return r->currentJob() != nullptr; });
    // These names must match the object names given in `installMenus`, since that is how the items
    // are found. Before the menus exist the lookup answers null and the entry is skipped. The log
    // item is not listed and so stays enabled.
    const std::pair<const char*, bool> states[] = {
        {"queueRecordingsForProcessing", canCompress},
        {"stopSelectedTasks", canStop},
        {"stopAllTasks", queue_ && anyRunning},
        {"clearLogs", recordings_.context() != nullptr},
    };
    for (const auto& [name, enabled] : states)
        if (QAction* item = action(name)) item->setEnabled(enabled);
}

void ProcessingController::installMenus(QMenuBar* menus) {
    if (!menus) return;
    QMenu* file = menus->findChild<QMenu*>(QStringLiteral("fileMenu"));
    if (!file) {
        file = menus->addMenu(QStringLiteral("&File"));
        file->setObjectName(QStringLiteral("fileMenu"));
    }
    file->addSeparator();
    // The menu owns each item; `actions_` holds only weak pointers, which turn null if the menu
    // goes first.
    const auto add = [this, file](const QString& title, const char* name, const QKeySequence& keys,
                                  std::function<void()> work) {
        auto* item = file->addAction(title);
        item->setObjectName(QString::fromLatin1(name));
        if (!keys.isEmpty()) item->setShortcut(keys);
        QObject::connect(item, &QAction::triggered, this, [work = std::move(work)] { work(); });
        actions_.emplace_back(item);
    };
    add(QStringLiteral("Compress"), "queueRecordingsForProcessing", QKeySequence(Qt::CTRL | Qt::Key_Return),
        [this] { queueRecordingsForProcessing(); });
    add(QStringLiteral("Stop Selected Jobs"), "stopSelectedTasks", QKeySequence(Qt::CTRL | Qt::Key_Period),
        [this] { stopSelectedTasks(); });
    add(QStringLiteral("Stop All Jobs"), "stopAllTasks", {}, [this] { stopAllTasks(); });
    add(QStringLiteral("Show or Hide Log"), "showHideLogs", QKeySequence(Qt::CTRL | Qt::Key_L),
        [this] { showHideLogs(); });
    add(QStringLiteral("Clear Log"), "clearLogs", {}, [this] { clearLogs(); });
    // Recomputed just before the menu opens, so the items are right even if a change came without
    // a notification.
    QObject::connect(file, &QMenu::aboutToShow, this, [this] { updateButtons(); });
    updateButtons();
}

QAction* ProcessingController::action(const char* objectName) const {
    for (const auto& item : actions_)
        if (item && item->objectName() == QLatin1String(objectName)) return item;
    return nullptr;
}

// A provider may still hold a preset that has been deleted from the store; that counts as no
// selection.
std::shared_ptr<CompressionPreset> ProcessingController::currentPreset() const {
    auto preset = presetProvider_ ? presetProvider_() : nullptr;
    return preset && !preset->isDeleted() ? preset : nullptr;
}

bool ProcessingController::canProcessThisPreset() const {
    const auto preset = currentPreset();
    if (!preset) return false;
    if (!preset->isThisASpecialistCodec()) return true;
    // Only this manufacturer's codec depends on the Turbo264 device. Ordinary codecs and other
    // specialist ones pass without asking for the hardware.
    if (preset->specialistCodecManufacturer() != "ElGt") return true;
    const auto turbo = Turbo264::defaultTurbo264();
    return turbo && turbo->isAvailable();
}

bool ProcessingController::selectionIncludesJobAlreadyRunning() const {
    const auto selected = recordings_.selectedRecordings();
    return std::any_of(selected.begin(), selected.end(), [](const auto& r) { return r->currentJob() != nullptr; });
}

// Checks the preset again itself, because it can be called without going through an enabled
// button.
void ProcessingController::queueRecordingsForProcessing() {
    const auto preset = currentPreset();
    if (!preset || !canProcessThisPreset()) return;
    performQueuingOf(recordings_.selectedRecordings(), preset);
}

ProcessingController::Jobs ProcessingController::performQueuingOf(
    const std::vector<std::shared_ptr<VideoRecording>>& recordings, const std::shared_ptr<CompressionPreset>& preset) {
    const auto& context = recordings_.context();
    if (!queue_ || !context || !preset) {
        log("No queue yet - nothing queued");
        return {};
    }
    // The alerts and the save sheet let events run, so a second request can arrive while the first
    // pass is still on the stack.
    if (queueing_) {
        log("Queueing is already in progress - %ld recordings not queued", static_cast<long>(recordings.size()));
        return {};
    }
    // Clears the flag on every way out, early returns and exceptions included; a flag left set
    // would refuse all later passes. It is set before the folder check, so the wait in that alert
    // is covered too.
    struct PassMark {
        bool& running;
        explicit PassMark(bool& flag) : running(flag) { running = true; }
        ~PassMark() { running = false; }
        PassMark(const PassMark&) = delete;
        PassMark& operator=(const PassMark&) = delete;
    } pass(queueing_);
    // Comes before any job exists, so a refusal leaves nothing to roll back.
    if (!destinations_.checkForDestinationDirectory()) return {};
    Jobs jobs;
    // Must be matched by `endOfQueueingJobs` on both the normal and the exception path; a new exit
    // from the loop needs it as well.
    recordings_.queueingJobs();
    try {
        logMessage(kLoggingQueueing, "Queueing recordings");
        for (const auto& recording : recordings) {
            // Tested at each turn, not once up front, because a save sheet for an earlier
            // recording lets the user delete or change later ones.
            if (recording->isDeleted() || recording->currentJob()) continue;
            // No job means the user cancelled this one name; the pass goes on with the next
            // recording.
            if (auto job = recording->processUsingPreset(preset)) {
                jobs.push_back(std::move(job));
            } else {
                log("User didn't choose a filename for %@", recording->description());
            }
        }
        logMessage(kLoggingQueueing, "New compression jobs created");
    } catch (...) {
        // One exception undoes the whole pass: if the third of three recordings throws, the two
        // jobs already made are rolled back before the exception goes on to the caller.
        recordings_.endOfQueueingJobs();
        rollBack(jobs);
        throw;
    }
    recordings_.endOfQueueingJobs();
    logMessage(kLoggingDebug, "Saving modified jobs to create non-temporary object IDs");
    try {
        // Jobs are configured only after this succeeds. On failure all of them are rolled back
        // before the alert opens, so none is left in the context while the user reads it.
        saver_(*context);
    } catch (const platform::Exception& e) {
        log("Failed to save the new jobs - queueing abandoned: %@", e.reason());
        rollBack(jobs);
        ui::AlertRequest alert;
        alert.messageText = "The recordings could not be queued";
        alert.informativeText = platform::format("Pellux could not save its data: %@", e.reason());
        alert.style = ui::AlertStyle::Critical;
        ui::prompts().runAlert(alert, window_);
        return {};
    }
    Jobs configured;
    // From here a failure costs only its own job: if the second of three cannot be configured, it
    // is rolled back and the first and third are queued. The returned list leaves it out as well.
    for (const auto& job : jobs) {
        try {
            job->configureExportParameters();
            configured.push_back(job);
        } catch (const platform::Exception& e) {
            log("%@ cannot be configured, not queued: %@", job->description(), e.reason());
            rollBack({job});
        }
    }
    queue_->queueJobs(configured);
    logMessage(kLoggingQueueing, "Queueing completed");
    updateButtons();
    return configured;
}

// The reserved destination is removed first, while the job can still be asked about it. A job
// already deleted from the store still gives up its destination but is not deleted twice.
void ProcessingController::rollBack(const Jobs& jobs) {
    const auto& context = recordings_.context();
    for (const auto& job : jobs) {
        job->removeCreatedDestination();
        if (context && !job->isDeleted()) context->deleteObject(job);
    }
}

void ProcessingController::compressMovie(const std::string& path, const std::shared_ptr<CompressionPreset>& preset,
                                         bool removeAtCompletion) {
    const auto found = recordings_.addFiles({path}, false);
    // Set before queueing, so the mark is in place however soon the job ends. It is only ever set
    // here: a false argument leaves a mark from an earlier call as it was.
    if (removeAtCompletion)
        for (const auto& recording : found) recording->setRemoveWhenDone(true);
    performQueuingOf(found, preset);
}

// Null means no context, no match, or an object of another type. A failed fetch is different and
// raises, so callers can tell an unknown name from a store error.
std::shared_ptr<CompressionPreset> ProcessingController::findPresetWithName(const std::string& name) const {
    const auto& context = recordings_.context();
    if (!context) return nullptr;
    std::vector<platform::store::ManagedObjectContext::Ref> found;
    try {
        found = context->executeFetchRequest(
            platform::store::FetchRequest(kCompressionPresetEntity, platform::store::Predicate::equals("name", name)));
    } catch (const platform::Exception& e) {
        platform::Exception::raise("No workey", "Failed to execute fetch request, %@", e.reason());
    }
    return found.empty() ? nullptr : std::dynamic_pointer_cast<CompressionPreset>(found.front());
}

// The jobs are collected before the queue is told, so a list that changes during cancelling, such
// as the model's own, is no longer being walked. Recordings without a job are skipped, and an
// empty result never reaches the queue.
void ProcessingController::cancelJobs(const std::vector<std::shared_ptr<VideoRecording>>& recordings) {
    Jobs jobs;
    for (const auto& recording : recordings)
        if (auto job = recording->currentJob()) jobs.push_back(std::move(job));
    log("Aborting %d jobs", static_cast<int>(jobs.size()));
    if (queue_ && !jobs.empty()) queue_->cancelJobs(jobs);
    updateButtons();
}

void ProcessingController::stopAllTasks() {
    cancelJobs(recordings_.model().recordings());
}

void ProcessingController::stopSelectedTasks() {
    cancelJobs(recordings_.selectedRecordings());
}

void ProcessingController::clearLogs() {
    const auto& context = recordings_.context();
    if (!context) return;
    for (const auto& entry : context->allObjects(kLogEntryEntity)) context->deleteObject(entry);
    recordings_.model().refresh();
    // Reloaded explicitly, because the panel ignores store changes while it is hidden.
    logPanel_->reload();
}

void ProcessingController::showHideLogs() {
    if (logPanel_->isVisible()) {
        logPanel_->hide();
        return;
    }
    // Loads the entries afresh before showing, since those logged while the panel was hidden have
    // not been read.
    logPanel_->showRecording(recordings_.firstSelectedRecording());
    logPanel_->show();
    logPanel_->raise();
}
