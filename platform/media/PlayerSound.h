#pragma once
// The preview's sound: the movie's first enabled sound track, decoded along its edit list on a
// thread of its own and played through the sound server's asynchronous API (PulseAudio, or
// PipeWire's Pulse service) on the server library's own thread. Its clock is the server's
// playback clock, latency included, so the picture follows what is heard.
//
// With no sound server the first attempt logs once for the process and the sound stays silent:
// `playedSeconds` answers none and the player runs the picture on its own clock. Nothing here
// ever waits for the server.

#include <memory>
#include <mutex>

#include "media/EditedMovie.h"
#include "media/MoviePlayer.h"

namespace platform::media {

// Null when the movie has no enabled sound track.
std::unique_ptr<PlayerSound> makePulseSound(const EditedMovie& movie, std::recursive_mutex* chunkLock);

// The application name the sound server shows for the preview's stream.
inline constexpr const char* kPlayerSoundClientName = "Pellux";

}  // namespace platform::media
