#pragma once
// For the preview tests: a store with the model bound, a recording of a tiny fixture movie, a
// preset, a fake preview controller over the recording's duration, and screenshots kept under
// <build>/screenshots for review.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "../model/RecordingTestSupport.h"
#include "Controls/PreviewTransport.h"
#include "VideoRecording.h"
#include "media/MediaTime.h"

namespace preview_test {

// The user defaults the tests write (display formats, the crop outline) go to a private home,
// fixed before the standard defaults are first used.
inline QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}
inline const bool kPrivateHome = [] {
    ::setenv("HOME", home().path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home().path() + "/config").toLocal8Bit().constData(), 1);
    return true;
}();

inline QString saveScreenshot(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + "/" + name + ".png";
    image.save(path);
    return path;
}

// A store, a recording of a 4 s movie at 25 frames a second and a preset.
struct ModelFixture {
    ModelFixture() {
        context = model_test::makeContext(folder.storePath());
        fixtures::MovieSpec spec;
        spec.frames = 100;
        const std::string path = fixtures::makeMovie(folder.path() + "/Clip.mov", spec);
        recording = VideoRecording::recordingFrom(path, *context);
        preset = model_test::makePreset(*context, "Small");
    }
    ModelTestFolder folder;
    std::shared_ptr<platform::store::ManagedObjectContext> context;
    std::shared_ptr<VideoRecording> recording;
    CompressionPreset::Ref preset;
};

// The preview controller as the controls see it, over a movie of `duration` with frames of
// `frameDuration` units; transport calls are counted.
class FakeTransport final : public PreviewTransport {
public:
    explicit FakeTransport(platform::Time duration, std::int64_t frameDuration)
        : duration_(duration), frame_(frameDuration), current_{0, duration.scale, 0} {}

    platform::Time movieTimeForPercentage(double fraction) const override {
        const double f = std::clamp(fraction, 0.0, 1.0);
        return {static_cast<std::int64_t>(std::trunc(static_cast<double>(duration_.value) * f)), current_.scale, 0};
    }
    double scrubberValueForCurrentTime() const override {
        return static_cast<double>(current_.value) / static_cast<double>(duration_.value);
    }
    platform::Time currentTime() const override { return current_; }
    void setCurrentTime(const platform::Time& time) override {
        current_ = platform::media::convertTime(time, duration_.scale);
    }
    platform::Time nextInterestingTimeFromTime(const platform::Time& time, int amount) const override {
        const platform::Time t = platform::media::convertTime(time, duration_.scale);
        const std::int64_t next =
            std::clamp<std::int64_t>(t.value + (amount > 0 ? frame_ : -frame_), 0, duration_.value);
        return {next, duration_.scale, 0};
    }
    bool isPlaying() const override { return playing; }
    bool isShowingRecording(const VideoRecording& recording) const override { return &recording == shown; }
    void playOrPause() override {
        ++playOrPauseCalls;
        playing = !playing;
    }
    void stopRate() override { ++stopRateCalls; }
    void increaseMovieRate() override { ++increaseCalls; }
    void decreaseMovieRate() override { ++decreaseCalls; }
    void playForwards() override { ++forwardsCalls; }
    void playBackwards() override { ++backwardsCalls; }
    void advanceFrame(int amount) override { advanced += amount; }
    void goToBeginning() override { ++beginningCalls; }
    void goToEnd() override { ++endCalls; }
    void volumeUp() override { ++volumeUpCalls; }
    void volumeDown() override { ++volumeDownCalls; }
    void volumeToMaximum() override { ++volumeMaxCalls; }
    void volumeToMinimum() override { ++volumeMinCalls; }

    bool playing = false;
    const VideoRecording* shown = nullptr;
    int playOrPauseCalls = 0, stopRateCalls = 0, increaseCalls = 0, decreaseCalls = 0, forwardsCalls = 0,
        backwardsCalls = 0, advanced = 0, beginningCalls = 0, endCalls = 0, volumeUpCalls = 0, volumeDownCalls = 0,
        volumeMaxCalls = 0, volumeMinCalls = 0;

private:
    platform::Time duration_;
    std::int64_t frame_;
    platform::Time current_;
};

}  // namespace preview_test
