#pragma once
// The sound compression dialog: format (the registry's sound encoders), sample rate, sample
// size (linear PCM only) and channels. Encoders limited to one rate or channel count fix those
// widgets. Object names: "format", "sampleRate", "sampleSize", "channels".
//
// Threads: main thread only.

#include <QDialog>

#include "SettingsDialogs/SettingsDialogPresenter.h"

class QComboBox;

class SoundSettingsDialog : public QDialog {
    Q_OBJECT

public:
    SoundSettingsDialog(const platform::media::ComponentRegistry& registry, const SoundCompressionSettings& settings,
                        const QString& title, QWidget* parent = nullptr);

    SoundCompressionSettings settings() const;

private:
    void formatChanged();

    const platform::media::ComponentRegistry& registry_;
    QComboBox* format_;
    QComboBox* sampleRate_;
    QComboBox* sampleSize_;
    QComboBox* channels_;
};
