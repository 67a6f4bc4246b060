/*
 * Joins the window's separately built regions by giving them callbacks and observers into one
 * another. Editor and browser come first, then the movie preview, then two flows: the preset
 * selection goes to the editor, effects, preview controls, crop overlay and processing, and the
 * recording selection to the movie, controls, preview panel and overlay. It has to run after the
 * interface is built, because a region that is absent is skipped. A second call would add the
 * selection observers again.
 */
#include "MainWindow/MainWindowConnections.h"

#include "Controls/PreviewControls.h"
#include "Crop/CropOverlay.h"
#include "Effects/EffectsController.h"
#include "MainWindow/QuillarController.h"
#include "Movie/MovieControllerTransport.h"
#include "Movie/MoviePreviewArea.h"
#include "PresetEditor/CompressionPresetsController.h"
#include "Presets/PresetsBrowser.h"
#include "Preview/CropOverlayHooks.h"
#include "Recordings/ProcessingController.h"
#include "Recordings/RecordingsRegion.h"
#include "Recordings/VideoRecordings.h"
#include "Shell/ShellWindows.h"
#include "VideoRecording.h"

namespace {

// The link runs both ways: the editor's hooks hold the browser's datasource by reference, and the
// browser's factory presets hold the editor. Neither may be used through these callbacks once the
// other is gone.
void connectEditorToBrowser(CompressionPresetsController& editor, PresetsBrowser& browser) {
    FolderAndPresetsDatasource& source = browser.datasource;
    PresetBrowserHooks hooks;
    hooks.createNewPreset = [&source] { return source.createNewPreset(); };
    // The selected folder is read when the hook is called, so a new preset follows the selection
    // of that moment.
    hooks.folderForNewPreset = [&source]() -> platform::store::ManagedObject::Ref {
        return source.userDefaultsFolderWith(source.currentlySelectedFolder());
    };
    hooks.reloadEntireView = [&source] { source.reloadEntireView(); };
    hooks.selectObject = [&source](const platform::store::ManagedObject::Ref& object) { source.selectObject(object); };
    hooks.deleteSelectedObjects = [&source] { source.deleteSelectedObjects(); };
    hooks.synchronizeSelection = [&source] { source.synchronizeSelection(); };
    editor.setBrowserHooks(std::move(hooks));
    browser.factoryPresets.setSpecialPresetMaker(
        [&editor](const ComponentEntry& entry) { return editor.createSpecialPresetFromDictionary(&entry); });
}

// The preview's movie area is the view the crop overlay lies over.
MoviePreviewArea* moviePreviewArea(const QuillarController& window) {
    // The cast gives null when there is no host or when it is another kind of widget, so callers
    // have to test the result.
    return qobject_cast<MoviePreviewArea*>(cropOverlayHost(window));
}

// The preview's controls drive its controller; the editor's "100%" crop and settings dialogs see the movie on show.
void connectMoviePreview(QuillarController& window) {
    MoviePreviewArea* area = moviePreviewArea(window);
    if (!area) return;
    window.previewTransport = std::make_shared<MovieControllerTransport>(area);
    if (PreviewControls* controls = window.previewControls) {
        // The controls get a bare pointer; the window's shared pointer is what keeps the transport
        // alive.
        controls->setTransport(window.previewTransport.get());
        // Takes the transport away from the controls when the area it drives is destroyed. With
        // the controls as context, the connection also ends if they go first.
        QObject::connect(area, &QObject::destroyed, controls, [controls] { controls->setTransport(nullptr); });
    }
    // The editor may ask for the movie after the area is gone; the QPointer is then null and the
    // answer is no movie.
    QPointer<MoviePreviewArea> weakArea(area);
    if (window.presetEditor) {
        window.presetEditor->setPreviewMovieSource([weakArea]() -> std::shared_ptr<const platform::media::Movie> {
            MoviePreviewArea* shown = weakArea.data();
            MoviePreviewController* controller = shown ? shown->controllerIfAny() : nullptr;
            if (!controller) return nullptr;
            const auto& movie = controller->movie();
            // Track 0 is asked for below, so a movie without tracks has to be turned away first.
            if (!movie || movie->trackCount() == 0) return nullptr;
            return movie->sourceMovie(0);
        });
    }
}

}  // namespace

void connectMainWindowRegions(QuillarController& window, const std::function<RecordingsRegion*()>& recordingsRegion,
                              ShellWindows* shell) {
    RecordingsRegion* recordings = recordingsRegion ? recordingsRegion() : nullptr;
    PresetsBrowser* browser = window.presetsBrowser.get();
    CompressionPresetsController* editor = window.presetEditor.get();
    if (browser && editor) connectEditorToBrowser(*editor, *browser);
    QuillarController* controller = &window;
    connectMoviePreview(window);

    if (browser) {
        browser->datasource.addSelectionObserver(
            [controller, recordingsRegion](const std::vector<CompressionPreset::Ref>& presets,
                                           const std::vector<std::shared_ptr<Folder>>&) {
                // Each region is tested when the selection changes rather than when connecting, so
                // one that appears or goes later is handled.
                if (controller->presetEditor) controller->presetEditor->setSelectedPresets(presets);
                if (controller->effectsController) controller->effectsController->setSelectedPresets(presets);
                if (controller->previewControls) controller->previewControls->setSelectedPresets(presets);
                if (CropOverlay* overlay = cropOverlayFor(controller)) {
                    // The overlay shows one preset: the first of several, or none when the
                    // selection is empty, where front() would be undefined.
                    overlay->setPreset(presets.empty() ? nullptr : presets.front());
                }
                // Asked each time: the list goes before the browser when the window closes.
                if (RecordingsRegion* list = recordingsRegion ? recordingsRegion() : nullptr) {
                    list->processing().presetSelectionChanged();
                }
            });
        if (recordings) {
            FolderAndPresetsDatasource* source = &browser->datasource;
            // A bare pointer is enough here because the recordings list is gone before the browser
            // that holds the datasource.
            recordings->processing().setPresetProvider([source] { return source->firstSelectedPreset(); });
        }
    }
    if (recordings) {
        recordings->recordings().addSelectionObserver(
            [controller, recordings, shell](const std::shared_ptr<VideoRecording>& recording) {
                // The observer receives a single recording, while the controls and the panel take
                // the whole selection, so that is read from the list.
                const auto selected = recordings->recordings().selectedRecordings();
                MoviePreviewArea* area = moviePreviewArea(*controller);
                if (MoviePreviewController* movie = area ? area->controllerIfAny() : nullptr) {
                    movie->setRecording(recording);
                }
                if (controller->previewControls) controller->previewControls->setSelectedRecordings(selected);
                if (shell) shell->previewPanel().setVideoRecordings(selected);
                if (CropOverlay* overlay = cropOverlayFor(controller)) {
                    // With no recording the overlay gets a default Size, replacing the size of the
                    // previous video.
                    overlay->setVideoSize(recording ? recording->videoSize() : platform::Size{});
                }
            });
        if (shell) {
            // Queueing answers once it is done (a save sheet, when the setting asks for one, runs
            // inside); its exceptions reach the command, which reports them.
            shell->scripting().setCompressMovieUsingPreset(
                [recordingsRegion](const std::string& path, const std::shared_ptr<CompressionPreset>& preset,
                                   bool removeAtCompletion, const DelegateScripting::Done& done) {
                    // Called without testing the function itself: this branch is reached only when
                    // it has already returned a list. The list is asked for again because it may
                    // have closed since.
                    RecordingsRegion* list = recordingsRegion();
                    if (!list) {
                        done(std::string("The recordings list is closed"));
                        return;
                    }
                    // If this throws, done is not called here and the exception is the answer;
                    // otherwise the empty optional reports success.
                    list->processing().compressMovie(path, preset, removeAtCompletion);
                    done(std::nullopt);
                });
        }
    }
}
