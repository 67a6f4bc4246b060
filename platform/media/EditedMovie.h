#pragma once
// An editable movie whose tracks refer to tracks of real media files, each with its own edit
// list: the movie the engine builds, cuts, merges and stores. It comes from a real file (its
// tracks refer to that file), from a reference description (storage form 2, below), or empty.
//
// Reference descriptions are small keyed archives only this layer reads. One is trusted only
// when this process wrote exactly those bytes to that path (the record of written descriptions
// is process-wide); any other description is refused, wherever it lies.
//
// Threads: an edited movie belongs to one thread at a time (the job thread, or the main thread
// while it is being made). The source movies it refers to are shared, read-only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "foundation/Time.h"
#include "media/Movie.h"
#include "media/MovieWriter.h"
#include "media/Track.h"

namespace platform::media {

class EditedMovie {
public:
    // Where the movie was read from or is to be written.
    enum class Storage { None, MediaFile, Reference };

    // An empty movie counting time in `timeScale` units.
    static std::shared_ptr<EditedMovie> makeEmpty(std::int32_t timeScale = 600);
    // Tracks referring to the tracks of `movie`, with their edits.
    static std::shared_ptr<EditedMovie> fromMovie(std::shared_ptr<Movie> movie);
    // A reference description this process wrote, else a media file (Movie::open); raises
    // kMovieFileException for a description it did not write or that changed since.
    static std::shared_ptr<EditedMovie> open(const std::string& path);
    // True when the file starts like a reference description (whoever wrote it).
    static bool isReferenceDescription(const std::string& path);

    explicit EditedMovie(std::int32_t timeScale);
    EditedMovie(const EditedMovie&) = delete;
    EditedMovie& operator=(const EditedMovie&) = delete;

    std::int32_t timeScale() const { return timeScale_; }
    // The end of the longest track.
    Time duration() const;
    std::size_t trackCount() const { return tracks_.size(); }
    // Raises NSRangeException past the last track.
    Track& track(std::size_t index);
    const Track& track(std::size_t index) const;
    // The real movie a track's samples come from, and the track's index in it.
    const std::shared_ptr<Movie>& sourceMovie(std::size_t index) const;
    std::size_t sourceTrackIndex(std::size_t index) const;
    // The sample index of a track's source (in the source track's media time scale).
    std::shared_ptr<const Media> media(std::size_t index) const;
    // The first video track's display size; zero without video.
    Size naturalSize() const;

    // Adds a track referring to the same samples as track `trackIndex` of `source`, holding the
    // part of it in `range` (time in `source`'s scale; clipped to the track) from time 0.
    // Answers the new track's index; its duration is 0 when the range misses the track.
    std::size_t insertTrackSegment(const EditedMovie& source, std::size_t trackIndex, const TimeRange& range);

    // The toolbox's play hints (high quality, every frame, ...); kept for the frame readers.
    std::uint32_t playHints() const { return playHints_; }
    void setPlayHints(std::uint32_t hints, std::uint32_t mask) { playHints_ = (playHints_ & ~mask) | (hints & mask); }

    Storage storage() const { return storage_; }
    const std::string& storagePath() const { return storagePath_; }
    // Writes the movie as a reference description at `path`, atomically, and records it as
    // written by this process; the movie is then stored there.
    void saveReference(const std::string& path);
    // Stream-copies the enabled video and sound tracks into a new self-contained file, resolving
    // references and applying the edit lists (see EditedMovieFlattener.cpp for what can be cut).
    // The destination appears only when complete. Raises kMovieWriteException. `progress`, when
    // given, is told the fraction done (0 to 1) as samples are copied; answering false cancels
    // the flatten (kMovieWriteException), leaving the destination as it was.
    void flatten(const std::string& destination, MovieContainer container = MovieContainer::QuickTimeMovie,
                 const std::function<bool(double)>& progress = {}) const;
    // Writes the movie back where it came from without ever leaving a half-written file there:
    // a description is replaced atomically, a media file by a flattened copy renamed over it
    // (after which the movie refers to the new file). Raises on failure; the file is unchanged.
    void updateStorage();

private:
    struct Entry {
        std::shared_ptr<Movie> source;
        std::size_t sourceTrack = 0;
        std::unique_ptr<Track> track;
    };
    void addEntry(std::shared_ptr<Movie> source, std::size_t sourceTrack, std::vector<EditSegment> edits, bool enabled);
    static std::shared_ptr<EditedMovie> readReference(const std::string& path, const std::string& bytes);

    std::int32_t timeScale_;
    std::vector<Entry> tracks_;
    std::uint32_t playHints_ = 0;
    Storage storage_ = Storage::None;
    std::string storagePath_;
};

// The container a file name's extension calls for (QuickTime movie when none matches).
MovieContainer containerForPath(const std::string& path);

}  // namespace platform::media
