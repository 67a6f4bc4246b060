#pragma once
// Connects the main window's regions once they are all made: the presets browser's selection
// reaches the preset editor, the effects list, the preview's summary and crop overlay and the
// Compress button; the recordings list's selection reaches the preview's controls and the crop
// overlay's video size and the preview panel; the factory presets make export-component presets
// through the editor; the scripting command queues through the recordings list.
//
// Threads: the main thread only.

#include <functional>

class QuillarController;
class RecordingsRegion;
class ShellWindows;

// `recordings` answers the recordings list while it exists (null once it is gone).
void connectMainWindowRegions(QuillarController& window, const std::function<RecordingsRegion*()>& recordings,
                              ShellWindows* shell);
