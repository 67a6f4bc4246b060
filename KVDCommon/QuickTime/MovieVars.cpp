#include "QuickTime/MovieVars.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "KVDCommonTiger/NameForTempFile.h"
#include "KVDCommonTiger/OwnedTemporaryNames.h"
#include "QuickTime/QTMovieAdditions.h"
#include "foundation/runloop/MainThread.h"

namespace {

constexpr OSType kAliasDataRefType = fourCharCode("alis");

OSStatus statusOfErrno(int code) {
    return code == ENOENT || code == ENOTDIR ? kFileNotFoundErr : kIOErr;
}

}  // namespace

MovieVars::MovieVars(std::string path) : pathToMovie_(std::move(path)), factory_(platform::media::EditedMovie::open) {}

MovieVars::~MovieVars() {
    try {
        closeMovieStorage();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
    }
    // An owned movie is released exactly once here; a borrowed one is only dropped.
    movie_.reset();
}

OSStatus MovieVars::statusOf(const platform::Exception& e) {
    if (const auto* error = dynamic_cast<const ErrorException*>(&e))
        return static_cast<OSStatus>(error->error().code());
    return kNoMovieFoundErr;
}

const MovieVars::Movie& MovieVars::movie() {
    if (!movie_) {
        if (!movieDataRef_)
            platform::Exception::raise("NoDataRefs",
                                       "No data refs have been setup yet - set those before asking for the movie");
        setupMovieFromDataRefs();
    }
    return movie_;
}

void MovieVars::setupReferencesTo(const std::string& path, bool notFoundOK) {
    movieDataRef_.reset();
    movieDataRefType_ = 0;
    struct stat info {};
    OSStatus result = 0;
    if (path.empty() || path.front() != '/')
        result = kFileNotFoundErr;
    else if (::stat(path.c_str(), &info) != 0)
        result = statusOfErrno(errno);
    if (result != 0 && !(result == kFileNotFoundErr && notFoundOK))
        platform::Exception::raise("MovieVars", "Cannot setup data reference to %@, %d", path, result);
    movieDataRef_ = path;
    movieDataRefType_ = kAliasDataRefType;
}

void MovieVars::setupMovieStorage(std::uint32_t flags) {
    if (!movieDataRef_) platform::Exception::raise("MovieVars", "Cannot setup movie storage, %d", kFileNotFoundErr);
    // Truncating in place (rather than unlinking) keeps a reserved temporary name reserved.
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | ((flags & kCreateMovieFileDeleteCurFile) ? O_TRUNC : 0);
    const int fd = ::open(movieDataRef_->c_str(), mode, 0644);
    if (fd < 0) platform::Exception::raise("MovieVars", "Cannot setup movie storage, %d", statusOfErrno(errno));
    ::close(fd);
    movieDataHandler_ = *movieDataRef_;
    movie_ = platform::media::EditedMovie::makeEmpty();
    deallocMovie_ = true;
}

void MovieVars::openExistingMovieStorage(std::uint32_t) {
    struct stat info {};
    if (!movieDataRef_ || ::stat(movieDataRef_->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        platform::Exception::raise("MovieVars", "Cannot open existing movie storage, %d", kFileNotFoundErr);
    movieDataHandler_ = *movieDataRef_;
}

void MovieVars::addMovieToStorage() {
    if (!movie_)
        platform::Exception::raise("MovieVars", "Cannot add movie to storage - no movie var for %@", pathToMovie_);
    if (!movieDataHandler_)
        platform::Exception::raise("MovieVars", "Cannot add movie to storage - no movie data handler for %@",
                                   pathToMovie_);
    try {
        movie_->saveReference(*movieDataHandler_);
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        platform::Exception::raise("MovieVars", "Cannot add movie to storage - error %d (path: %@)", kIOErr,
                                   pathToMovie_);
    }
}

void MovieVars::closeMovieStorage() {
    movieDataHandler_.reset();
    if (movie_ && deallocMovie_) movie_.reset();
}

void MovieVars::setupMovieFromDataRefs() {
    if (!movieDataRef_)
        platform::Exception::raise("NoDataRefs",
                                   "No data refs have been setup yet - set those before asking for the movie");
    try {
        movie_ = factory_(*movieDataRef_);
    } catch (const platform::Exception& e) {
        const OSStatus status = statusOf(e);
        if (status != kComponentNotThreadSafeErr) {
            log("%@", e.reason());
            platform::Exception::raise("NoMovie", "Could not create the movie reference (err %d): %@", status,
                                       e.reason());
        }
        // Runs inline on the main thread; from a worker it waits, and a failure there is
        // raised again here.
        platform::performOnMain([this] { newMovieOnMainThread(); }, platform::WaitMode::Wait);
        if (canOperateOnAThread_) attachToCurrentThread();
    }
    deallocMovie_ = true;
}

void MovieVars::newMovieOnMainThread() {
    try {
        movie_ = factory_(*movieDataRef_);
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        platform::Exception::raise("NoMovie", "Could not create the movie reference on the main thread (err %d)",
                                   statusOf(e));
    }
    movie_->setPlayHints(kHighQualityPlayHints, kHighQualityPlayHints);
    // Our movies hold no thread-bound state, so the detach always succeeds.
    canOperateOnAThread_ = true;
}

void MovieVars::attachToCurrentThread() {
    if (!movie_)
        log("** Warning: Attempting to attach movie to current thread - but no movie var exists for %@", pathToMovie_);
}

void MovieVars::detachFromCurrentThread() {}

void MovieVars::removeMovieFromDisk() {
    if (pathToMovie_.empty()) return;
    std::error_code error;
    if (!std::filesystem::remove(pathToMovie_, error) || error)
        log("*** Warning: Could not remove movie file %@", pathToMovie_);
}

void MovieVars::extendVideoToEnd() {
    const Movie& m = movie();
    if (!m) platform::Exception::raise("CantDoThis", "Unable to create the QTMovie, no movie returned from self");
    QTMovie(m).extendVideoToEnd();
}

namespace {

template <class Record, class Read>
Record readImageProperty(MovieVars& holder, const char* name, Read read) {
    Record answer{};
    const MovieVars::Movie& m = holder.movie();
    for (std::size_t t = 0; t < m->trackCount(); ++t) {
        const platform::media::Track& track = m->track(t);
        if (track.mediaType() != platform::media::kVideoMediaType) continue;
        // One sample description per track in this layer.
        const int count = 1;
        holder.log("We've %d image description counts for track %d", count, static_cast<int>(t + 1));
        for (int j = 1; j <= count; ++j) {
            if (const std::optional<Record> value = read(track.sampleDescription()))
                answer = *value;
            else
                holder.log(std::string("Couldn't get ") + name + " for image desc at index %d", j);
        }
    }
    return answer;
}

}  // namespace

platform::media::CleanAperture MovieVars::cleanAperture() {
    using platform::media::CleanAperture;
    return readImageProperty<CleanAperture>(*this, "clap", [](const platform::media::SampleDescription& d) {
        return d.cleanAperture == CleanAperture{} ? std::nullopt : std::optional(d.cleanAperture);
    });
}

platform::media::PixelAspectRatio MovieVars::pixelAspectRatio() {
    return readImageProperty<platform::media::PixelAspectRatio>(
        *this, "pasp", [](const platform::media::SampleDescription& d) { return d.pixelAspectRatio; });
}

std::unique_ptr<MovieVars> MovieVars::allocNewMovie(const std::string& path) {
    auto holder = std::make_unique<MovieVars>(path);
    const std::string scratch =
        FileManager::defaultManager().nameForTempFile(std::nullopt, ownedTemporaryPrefix("movietemp"));
    holder->setupReferencesTo(scratch);
    holder->setupMovieStorage(kCreateMovieFileDeleteCurFile | kCreateMovieFileDontCreateResFile);
    holder->closeMovieStorage();
    if (path != scratch) {
        std::error_code error;
        std::filesystem::remove(path, error);
        if (!std::filesystem::copy_file(scratch, path, std::filesystem::copy_options::overwrite_existing, error) ||
            error) {
            std::filesystem::remove(scratch, error);
            platform::Exception::raise("NoMovieFile", "Failed to copy the movie file %@ to %@", scratch, path);
        }
        std::filesystem::remove(scratch, error);
    }
    holder->setupReferencesTo(path, true);
    holder->setupMovieStorage(kNewMovieActive);
    return holder;
}
