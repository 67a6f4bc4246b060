#pragma once
// The preset summary panel: what the selected preset will do, in a video line and an audio line.
// With several presets selected it shows them in turn: each holds for 5 s, fades out in steps of
// 0.08 every 0.05 s, the next fades in, with the preset's name drawn large to the left.
//
// Threads: the main thread only; the timers run on its event loop.

#include <QTimer>

#include "Controls/PresetAwareView.h"

class PresetSummary : public PresetAwareView {
public:
    static constexpr int kHoldMilliseconds = 5000;
    static constexpr int kFadeStepMilliseconds = 50;
    // fadeDirection values.
    static constexpr int kNoFading = 0, kFadingOut = 1, kFadingIn = 2;

    explicit PresetSummary(QWidget* parent = nullptr);
    ~PresetSummary() override;

    void setPresetSelection(const Presets& presets) override;
    double currentAlpha() const { return currentAlpha_; }
    int currentPresetIndex() const { return currentPresetIndex_; }
    int fadeDirection() const { return fadeDirection_; }
    bool timerRunning() const { return timer_.isActive(); }
    // One fade step (the timer's work; public so that a test can step it).
    void modifyFadeVars();
    // The hold has ended: the fade out begins.
    void switchPresetInfo();
    // The lines drawn for the preset shown.
    std::string videoLine() const;
    std::string audioLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startFadeTimer();
    void stopFadeTimer();

    QTimer timer_;
    double currentAlpha_ = 0;
    int currentPresetIndex_ = 0;
    int fadeDirection_ = kNoFading;
    platform::NotificationCenter::ObserverToken valueObserver_ = 0;
};
