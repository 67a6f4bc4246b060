#pragma once
// The controller of the recordings list in the main window: adds movie files (the open panel,
// drops of file URLs on the list, the desktop's open requests and second launches, the screen
// recorder's distributed notice "newFileFromLumetta", scripting), removes them, tells its
// observers which recording is selected (the preview follows it), trims recordings to their in
// and out selection with undo, and saves changed recordings or clips of them from the File and
// Edit menus.
//
// Every way of adding goes through `addFiles`: only regular local files that the media layer
// opens as movies are added (its allow-listed containers; nothing is taken as a reference
// description), and a path already in the list is never added twice. A drop offers only file
// URLs ("text/uri-list"); URLs that are not local files are ignored.
//
// Threads: the main thread only (the distributed notice is delivered on the main run loop).

#include <QAction>
#include <QList>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTableView>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Recordings/RecordingsTableModel.h"
#include "VideoRecording.h"
#include "foundation/DistributedNotificationCenter.h"

inline constexpr const char* kNewFileFromLumetta = "newFileFromLumetta";

class VideoRecordings final : public QObject, public Loggable<VideoRecordings> {
public:
    static constexpr const char* kClassName = "VideoRecordings";
    static constexpr double kSelectAfterAddSeconds = 0.05;
    using Recordings = std::vector<std::shared_ptr<VideoRecording>>;
    // Called with the first selected recording (null when none) whenever the selection changes.
    using SelectionObserver = std::function<void(const std::shared_ptr<VideoRecording>&)>;

    // `table` is the main window's recordings table (its model is replaced); `window` the main window.
    VideoRecordings(QTableView* table, QWidget* window);
    ~VideoRecordings() override;
    std::string className() const { return kClassName; }

    // The store whose recordings are listed (on kLoadDataAndSetSelections); null lists none.
    void setContext(std::shared_ptr<platform::store::ManagedObjectContext> context);
    const std::shared_ptr<platform::store::ManagedObjectContext>& context() const { return model_->context(); }
    RecordingsTableModel& model() { return *model_; }
    QTableView* table() const { return table_; }

    // --- Adding ---------------------------------------------------------------------------------
    // The movies among `paths` added to the list; with `returnOnlyNew` NO, recordings already in
    // the list for a path are answered too. Empty when nothing was collected.
    Recordings addFiles(const std::vector<std::string>& paths, bool returnOnlyNew = true);
    // Adds, then selects the new recordings 0.05 s later when the default `selectAfterSave` is on.
    void addAndSelectFiles(const std::vector<std::string>& paths);
    // The open panel "Choose movie to add".
    void addRecording();
    // The local file paths of a drop's URLs; others are left out.
    static std::vector<std::string> localPathsOf(const QList<QUrl>& urls);
    // A drop's file URLs are added; YES when a recording was added.
    bool performDrop(const QList<QUrl>& urls);
    void newFileFromLumetta(const std::string& path);

    // --- The list -------------------------------------------------------------------------------
    Recordings selectedRecordings() const;
    std::shared_ptr<VideoRecording> firstSelectedRecording() const;
    void setSelectedRecordings(const Recordings& recordings);
    // Observers of the selection; the preview follows it. Answers a token for removal.
    int addSelectionObserver(SelectionObserver observer);
    void removeSelectionObserver(int token);
    const std::string& lastSelectedMovie() const { return lastSelectedMovie_; }
    void tableViewSelectionDidChange();
    // With no recording selected the observers learn that nothing is shown.
    void takeActionOnZeroRecordings();
    // The selected recordings leave the list (their files stay); those with a job in progress stay.
    void removeRecording();
    // Recordings whose file is gone leave the list.
    void removeDeletedRecordings();
    // The in and out selection of each selected recording: the whole movie, or none.
    void selectWholeRecordings();
    void clearRecordingSelections();
    // For the preview: effects apply to its frames only while the list holds a recording.
    bool applyEffectsStack() const { return !model_->recordings().empty(); }
    void revealInFileManager();
    void openWithDefaultApplication();

    // --- Trimming and saving --------------------------------------------------------------------
    void trimToSelection();
    void undoMovieOperation();
    void save();
    void saveAll();
    // Clips: the whole movie in use or its selection, to a name from the save panel; answers the
    // path written, or empty.
    std::string saveMovieWithName(bool selectionOnly);
    void saveAndAdd(bool selectionOnly);
    bool hasUnsavedWork() const;
    bool videoSelectionNotEmpty() const;
    // "Interview clip.mov" for /m/Interview.mov; no dot for a source without an extension.
    static std::string proposedClipName(const std::string& sourcePath);

    // The File and Edit menu items, added to `menus` (found by object name "fileMenu" and
    // "editMenu", made when missing). Their enabled states follow the list.
    void installMenus(QMenuBar* menus);
    void validateMenuItems();
    QAction* action(const char* objectName) const;

    // Brackets of the queueing flow, for the crop overlay window to lower its level while sheets
    // may show (nothing to do while the preview has no overlay).
    void queueingJobs() {}
    void endOfQueueingJobs() {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveModifications(const Recordings& recordings);
    void updateEditedMark();
    void showErrorAlert(const std::string& message, const std::string& detail);
    void notifySelection(const std::shared_ptr<VideoRecording>& recording);

    QPointer<QTableView> table_;
    QPointer<QWidget> window_;
    RecordingsTableModel* model_;  // owned by this object
    std::string lastSelectedMovie_;
    std::vector<std::pair<int, SelectionObserver>> selectionObservers_;
    int nextObserverToken_ = 1;
    platform::DistributedNotificationCenter::ObserverToken lumettaToken_ = 0;
    std::vector<QPointer<QAction>> actions_;
    QPointer<QProgressDialog> saveSheet_;
    Recordings selectionBeforeReset_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by deferred calls
};
