#pragma once
// One movie file in the recordings list: its path, the movie attributes read once and cached in
// the store, the movie opened on demand and released 5 s after its last use, its selection and
// play position, in-memory trimming with its own undo stack, saving, its current job and its log
// of outcomes.
//
// The movie is shared: the recording holds one reference and every other user (the preview, a
// job being set up) holds its own, so releasing it here never takes it from under them. Movies
// from outside (the list, the screen recorder's notice, scripting) are opened through the media
// layer (regular local files, allow-listed containers); a reference description is never taken
// from outside.
//
// Threads: a model object of the main thread; the release timer runs on the run loop of the
// thread that used the movie (the main thread).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "ModelSchema.h"
#include "foundation/Exception.h"
#include "foundation/Time.h"
#include "foundation/runloop/RunLoop.h"
#include "media/EditedMovie.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

class CompressionJob;
class CompressionPreset;
class LogEntry;
class VideoRecording;

// Posted at the end of every reading of the attributes; object: the recording.
inline constexpr const char* kRecordingPropertiesUpdates = "kRecordingPropertiesUpdates";

// What the recordings' status icon asks of the application's queue.
class RecordingQueueStatus {
public:
    virtual ~RecordingQueueStatus() = default;
    virtual bool isRunningJob(const CompressionJob& job) const = 0;
    virtual bool anyJobQueuedForVideo(const VideoRecording& recording) const = 0;
};

class VideoRecording : public platform::store::ManagedObject, public Loggable<VideoRecording> {
public:
    static constexpr const char* kClassName = "VideoRecording";
    static constexpr double kMovieReleaseDelaySeconds = 5.0;
    using MovieRef = std::shared_ptr<platform::media::EditedMovie>;

    // One earlier version of the movie in use.
    struct Memento {
        MovieRef movie;
        platform::Time currentTime;
        platform::TimeRange selection;
    };

    static std::vector<std::shared_ptr<VideoRecording>> recordings(platform::store::ManagedObjectContext& context);
    // A new recording for the path, or null when the list has one for it already.
    static std::shared_ptr<VideoRecording> recordingFrom(const std::string& path,
                                                         platform::store::ManagedObjectContext& context);
    // A regular file that the media layer opens as a movie.
    static bool isMovie(const std::string& path);
    // "hh:mm:ss"; none for a time scale of 0.
    static std::optional<std::string> formatQTTimeAsHMS(const platform::Time& time);

    std::string className() const override { return kClassName; }
    std::string description() const override;

    std::string filename() const { return primitiveValue("filename").stringValue(); }
    // Stores the path and reads the movie's attributes.
    void setFilename(const std::string& path);
    bool existsOnDisk() const;
    bool movieFileHasChanged() const;

    // --- Cached attributes --------------------------------------------------------------------
    void setupOtherAttributes();
    void getMovieAttributes();
    const platform::Value::Dictionary& cachedValues();
    void storeTransientCache();
    platform::Value accessCachedValue(const std::string& key);
    void setCachedValue(const platform::Value& value, const std::string& key);
    std::string movieSize() { return accessCachedValue("movieSize").stringValue(); }
    std::string codec() { return accessCachedValue("codec").stringValue(); }
    std::string audioFormat() { return accessCachedValue("audioFormat").stringValue(); }
    std::string size() { return accessCachedValue("size").stringValue(); }
    std::string videoFPS() { return accessCachedValue("videoFPS").stringValue(); }
    float videoFrameRate() { return accessCachedValue("videoFrameRate").floatValue(); }
    platform::Size videoSize();
    std::optional<platform::Time> length();
    // The size text of a byte count: "%1.1f Mb", or "%1.1f Gb" above 1024 megabytes.
    static std::string sizeText(double bytes);

    // --- The movie ------------------------------------------------------------------------------
    // The movie in use, opened on demand; restarts the release timer. Null when the file is no movie.
    MovieRef qtMovie();
    const MovieRef& originalMovie() const { return originalMovie_; }
    bool hasOpenMovie() const { return movie_ != nullptr; }
    void restartMovieDeallocTimer();
    void deallocQTMovie();

    // --- Status and log -------------------------------------------------------------------------
    // "status-available.tiff", "status-started.tiff", "status-failed.tiff", or empty.
    std::string statusIcon(const RecordingQueueStatus& queue) const;
    platform::store::ManagedObject::Ref lastLogEntry() const { return toOne("lastLogEntry"); }
    bool lastJobFailed() const;
    // A new log entry of this recording and preset, now its last one.
    std::shared_ptr<LogEntry> logStatus(const std::string& summary, bool success,
                                        const std::shared_ptr<CompressionPreset>& preset);
    std::shared_ptr<CompressionJob> currentJob() const;
    // Stores the job; announces statusIcon.
    void setCurrentJob(const std::shared_ptr<CompressionJob>& job);
    // `job` has ended: it is no longer the current job, and when it succeeded itself and the
    // recording is marked `removeWhenDone`, the recording leaves the list (the file stays).
    void currentJobEnded(const CompressionJob& job, bool jobSucceeded);
    bool removeWhenDone() const { return primitiveValue("removeWhenDone").boolValue(); }
    void setRemoveWhenDone(bool remove) { setValueForKey(remove, "removeWhenDone"); }

    // --- Selection, position, editing -----------------------------------------------------------
    platform::TimeRange selection() const;
    void setSelection(const platform::TimeRange& range);
    void setSelectionData(const platform::Value& data);
    void selectAll();
    void clearSelection();
    const platform::Time& currentPosition() const { return currentPosition_; }
    void setCurrentPosition(const platform::Time& position);
    void storeCurrentPosition();
    void setCurrentPositionData(const platform::Value& data);

    bool isModified() const { return originalMovie_ && movie_ && movie_ != originalMovie_; }
    void setModified() {
        willChangeValueForKey("modified");
        didChangeValueForKey("modified");
    }
    // A new movie holding the selection of the movie in use, from time 0.
    MovieRef movieforTrimToSelection();
    Memento momento(const MovieRef& movie) const;
    void trimToSelection();
    void undo();
    std::size_t undoDepth() const { return undoStack_.size(); }
    // Writes the movie in use over the recording's file: aside first, then renamed, so the file
    // being read is never written into. The earlier versions refer to the replaced file and are
    // dropped. Raises kMovieWriteException; the file and the edit then stay as they were.
    void saveModifications();
    // Writes the movie in use (or only its selection) as a self-contained movie at `path`. Writing
    // over a file the clip reads from is refused, except the whole clip over its own file, which
    // is `saveModifications`. Answers the error, or none on success; the recording is unchanged.
    std::optional<platform::Exception> saveModificationsAs(const std::string& path, bool saveSelection,
                                                           const std::function<bool(double)>& progress = {});

    // Queues the recording with the preset: a new job with a reserved output path, or null when no
    // path was chosen (the job is then deleted again). See DestinationNameChooser.
    std::shared_ptr<CompressionJob> processUsingPreset(const std::shared_ptr<CompressionPreset>& preset);

    platform::Value valueForKey(std::string_view key) const override;

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;

private:
    // The text a keyed archive holds at its root (selection, position), or none.
    static std::optional<std::string> unarchivedText(const platform::Value& data);
    static std::string localized(std::string_view key, std::string_view defaultText);

    void commonAwake();
    void releaseMovie();
    void readMovieAttributes(const MovieRef& movie, platform::Value::Dictionary& cache);

    // Main thread only.
    platform::Value::Dictionary movieAttributes_;
    std::optional<platform::Value::Dictionary> cachedValuesTransient_;
    MovieRef movie_;
    MovieRef originalMovie_;
    platform::RunLoop::Timer movieDeallocTimer_;
    std::vector<Memento> undoStack_;
    platform::Time currentPosition_;
};
