/*
 * Builds the recordings list and the queueing controller on top of it, and connects both to the
 * main window's menus and buttons. Construction works without data; loadData later gives the list
 * its store and then the processing controller its queue. The start-up hooks reach the list
 * through a function that looks up the current region.
 */
#include "Recordings/RecordingsRegion.h"

#include <QAbstractButton>

#include "Delegate/StartupHooks.h"
#include "MainWindow/QuillarController.h"
#include "foundation/UserDefaults.h"

namespace {
// Null when the view is not there or has no button of that name, so setButtons can be handed
// nulls.
QAbstractButton* button(QuillarController& c, const char* name) {
    return c.mainRecordingsAndButtons
               ? c.mainRecordingsAndButtons->findChild<QAbstractButton*>(QString::fromLatin1(name))
               : nullptr;
}
}  // namespace

RecordingsRegion::RecordingsRegion(QuillarController& controller, QWidget* window)
    : chooser_(platform::UserDefaults::standardUserDefaults()),
      prompts_(window, platform::UserDefaults::standardUserDefaults()),
      recordings_(std::make_unique<VideoRecordings>(controller.recordedFiles, window)),
      processing_(std::make_unique<ProcessingController>(*recordings_, prompts_, window)) {
    // Only the process's first chooser is the shared one; the sheet goes to that one.
    if (DestinationNameChooser* shared = DestinationNameChooser::defaultChooser()) prompts_.attach(*shared);
    // The list goes first: its call makes the File and Edit menus if the bar lacks them.
    recordings_->installMenus(controller.dravelMenus);
    processing_->installMenus(controller.dravelMenus);
    processing_->setButtons(button(controller, "compress"), button(controller, "stopJobs"),
                            button(controller, "showLog"), button(controller, "addRecordings"),
                            button(controller, "removeRecordings"));
}

RecordingsRegion::~RecordingsRegion() {
    // The processing controller was built on *recordings_, so it must go before the list does.
    processing_.reset();
    recordings_.reset();
}

void RecordingsRegion::loadData(std::shared_ptr<platform::store::ManagedObjectContext> context,
                                CompressionQueue* queue) {
    recordings_->setContext(std::move(context));
    processing_->setQueue(queue);
}

void connectRecordingsHooks(StartupHooks& hooks, std::function<RecordingsRegion*()> region) {
    // The region is looked up at each call, so one made after this connection is still found.
    hooks.addFiles.connect([region](const std::vector<std::string>& paths) {
        if (RecordingsRegion* current = region()) {
            current->recordings().addFiles(paths);
        } else {
            logLine("VideoRecordings", "No recordings list - %ld files not added", static_cast<long>(paths.size()));
        }
    });
    hooks.takeActionOnZeroRecordings.connect([region] {
        if (RecordingsRegion* current = region()) current->recordings().takeActionOnZeroRecordings();
    });
}
