#pragma once
// One movie with what is needed to reach and write it: the file path, the data reference made
// from it, the open movie storage (the "data handler") and whether the holder owns the movie.
// The engine keeps one for the source of a job, one per movie file it writes, one for the
// flattened result.
//
// Threads: a holder is used by one worker thread at a time (owner thread only, no lock). Where a
// movie must be made on the main thread, `setupMovieFromDataRefs` hands that step to the main
// run loop and waits; a failure there is raised again on the waiting worker. Called on the main
// thread, the step runs inline.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KVDCommonTiger/ErrorException.h"
#include "KVDCommonTiger/Logging.h"
#include "QuickTime/FourCharCode.h"
#include "media/EditedMovie.h"
#include "media/Track.h"

// Toolbox results the holder answers with.
inline constexpr OSStatus kFileNotFoundErr = -43;
inline constexpr OSStatus kIOErr = -36;
inline constexpr OSStatus kNoMovieFoundErr = -2048;
inline constexpr OSStatus kComponentNotThreadSafeErr = -2098;

// Movie storage flags.
inline constexpr std::uint32_t kNewMovieActive = 1;
inline constexpr std::uint32_t kCreateMovieFileDontCreateResFile = 0x10000000;
inline constexpr std::uint32_t kCreateMovieFileDeleteCurFile = 0x80000000;
// High quality, play every frame, deinterlace fields.
inline constexpr std::uint32_t kHighQualityPlayHints = 0x04040100;

class MovieVars : public platform::Object, public Loggable<MovieVars> {
public:
    static constexpr const char* kClassName = "MovieVars";
    using Movie = std::shared_ptr<platform::media::EditedMovie>;
    // Makes the movie of a path on the calling thread. Raising ErrorException with
    // kComponentNotThreadSafeErr means "only on the main thread".
    using MovieFactory = std::function<Movie(const std::string& path)>;

    // initWithName: nothing is opened.
    explicit MovieVars(std::string path);
    ~MovieVars() override;
    MovieVars(const MovieVars&) = delete;
    MovieVars& operator=(const MovieVars&) = delete;

    // A holder whose movie storage is created at `path` (through a scratch file) and left open.
    static std::unique_ptr<MovieVars> allocNewMovie(const std::string& path);

    std::string className() const override { return kClassName; }
    std::string description() const override { return pathToMovie_; }

    const std::string& pathToMovie() const { return pathToMovie_; }
    void setPathToMovie(std::string path) { pathToMovie_ = std::move(path); }
    // The data reference is the checked full path; none until set up.
    const std::optional<std::string>& movieDataRef() const { return movieDataRef_; }
    void setMovieDataRef(std::optional<std::string> ref) { movieDataRef_ = std::move(ref); }
    OSType movieDataRefType() const { return movieDataRefType_; }
    void setMovieDataRefType(OSType type) { movieDataRefType_ = type; }
    // The path of the open movie storage; none while no storage is open.
    const std::optional<std::string>& movieDataHandler() const { return movieDataHandler_; }
    void setMovieDataHandler(std::optional<std::string> handler) { movieDataHandler_ = std::move(handler); }
    std::int16_t movieResId() const { return movieResId_; }
    bool deallocMovie() const { return deallocMovie_; }
    bool canOperateOnAThread() const { return canOperateOnAThread_; }

    // The movie, made from the data reference when none is held yet; "NoDataRefs" without one.
    const Movie& movie();
    // Stores a movie unchanged (ownership flag untouched).
    void setMovie(Movie movie) { movie_ = std::move(movie); }
    bool hasMovie() const { return movie_ != nullptr; }

    void setupReferencesTo(const std::string& path) { setupReferencesTo(path, false); }
    void setupReferencesTo(const std::string& path, bool notFoundOK);
    void setupMovieStorage(std::uint32_t flags);
    void openExistingMovieStorage(std::uint32_t flags);
    // Writes the movie into its storage atomically: the file is never left half-written.
    void addMovieToStorage();
    void closeMovieStorage();
    void setupMovieFromDataRefs();
    // Main thread only.
    void newMovieOnMainThread();
    void attachToCurrentThread();
    void detachFromCurrentThread();
    void removeMovieFromDisk();
    void extendVideoToEnd();
    platform::media::CleanAperture cleanAperture();
    platform::media::PixelAspectRatio pixelAspectRatio();

    // How movies are made; the layer's own opening unless replaced (tests).
    void setMovieFactory(MovieFactory factory) { factory_ = std::move(factory); }

private:
    static OSStatus statusOf(const platform::Exception& e);

    // Owner thread only.
    std::int16_t movieResId_ = 0;
    std::optional<std::string> movieDataRef_;
    OSType movieDataRefType_ = 0;
    std::optional<std::string> movieDataHandler_;
    Movie movie_;
    bool deallocMovie_ = true;
    bool canOperateOnAThread_ = false;
    std::string pathToMovie_;
    MovieFactory factory_;
};
