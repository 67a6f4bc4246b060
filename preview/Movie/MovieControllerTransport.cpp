/*
 * Passes the control calls that take arguments or return a value on to the movie preview's
 * controller; the plain operations go through `act` in the header. Each call looks the controller
 * up again and tests the pointer before using it, so no pointer is kept between calls.
 */
#include "Movie/MovieControllerTransport.h"

#include "VideoRecording.h"

platform::Time MovieControllerTransport::movieTimeForPercentage(double fraction) const {
    const MoviePreviewController* c = controller();
    return c ? c->movieTimeForPercentage(fraction) : platform::Time{};
}

double MovieControllerTransport::scrubberValueForCurrentTime() const {
    const MoviePreviewController* c = controller();
    return c ? c->scrubberValueForCurrentTime() : 0.0;
}

platform::Time MovieControllerTransport::currentTime() const {
    const MoviePreviewController* c = controller();
    return c ? c->currentTime() : platform::Time{};
}

void MovieControllerTransport::setCurrentTime(const platform::Time& time) {
    if (MoviePreviewController* c = controller()) c->setCurrentTime(time);
}

platform::Time MovieControllerTransport::nextInterestingTimeFromTime(const platform::Time& time, int amount) const {
    const MoviePreviewController* c = controller();
    // Without a controller the caller gets its own time back, so a search for the next point stays
    // where it was.
    return c ? c->nextInterestingTimeFromTime(time, amount) : time;
}

bool MovieControllerTransport::isPlaying() const {
    const MoviePreviewController* c = controller();
    return c && c->isPlaying();
}

bool MovieControllerTransport::isShowingRecording(const VideoRecording& recording) const {
    const MoviePreviewController* c = controller();
    // Compares addresses: another object describing the same recording does not count.
    return c && c->recording().get() == &recording;
}

void MovieControllerTransport::advanceFrame(int amount) {
    if (MoviePreviewController* c = controller()) c->advanceFrame(amount);
}
