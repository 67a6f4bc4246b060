/*
 * Refuses a job before any output is made, raising "BadJob" at the first rule broken. The checks
 * run from cheap to costly: paths through stat calls, then the numbers in the parameters, and last
 * the source movie itself, opened for its length, natural size and frame rate. Nothing is stored
 * between them, and each reads the job afresh. Limits that depend on the source, such as a
 * percentage scale or the frame count, can only be judged in the last step.
 */
#include "DravelServer/Job/JobChecks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "QuickTime/QTMovieAdditions.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Paths.h"
#include "imaging/PixelBuffer.h"
#include "media/EditedMovie.h"
#include "media/MediaTime.h"

namespace {

constexpr const char* kBadJob = "BadJob";

// Each result completes the phrase "it is ..." in the messages of checkPaths.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Compares device and inode rather than text, so two spellings of a path, a symbolic link or a
// hard link to one file all count as the same. A path that is empty or does not exist matches
// nothing, which lets a destination that is yet to be created pass.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// 1500 at a scale of 600 is 2.5 s. A scale of zero or less gives 0 instead of a division by zero.
double seconds(const platform::Time& time) {
    return time.scale > 0 ? static_cast<double>(time.value) / time.scale : 0.0;
}

}  // namespace

// checkPaths has to come before checkAgainstSource, because it turns away a FIFO or device that
// opening could block on.
void JobChecks::check(const ExportParameters& job) {
    checkPaths(job);
    checkSizes(job);
    checkAgainstSource(job);
}

void JobChecks::checkPaths(const ExportParameters& job) {
    const std::string& destination = job.destinationMovieFilename();
    if (destination.empty() || destination.front() != '/')
        platform::Exception::raise(kBadJob, "The destination %@ is not an absolute path", destination);
    // The tilde is expanded before the test, so "~/tmp" can pass as absolute. An empty temporary
    // folder is accepted.
    const std::string temporary = platform::paths::expandTilde(job.temporaryFileLocation());
    if (!temporary.empty() && temporary.front() != '/')
        platform::Exception::raise(kBadJob, "The temporary folder %@ is not an absolute path",
                                   job.temporaryFileLocation());

    // The source: a regular file, or a folder of images; checked before anything opens it, so
    // a FIFO or a device never blocks the job.
    const std::string& source = job.sourceMovieFilename();
    struct stat info {};
    if (source.empty() || ::stat(source.c_str(), &info) != 0)
        platform::Exception::raise(kBadJob, "Cannot open the source %@: %s", source,
                                   source.empty() ? "no path" : std::strerror(errno));
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        platform::Exception::raise(kBadJob, "Cannot open the source %@: it is %@, not a movie file", source,
                                   kindOf(info.st_mode));

    // The destination: replaced only when it is a file or a link (a folder for a folder output).
    if (::lstat(destination.c_str(), &info) == 0) {
        // lstat above sees a link itself, while stat here follows it: a link to a folder is
        // accepted and a dangling link is refused. A destination that does not exist yet skips
        // this whole block.
        if (job.outputIsAFolder()) {
            struct stat target {};
            if (::stat(destination.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
                platform::Exception::raise(kBadJob, "The destination folder %@ is not a folder", destination);
        } else if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            platform::Exception::raise(kBadJob, "Cannot place the movie at %@: it is %@", destination,
                                       kindOf(info.st_mode));
        }
    }
    // For a folder output the file at risk is the one inside it: destination /out with original
    // /in/a.mov compares /out/a.mov against the sources.
    std::string written = destination;
    if (job.outputIsAFolder())
        written = platform::format("%@/%@", destination,
                                   std::filesystem::path(job.originalSourceFilename()).filename().string());
    // The source and the original source may be different files, and neither may be overwritten.
    for (const std::string& original : {source, job.originalSourceFilename()})
        if (sameFile(original, written))
            platform::Exception::raise(kBadJob, "The destination %@ is the source movie %@", written, original);
}

void JobChecks::checkSizes(const ExportParameters& job) {
    const platform::Size& scale = job.newScale();
    const double limit = platform::imaging::PixelBuffer::kMaximumDimension;
    // NaN compares false with everything and would slip through the range tests, hence isfinite.
    // Zero is allowed: when both sides are 0, the percentage decides the size.
    if (!std::isfinite(scale.width) || !std::isfinite(scale.height) || scale.width < 0 || scale.height < 0 ||
        scale.width > limit || scale.height > limit)
        platform::Exception::raise(kBadJob, "The frame size %@ x %@ is outside 0 to %@ pixels",
                                   platform::format("%g", static_cast<double>(scale.width)),
                                   platform::format("%g", static_cast<double>(scale.height)),
                                   platform::format("%g", limit));
    // No upper bound is tested here, since the resulting frame size depends on the source;
    // checkAgainstSource applies it.
    const float percentage = job.newScalePercentage();
    if (!std::isfinite(percentage) || percentage < 0)
        platform::Exception::raise(kBadJob, "The scale of %@ %% is not a size",
                                   platform::format("%g", static_cast<double>(percentage)));
}

void JobChecks::checkAgainstSource(const ExportParameters& job) {
    struct stat info {};
    // A folder of images has no single movie to measure, so it skips the remaining checks.
    if (::stat(job.sourceMovieFilename().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    std::shared_ptr<platform::media::EditedMovie> movie;
    try {
        movie = platform::media::EditedMovie::open(job.sourceMovieFilename());
    } catch (const platform::Exception&) {
        return;  // the compressor reports why it cannot be read
    }
    const platform::Time length = movie->duration();
    const platform::TimeRange& selection = job.selection();
    double outputSeconds = seconds(length);
    // A selection without a positive duration and valid scales is ignored, and the whole movie
    // counts.
    if (selection.duration.value > 0 && selection.duration.scale > 0 && selection.start.scale > 0) {
        // A selection reaching past the end is clipped per track; one starting there holds nothing.
        if (platform::media::compareTimes(selection.start, length) >= 0)
            platform::Exception::raise(kBadJob, "The selection starts at %@ s, at or after the end of the movie (%@ s)",
                                       platform::format("%.3f", seconds(selection.start)),
                                       platform::format("%.3f", seconds(length)));
        // Keeps the part of the selection that overlaps the movie: for a 10 s movie, a selection
        // from 8 s lasting 5 s gives min(10, 13) - 8 = 2 s.
        outputSeconds = std::min(outputSeconds, seconds(platform::media::timeRangeEnd(selection))) -
                        std::max(0.0, seconds(selection.start));
    }

    const platform::Size natural = movie->naturalSize();
    const double percentage = job.newScalePercentage();
    const double limit = platform::imaging::PixelBuffer::kMaximumDimension;
    // The percentage matters only when no explicit size is set, the same condition scaleMovie() in
    // OldQTRecompressor uses. At 200 %, a 1920 x 1080 source is tested as 3840 x 2160.
    if (job.newScale().width == 0 && job.newScale().height == 0 && percentage != 0 &&
        (natural.width * percentage / 100 > limit || natural.height * percentage / 100 > limit))
        platform::Exception::raise(kBadJob, "A scale of %@ %% makes frames larger than %@ pixels",
                                   platform::format("%g", percentage), platform::format("%g", limit));

    double rate = job.frameRate();
    // The source's rate replaces the job's only when it is known; at 0 or below the job's own rate
    // stays.
    if (job.limitFpsToSourceMovieFps()) {
        const float sourceRate = QTMovie::frameRate(movie.get());
        if (sourceRate > 0) rate = sourceRate;
    }
    const double speed = job.changeMovieRate() ? job.changeMovieRateValue() : 1.0;
    // A rate or speed the clock refuses is reported by the compressor with its own reason.
    if (!(rate > 0) || !std::isfinite(rate) || !(speed > 0) || !std::isfinite(speed)) return;
    // Rate and speed are positive and finite by now, so the division is defined. 60 s at 25 frames
    // per second and double speed makes 60 * 25 / 2 = 750 frames.
    const double frames = outputSeconds * rate / speed;
    if (frames > kMaximumOutputFrames)
        platform::Exception::raise(kBadJob, "The output would have %@ frames, more than the limit of %@",
                                   platform::format("%.0f", frames), platform::format("%.0f", kMaximumOutputFrames));
}
