// libFuzzer target: the fuzz input is written to a private temporary file, opened as a movie,
// indexed, and its first video frames decoded. Only platform::Exception may come out.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "foundation/Exception.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"

namespace {
constexpr std::size_t kMaximumInput = 1 << 20;
constexpr int kFramesDecoded = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaximumInput) return 0;
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/movie-fuzz-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    try {
        auto movie = platform::media::Movie::open(path);
        for (std::size_t t = 0; t < movie->trackCount(); ++t) {
            movie->media(t);
            if (movie->track(t).mediaType() != platform::media::kVideoMediaType) continue;
            platform::media::FrameDecoder decoder(movie, t);
            for (int i = 0; i < kFramesDecoded && decoder.nextFrame(); ++i) {
            }
        }
    } catch (const platform::Exception&) {
    }
    ::unlink(path.c_str());
    return 0;
}
