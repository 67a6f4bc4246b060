#pragma once
// The common base of the panels that follow the selected presets and the selected recording:
// it keeps a copy of the selected presets (in their order) and the shown recording, and redraws
// when a preset's summary is recomputed or the recording's properties are read again.
//
// Threads: the main thread only.

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/NotificationCenter.h"

class CompressionPreset;
class VideoRecording;

class PresetAwareView : public QWidget {
public:
    using Presets = std::vector<std::shared_ptr<CompressionPreset>>;

    explicit PresetAwareView(QWidget* parent = nullptr);
    ~PresetAwareView() override;

    // Where the current selection of presets is read when a summary changes (the presets
    // controller's selected objects); without one the copy held is shown again.
    void setSelectedPresetsProvider(std::function<Presets()> provider) { presetsProvider_ = std::move(provider); }
    virtual void setPresetSelection(const Presets& presets);
    const Presets& selectedPresetInfo() const { return selectedPresetInfo_; }
    // The first of the selected recordings, or none.
    void setSelectedVideos(const std::vector<std::shared_ptr<VideoRecording>>& videos);
    virtual void setVideoRecording(const std::shared_ptr<VideoRecording>& recording);
    const std::shared_ptr<VideoRecording>& videoRecording() const { return recording_; }

protected:
    void presetsHaveChanged();
    virtual void refreshView() { update(); }

private:
    Presets selectedPresetInfo_;
    std::shared_ptr<VideoRecording> recording_;
    std::function<Presets()> presetsProvider_;
    platform::NotificationCenter::ObserverToken summaryObserver_ = 0;
    platform::NotificationCenter::ObserverToken propertiesObserver_ = 0;
};
