#pragma once
// The one generic dialog of every movie exporter: the video codec and sound format among those
// its muxer takes (each part can be left out), the quality and frame rate of the video, the
// rate and channels of the sound, and the allow-listed options that apply to the exporter and
// the chosen codec. Object names: "exportVideo", "videoCodec", "videoQuality", "videoFrameRate",
// "exportSound", "soundFormat", "soundSampleRate", "soundChannels", and "option.<key>" for each
// option (its first item, with no data, is the encoder's default).
//
// Threads: main thread only.

#include <QDialog>

#include "SettingsDialogs/SettingsDialogPresenter.h"

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;

class ExporterSettingsDialog : public QDialog {
    Q_OBJECT

public:
    ExporterSettingsDialog(const platform::media::ComponentRegistry& registry,
                           const platform::media::RegisteredComponent& exporter, const ExporterSettings& settings,
                           QWidget* parent = nullptr);

    ExporterSettings settings() const;

private:
    // Shows the options that apply to the chosen codec, keeping the values chosen so far.
    void rebuildOptions();
    std::map<std::string, std::string> chosenOptions() const;

    const platform::media::ComponentRegistry& registry_;
    const platform::media::RegisteredComponent& exporter_;
    const ExporterSettings original_;
    std::map<std::string, std::string> options_;  // values of options hidden by a codec change too
    QGroupBox* video_;
    QComboBox* videoCodec_;
    QComboBox* videoQuality_;
    QDoubleSpinBox* videoFrameRate_;
    QGroupBox* sound_;
    QComboBox* soundFormat_;
    QComboBox* soundSampleRate_;
    QComboBox* soundChannels_;
    QFormLayout* optionsForm_;
};
