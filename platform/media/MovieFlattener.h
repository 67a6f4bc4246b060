#pragma once
// Flattening by stream copy: the samples of a movie's enabled video and sound tracks inside a
// time range are copied, without re-encoding, into a new self-contained movie file. Video starts
// from the key frame at or before the range's start; the frames before the start are kept as
// pre-roll with negative times, which the QuickTime muxer hides behind its edit list, so the cut
// is exact to the frame. The end is exact as well: where B-frames just before the end refer to a
// frame after it, the last group of pictures is encoded again (H.264; see detail/VideoCutEnd.h).
// Sound is cut to whole packets, except PCM, which is cut to the sample (detail/PcmCut.h).
//
// Threads: runs on the calling thread; reads the movie's file itself.

#include <string>

#include "foundation/Time.h"
#include "media/MovieWriter.h"

namespace platform::media {

class Movie;

// Raises kMovieWriteException (kMovieFileException for reading); the destination then is unchanged.
void flattenMovie(const Movie& movie, const TimeRange& range, const std::string& destination,
                  MovieContainer container = MovieContainer::QuickTimeMovie);

}  // namespace platform::media
