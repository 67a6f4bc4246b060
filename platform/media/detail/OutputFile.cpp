/*
 * Muxes a movie into a hidden temporary file and moves it into place at the end. The constructor
 * creates that file and the muxer context; the caller adds streams through context(), then calls
 * start, write for each packet, and finish. The flags started_ and finished_ refuse calls made out
 * of that order, and finished_ also tells the destructor whether there is a temporary file to
 * remove.
 */
#include "media/detail/OutputFile.h"
#include "foundation/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "media/MediaErrors.h"

namespace platform::media::detail {

namespace {

void syncPath(const std::string& path, int flags) {
    // A fresh descriptor is enough, since fsync flushes the file's data whichever descriptor wrote
    // it. The same routine syncs folders.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) Exception::raise(kMovieWriteException, "Cannot open %@ to sync it: %@", path, std::strerror(errno));
    const int result = ::fsync(fd);
    // Saved because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) Exception::raise(kMovieWriteException, "Cannot sync %@: %@", path, std::strerror(error));
}

// Read without umask(2), which would change the mask for every thread for a moment.
mode_t currentUmask() {
    FILE* status = std::fopen("/proc/self/status", "re");
    // Used when the status file cannot be opened or has no such line; movies then get mode 0644.
    mode_t mask = 022;
    if (!status) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "Umask:", 6) == 0) {
            // The value is octal, and strtoul skips the tab before it.
            mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
            break;
        }
    std::fclose(status);
    return mask;
}

}  // namespace

OutputFile::OutputFile(std::string destination, const char* muxer) : destination_(std::move(destination)) {
    const AVOutputFormat* format = av_guess_format(muxer, nullptr, nullptr);
    if (!format)
        Exception::raise(kMovieWriteException, "Cannot write %@: this FFmpeg has no %@ muxer", destination_, muxer);
    const std::string folder = platform::paths::folderOf(destination_);
    const std::string name =
        destination_.substr(destination_.rfind('/') == std::string::npos ? 0 : destination_.rfind('/') + 1);
    if (name.empty()) Exception::raise(kMovieWriteException, "Cannot write %@: no file name", destination_);
    // The temporary file shares the destination's folder because rename cannot cross file systems.
    // For a.mov in /films the pattern is /films/.a.mov.XXXXXX.
    std::string pattern = folder + "/." + name + ".XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) Exception::raise(kMovieWriteException, "Cannot write %@: %@", destination_, std::strerror(errno));
    // A movie is an ordinary document: rw-r--r-- less the umask.
    ::fchmod(fd, 0666 & ~currentUmask());
    ::close(fd);
    temporaryPath_ = buffer.data();

    AVFormatContext* context = nullptr;
    const int result = avformat_alloc_output_context2(&context, format, nullptr, nullptr);
    if (result < 0 || !context) {
        // The destructor does not run when a constructor throws, so the temporary file has to be
        // removed here.
        discard();
        Exception::raise(kMovieWriteException, "Cannot write %@: %@", destination_, errorText(result));
    }
    context_.reset(context);
}

OutputFile::~OutputFile() {
    if (!finished_) discard();
}

void OutputFile::discard() noexcept {
    // avformat_free_context does not close the output, so it is closed here while context_ still
    // exists. After finish has closed it, pb is null and this is skipped.
    if (context_ && context_->pb) avio_closep(&context_->pb);
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
}

void OutputFile::start(AVDictionary** muxerOptions) {
    if (started_) Exception::raise(kMovieWriteException, "Movie %@ has already been started", destination_);
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + temporaryPath_;
    const int opened = avio_open2(&context_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    check(opened, kMovieWriteException, "Cannot write " + destination_);
    // Muxers that reopen their output to rewrite it (MP4's "faststart") find it by this name.
    av_freep(&context_->url);
    // The context frees its url with FFmpeg's allocator, so the copy must come from there too.
    context_->url = av_strdup(url.c_str());
    if (!context_->url) throw std::bad_alloc();
    // Options the muxer does not recognise stay in the dictionary, which the caller still has to
    // free.
    check(avformat_write_header(context_.get(), muxerOptions), kMovieWriteException,
          "Cannot start movie " + destination_);
    started_ = true;
}

void OutputFile::write(AVPacket* packet) {
    if (!started_ || finished_)
        Exception::raise(kMovieWriteException, "Movie %@ is not open for samples", destination_);
    // FFmpeg takes over the reference of a reference-counted packet and may hold it back to
    // interleave the streams, so the caller must not expect its contents afterwards.
    check(av_interleaved_write_frame(context_.get(), packet), kMovieWriteException,
          "Cannot write a sample to " + destination_);
}

void OutputFile::finish() {
    if (!started_ || finished_)
        Exception::raise(kMovieWriteException, "Movie %@ is not open for finishing", destination_);
    // The trailer also flushes packets still queued for interleaving, so the output must stay open
    // until it is written.
    check(av_write_trailer(context_.get()), kMovieWriteException, "Cannot finish movie " + destination_);
    // Closing flushes the last buffered bytes and can fail. It nulls pb either way, so discard
    // will not close it again.
    const int closed = avio_closep(&context_->pb);
    check(closed, kMovieWriteException, "Cannot finish movie " + destination_);
    // Synced before the rename, so that a crash cannot leave the destination's name on a file
    // whose data never reached the disk.
    syncPath(temporaryPath_, O_RDONLY);
    // A movie takes the place of a file or a link only: never of a folder, device, FIFO or socket.
    struct stat existing {};
    // lstat judges a symbolic link itself rather than its target, matching rename, which replaces
    // the link. If nothing is there, the rename simply goes ahead.
    if (::lstat(destination_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        Exception::raise(kMovieWriteException, "Cannot move the finished movie to %@: %@ is not a regular file",
                         destination_, destination_);
    if (::rename(temporaryPath_.c_str(), destination_.c_str()) != 0)
        Exception::raise(kMovieWriteException, "Cannot move the finished movie to %@: %@", destination_,
                         std::strerror(errno));
    // Set before the folder sync: if that raises, the movie is already in place and the destructor
    // has nothing to discard.
    finished_ = true;
    // Makes the rename itself durable, since the new name is stored in the folder.
    syncPath(platform::paths::folderOf(destination_), O_RDONLY | O_DIRECTORY);
}

}  // namespace platform::media::detail
