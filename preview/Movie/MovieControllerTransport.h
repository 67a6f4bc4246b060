#pragma once
// The preview controls' transport over the movie preview area's controller. It holds the area
// weakly: once the area is gone every call does nothing and answers as for an empty movie, so
// the controls may outlive the area in either order of destruction.
//
// Threads: the main thread.

#include <QPointer>

#include "Controls/PreviewTransport.h"
#include "Movie/MoviePreviewArea.h"

class MovieControllerTransport final : public PreviewTransport {
public:
    explicit MovieControllerTransport(MoviePreviewArea* area) : area_(area) {}

    platform::Time movieTimeForPercentage(double fraction) const override;
    double scrubberValueForCurrentTime() const override;
    platform::Time currentTime() const override;
    void setCurrentTime(const platform::Time& time) override;
    platform::Time nextInterestingTimeFromTime(const platform::Time& time, int amount) const override;
    bool isPlaying() const override;
    bool isShowingRecording(const VideoRecording& recording) const override;

    void playOrPause() override { act(&MoviePreviewController::playOrPause); }
    void stopRate() override { act(&MoviePreviewController::stopRate); }
    void increaseMovieRate() override { act(&MoviePreviewController::increaseMovieRate); }
    void decreaseMovieRate() override { act(&MoviePreviewController::decreaseMovieRate); }
    void playForwards() override { act(&MoviePreviewController::playForwards); }
    void playBackwards() override { act(&MoviePreviewController::playBackwards); }
    void advanceFrame(int amount) override;
    void goToBeginning() override { act(&MoviePreviewController::goToBeginning); }
    void goToEnd() override { act(&MoviePreviewController::goToEnd); }
    void volumeUp() override { act(&MoviePreviewController::volumeUp); }
    void volumeDown() override { act(&MoviePreviewController::volumeDown); }
    void volumeToMaximum() override { act(&MoviePreviewController::volumeToMaximum); }
    void volumeToMinimum() override { act(&MoviePreviewController::volumeToMinimum); }

private:
    MoviePreviewController* controller() const {
        MoviePreviewArea* area = area_.data();
        return area ? area->controllerIfAny() : nullptr;
    }
    void act(void (MoviePreviewController::*operation)()) {
        if (MoviePreviewController* c = controller()) (c->*operation)();
    }

    QPointer<MoviePreviewArea> area_;
};
