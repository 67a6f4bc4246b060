#pragma once
// Connects the main window's regions once they are all made: the presets browser's selection
// reaches the preset editor, the effects list, the preview's summary and crop overlay and the
// Compress button; the recordings list's selection reaches the preview's controls and the crop
// overlay's video size; the factory presets make export-component presets through the editor.
//
// Threads: the main thread only.

class QuillarController;
class RecordingsRegion;

void connectMainWindowRegions(QuillarController& window, RecordingsRegion* recordings);
