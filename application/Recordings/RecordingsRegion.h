#pragma once
// The recordings region of the main window as one unit: the list's controller, the queueing
// controller under it, the output-naming prompts and the shared DestinationNameChooser (the
// first one of the process), with the menu items, buttons and start-up hooks connected.
//
// Entry points for the other parts of the window:
// - `processing().compressMovie(path, preset, removeAtCompletion)`: the scripting command;
// - `processing().setPresetProvider(...)` and `presetSelectionChanged()`: the presets browser;
// - `recordings().addSelectionObserver(...)`: the preview follows the selected recording.
//
// Threads: the main thread only.

#include <functional>
#include <memory>

#include "DestinationNameChooser.h"
#include "Recordings/DestinationPrompts.h"
#include "Recordings/ProcessingController.h"
#include "Recordings/VideoRecordings.h"

class QuillarController;
class CompressionQueue;
struct StartupHooks;

class RecordingsRegion {
public:
    // `controller`'s views are built; `window` is the main window.
    RecordingsRegion(QuillarController& controller, QWidget* window);
    ~RecordingsRegion();
    RecordingsRegion(const RecordingsRegion&) = delete;
    RecordingsRegion& operator=(const RecordingsRegion&) = delete;

    // The store is open and the queue made: the list shows the store's recordings.
    void loadData(std::shared_ptr<platform::store::ManagedObjectContext> context, CompressionQueue* queue);

    VideoRecordings& recordings() { return *recordings_; }
    ProcessingController& processing() { return *processing_; }
    DestinationPrompts& destinationPrompts() { return prompts_; }

private:
    DestinationNameChooser chooser_;
    DestinationPrompts prompts_;
    std::unique_ptr<VideoRecordings> recordings_;
    std::unique_ptr<ProcessingController> processing_;
};

// The hooks of the start-up sequence that the recordings list answers: `addFiles` (open requests
// and second launches), `takeActionOnZeroRecordings`. `region` answers the region of the moment
// (null while there is none: the call is logged and dropped).
void connectRecordingsHooks(StartupHooks& hooks, std::function<RecordingsRegion*()> region);
