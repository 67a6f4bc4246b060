/*
 * Keeps a widget's repaints tied to two observers: one lives from construction to destruction, the
 * other is replaced with each recording set. Both capture this, so the destructor removes them.
 */
#include "Controls/PresetAwareView.h"

#include "CompressionPreset.h"
#include "VideoRecording.h"

PresetAwareView::PresetAwareView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    summaryObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kCompressionPresetSummaryChanged, [this](const platform::Notification&) { presetsHaveChanged(); });
}

PresetAwareView::~PresetAwareView() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(summaryObserver_);
    if (propertiesObserver_) center.removeObserver(propertiesObserver_);
}

void PresetAwareView::setPresetSelection(const Presets& presets) {
    selectedPresetInfo_ = presets;
    update();
}

void PresetAwareView::presetsHaveChanged() {
    // The copy keeps the setter from being handed the very member it assigns to. The setter is
    // virtual, so a subclass's override runs too.
    setPresetSelection(presetsProvider_ ? presetsProvider_() : Presets(selectedPresetInfo_));
}

void PresetAwareView::setSelectedVideos(const std::vector<std::shared_ptr<VideoRecording>>& videos) {
    setVideoRecording(videos.empty() ? nullptr : videos.front());
}

void PresetAwareView::setVideoRecording(const std::shared_ptr<VideoRecording>& recording) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Removed before recording_ lets go of the old recording, whose raw pointer was given at
    // registration.
    if (propertiesObserver_) center.removeObserver(propertiesObserver_);
    // Zero means no registration, which the destructor tests for.
    propertiesObserver_ = 0;
    recording_ = recording;
    if (recording_) {
        propertiesObserver_ = center.addObserver(
            kRecordingPropertiesUpdates, [this](const platform::Notification&) { refreshView(); }, recording_.get());
    }
    update();
}
