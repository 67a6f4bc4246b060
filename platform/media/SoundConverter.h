#pragma once
// Converts the sound tracks of an edited movie into a new movie file: each sound track is
// decoded along its edit list (empty segments become silence), resampled with libswresample to
// the asked rate and channel count, and encoded by a registered sound encoder. Tracks of other
// kinds are left out. The file appears under its name only when the whole conversion succeeded;
// a cancelled or failed conversion leaves the destination as it was.
//
// Segments that play their media at another rate keep the media's own length.
//
// Threads: runs on the calling thread; the progress callback is called there. With a chunk lock
// the conversion holds it while it opens a source and while it reads and decodes each packet
// (never while resampling, encoding or writing, which touch nothing shared), so a thread that
// shares that lock waits at most one packet's decoding; progress is only reported in a chunk.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "media/ComponentRegistry.h"
#include "media/EditedMovie.h"

namespace platform::media {

struct SoundConversionFormat {
    int sampleRate = 44100;    // the encoder's fixed rate wins when it has one
    int channelCount = 2;      // likewise
    std::int64_t bitRate = 0;  // bits per second for compressed formats; 0 chooses 64 kbit/s per channel
};

// Called with the fraction done (0 ... 1); answering false cancels the conversion.
using SoundConversionProgress = std::function<bool(double fraction)>;

enum class SoundConversionResult { Completed, Cancelled };

struct SoundConversionSummary {
    SoundConversionResult result = SoundConversionResult::Completed;
    int tracksWritten = 0;
};

// Raises kMovieWriteException when the encoder cannot take the format or writing fails,
// kMovieFileException / kMovieDecodeException when a source cannot be read.
SoundConversionSummary convertSoundTracks(const EditedMovie& movie, const std::string& destination,
                                          const RegisteredComponent& soundEncoder, const SoundConversionFormat& format,
                                          const SoundConversionProgress& progress,
                                          std::recursive_mutex* chunkLock = nullptr);

}  // namespace platform::media
