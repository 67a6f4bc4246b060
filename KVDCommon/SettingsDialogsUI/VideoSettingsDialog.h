#pragma once
// The video compression dialog: codec (the registry's compressors), quality on a slider over
// the quality table, frame rate, key frames, data rate and multipass. The widgets carry object
// names ("codec", "quality", "frameRate", "keyFrameRate", "dataRate", "multipass") so that
// tests and accessibility tools can find them.
//
// Threads: main thread only.

#include <QDialog>

#include <vector>

#include "SettingsDialogs/SettingsDialogPresenter.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QSpinBox;

class VideoSettingsDialog : public QDialog {
    Q_OBJECT

public:
    VideoSettingsDialog(const platform::media::ComponentRegistry& registry, const VideoCompressionSettings& settings,
                        const VideoDialogRequest& request, QWidget* parent = nullptr);

    // The settings as the widgets show them; what the dialog does not edit stays as given.
    VideoCompressionSettings settings() const;

private:
    void showQualityLabel();

    const VideoCompressionSettings original_;
    const bool dataRateInKilobits_;
    std::vector<std::uint32_t> qualities_;  // the quality table in ascending order
    int originalQualityPosition_ = 0;
    QComboBox* codec_;
    QSlider* quality_;
    QLabel* qualityLabel_;
    QDoubleSpinBox* frameRate_;
    QSpinBox* keyFrameRate_;
    QSpinBox* dataRate_;
    QCheckBox* multipass_;
};
