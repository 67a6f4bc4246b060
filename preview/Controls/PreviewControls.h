#pragma once
// The strip under the movie preview: the scrubber across the top; below it the transport
// buttons (to the beginning, play or pause, to the end), the play-position display on an LCD
// panel, the movie-parameters display and the preset summary. `makePreviewControls` builds it;
// its owner connects the preview controller (`setTransport`) and feeds it the selected
// recordings and presets.
//
// Threads: the main thread only. The controller's play notices may come from any thread; their
// observers queue the button update on this widget's thread.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "Controls/PresetAwareView.h"
#include "foundation/NotificationCenter.h"

class LCDMovieParameters;
class LCDMoviePosition;
class LCDPanel;
class PresetSummary;
class PreviewTransport;
class QToolButton;
class ScrubberSlider;
class VideoRecording;

class PreviewControls : public QWidget {
public:
    explicit PreviewControls(QWidget* parent = nullptr);
    ~PreviewControls() override;

    // The preview controller; none disables the transport (not owned; outlives its use here).
    void setTransport(PreviewTransport* transport);
    void setSelectedRecordings(const std::vector<std::shared_ptr<VideoRecording>>& recordings);
    void setSelectedPresets(const PresetAwareView::Presets& presets);
    void setSelectedPresetsProvider(std::function<PresetAwareView::Presets()> provider);

    ScrubberSlider* scrubber() const { return scrubber_; }
    LCDMoviePosition* position() const { return position_; }
    LCDMovieParameters* parameters() const { return parameters_; }
    PresetSummary* summary() const { return summary_; }
    QToolButton* playButton() const { return play_; }

private:
    void updateButtons();
    void setPlaying(bool playing);

    PreviewTransport* transport_ = nullptr;  // not owned
    ScrubberSlider* scrubber_ = nullptr;     // children, owned by Qt
    LCDPanel* positionPanel_ = nullptr;
    LCDMoviePosition* position_ = nullptr;
    LCDMovieParameters* parameters_ = nullptr;
    PresetSummary* summary_ = nullptr;
    QToolButton* toBeginning_ = nullptr;
    QToolButton* play_ = nullptr;
    QToolButton* toEnd_ = nullptr;
    bool hasRecording_ = false;
    std::vector<platform::NotificationCenter::ObserverToken> playObservers_;
};

// The strip, parented by `parent`; its object name is "previewControls".
PreviewControls* makePreviewControls(QWidget* parent);
