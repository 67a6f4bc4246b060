#pragma once
// Private to platform/media: the one way this layer opens a movie file for reading.

#include <string>

#include "media/detail/FFmpeg.h"

namespace platform::media::detail {

// Owns the demuxer and the file it reads (opened by us, so the demuxer cannot open others).
struct DemuxerCloser {
    void operator()(AVFormatContext* c) const;
};
using Demuxer = std::unique_ptr<AVFormatContext, DemuxerCloser>;

// Opens a regular local file through the `file` protocol only, probes it, refuses playlists,
// concatenations, image-sequence patterns and anything not on the container allow-list, keeps
// QuickTime external data references off, and reads stream information. Raises
// kMovieFileException with the path and the reason.
Demuxer openInputFile(const std::string& path);

// Exposed for tests of the refusal rules: true when a demuxer of this name may be used.
bool demuxerAllowed(const char* name);

}  // namespace platform::media::detail
