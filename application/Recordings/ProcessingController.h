#pragma once
// The buttons under the recordings list: turns the selected recordings and the selected preset
// into compression jobs and hands them to the application's queue, cancels jobs, keeps the
// Compress and Stop buttons' enabled states in step with the selections and the hardware
// encoder, and shows the log panel. Scripting queues through `compressMovie`.
//
// A queueing pass: the fixed output folder is checked (DestinationPrompts), one job is made per
// selected recording without a job (its output name chosen and reserved, possibly with the save
// sheet), the store is saved so every job has its permanent identifier, then each job builds its
// parameters and the queue takes them. When the save fails, the pass is rolled back: the new
// jobs and the placeholders they reserved are deleted, the error is shown and nothing is queued
// (a job with a temporary identifier would be unknown to the store at the next start).
// A pass asked for while another waits in its save sheet (a script's request, a shortcut) is
// refused with a log line: choosing names holds the shared chooser's lock for the whole sheet.
//
// Threads: the main thread only.

#include <QAbstractButton>
#include <QAction>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CompressionJob.h"
#include "CompressionPreset.h"
#include "KVDCommonTiger/Logging.h"
#include "VideoRecording.h"
#include "foundation/NotificationCenter.h"

class QWidget;
class CompressionQueue;
class DestinationPrompts;
class RecordingLogPanel;
class VideoRecordings;

class ProcessingController final : public QObject, public Loggable<ProcessingController> {
public:
    static constexpr const char* kClassName = "ProcessingController";
    using Jobs = std::vector<std::shared_ptr<CompressionJob>>;
    // The presets browser's selected preset (null when none).
    using PresetProvider = std::function<std::shared_ptr<CompressionPreset>()>;
    // Saves the store; raises on failure (the default saves the recordings' context).
    using StoreSaver = std::function<void(platform::store::ManagedObjectContext&)>;

    ProcessingController(VideoRecordings& recordings, DestinationPrompts& destinations, QWidget* window);
    ~ProcessingController() override;
    std::string className() const { return kClassName; }

    // The queue once it exists (null before the store is open).
    void setQueue(CompressionQueue* queue);
    CompressionQueue* queue() const { return queue_; }
    void setPresetProvider(PresetProvider provider);
    // The presets browser calls this when its selection changed.
    void presetSelectionChanged() { updateButtons(); }
    void setStoreSaver(StoreSaver saver) { saver_ = std::move(saver); }

    // The bottom bar's buttons (any may be null); their enabled states follow the selections.
    void setButtons(QAbstractButton* compress, QAbstractButton* stop, QAbstractButton* showLog, QAbstractButton* add,
                    QAbstractButton* remove);
    void updateButtons();
    // The queueing items of the File menu ("fileMenu" of `menus`, made when missing).
    void installMenus(QMenuBar* menus);
    QAction* action(const char* objectName) const;

    std::shared_ptr<CompressionPreset> currentPreset() const;
    // A selected preset can run now (a preset needing the absent hardware encoder cannot).
    bool canProcessThisPreset() const;
    bool selectionIncludesJobAlreadyRunning() const;

    void queueRecordingsForProcessing();
    // The queueing pass (see the class comment); answers the jobs handed to the queue.
    Jobs performQueuingOf(const std::vector<std::shared_ptr<VideoRecording>>& recordings,
                          const std::shared_ptr<CompressionPreset>& preset);
    // `compressMovie:usingPreset:removeAtCompletion:`: adds the file (or finds it in the list),
    // marks it to leave the list when its job succeeded when asked, and queues it with the preset.
    // Exceptions of job creation pass to the caller (the scripting command reports them).
    void compressMovie(const std::string& path, const std::shared_ptr<CompressionPreset>& preset,
                       bool removeAtCompletion);
    // The first preset of the store with exactly this name, or null.
    std::shared_ptr<CompressionPreset> findPresetWithName(const std::string& name) const;

    void cancelJobs(const std::vector<std::shared_ptr<VideoRecording>>& recordings);
    void stopAllTasks();
    void stopSelectedTasks();
    // Deletes every log entry; the recordings stay.
    void clearLogs();
    void showHideLogs();
    RecordingLogPanel* logPanel() const { return logPanel_; }

private:
    void rollBack(const Jobs& jobs);

    VideoRecordings& recordings_;
    DestinationPrompts& destinations_;
    QPointer<QWidget> window_;
    CompressionQueue* queue_ = nullptr;
    PresetProvider presetProvider_;
    StoreSaver saver_;
    QPointer<QAbstractButton> compress_, stop_, showLog_, add_, remove_;
    std::vector<QPointer<QAction>> actions_;
    RecordingLogPanel* logPanel_;  // owned by the window (Qt parent)
    bool queueing_ = false;        // a pass is running (possibly waiting in its save sheet)
    int selectionToken_ = 0;
    platform::NotificationCenter::ObserverToken changeToken_ = 0;
    platform::NotificationCenter::ObserverToken turboToken_ = 0;
};
