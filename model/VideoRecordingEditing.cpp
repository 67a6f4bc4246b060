// VideoRecording: selection, play position, trimming with its own undo stack, saving and queueing.

#include <filesystem>

#include "CompressionJob.h"
#include "CompressionPreset.h"
#include "DestinationNameChooser.h"
#include "VideoRecording.h"
#include "foundation/Exception.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "media/MediaErrors.h"
#include "media/MediaTime.h"
#include "media/Movie.h"
#include "store/UndoManager.h"

using platform::Exception;
using platform::Time;
using platform::TimeRange;
using platform::Value;
using platform::store::ManagedObject;
namespace media = platform::media;

namespace {

// The counterpart of unarchivedText: selection and position are stored as text inside a keyed
// archive.
Value archived(const std::string& text) {
    return platform::KeyedArchiver::archivedDataWithRootObject(Value(text));
}

// The same file, by identity when both exist, else by normalised path.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Identity also catches links, where two different paths lead to one file.
    if (std::filesystem::exists(a, error) && std::filesystem::exists(b, error)) {
        const bool same = std::filesystem::equivalent(a, b, error);
        if (!error) return same;
    }
    // Reached when a file is missing or the comparison failed. Normalising makes /a/b/../c.mov and
    // /a/c.mov equal.
    return std::filesystem::absolute(a, error).lexically_normal() ==
           std::filesystem::absolute(b, error).lexically_normal();
}

}  // namespace

// --- Selection and position ----------------------------------------------------------------------

TimeRange VideoRecording::selection() const {
    // Missing or unparsable data gives the empty range.
    if (const auto text = unarchivedText(primitiveValue("selectionData"))) {
        try {
            return platform::timeRangeFromString(*text);
        } catch (const Exception&) {
        }
    }
    return {};
}

void VideoRecording::setSelection(const TimeRange& range) {
    setSelectionData(archived(platform::toString(range)));
}

void VideoRecording::setSelectionData(const Value& data) {
    setValueForKey(data, "selectionData");
    auto* undo = managedObjectContext() ? managedObjectContext()->undoManager() : nullptr;
    // During an undo the manager is replaying an earlier action, so that action's name is left
    // alone.
    if (undo && !undo->isUndoing()) undo->setActionName(localized("selection", "Set Selection"));
}

void VideoRecording::selectAll() {
    const MovieRef movie = qtMovie();
    // Without a movie the selection becomes an empty range at scale 600. Otherwise start and
    // duration share the movie's scale: a duration of 3000 at scale 600 selects 0 to 5 seconds.
    const Time duration = movie ? movie->duration() : Time{0, 600, 0};
    setSelection({Time{0, duration.scale, 0}, duration});
}

void VideoRecording::clearSelection() {
    setSelection({});
}

void VideoRecording::setCurrentPosition(const Time& position) {
    // Times can be compared across scales only when both scales are positive. Then 600 at scale
    // 600 equals 1 at scale 1, and moving between them stores nothing.
    const bool comparable = position.scale > 0 && currentPosition_.scale > 0;
    if (position == currentPosition_ || (comparable && media::compareTimes(position, currentPosition_) == 0)) return;
    currentPosition_ = position;
    storeCurrentPosition();
}

void VideoRecording::storeCurrentPosition() {
    setCurrentPositionData(archived(platform::toString(currentPosition_)));
}

// Writes the stored form only; currentPosition_ is not changed, so callers with a new position set
// that first.
void VideoRecording::setCurrentPositionData(const Value& data) {
    if (!data.isData()) {
        log("No position data for %@", filename());
        return;
    }
    const auto text = unarchivedText(data);
    // The decoded texts are compared, so an unchanged position causes no write and no undo step.
    if (text && text == unarchivedText(primitiveValue("currentPositionData"))) return;
    setValueForKey(data, "currentPositionData");
    auto* undo = managedObjectContext() ? managedObjectContext()->undoManager() : nullptr;
    // A position change names the undo step only when it has no name yet, so it does not rename a
    // larger edit it is part of.
    if (undo && !undo->isUndoing() && undo->undoActionName().empty()) {
        undo->setActionName(localized("changeTime", "Change Time"));
    }
}

// --- Trimming and undo ---------------------------------------------------------------------------

VideoRecording::MovieRef VideoRecording::movieforTrimToSelection() {
    const TimeRange wanted = selection();
    log("The user has selected %@", platform::toString(wanted));
    const MovieRef source = qtMovie();
    if (!source) Exception::raise("NoMovie", "%@ cannot be opened as a movie", filename());
    // The range in the source's own time scale.
    const std::int32_t scale = source->timeScale();
    // A start of 90000 at scale 90000 becomes 600 in a source of scale 600, both one second.
    const TimeRange range{media::convertTime(wanted.start, scale), media::convertTime(wanted.duration, scale)};
    auto trimmed = media::EditedMovie::makeEmpty(scale);
    // Every track gets the same range, which keeps sound and picture aligned.
    for (std::size_t i = 0; i < source->trackCount(); ++i) trimmed->insertTrackSegment(*source, i, range);
    trimmed->setPlayHints(source->playHints(), ~0u);
    return trimmed;
}

// Takes the position and selection as they are now, so it must be called before either is changed.
// The movie is shared, not copied.
VideoRecording::Memento VideoRecording::momento(const MovieRef& movie) const {
    if (!movie) Exception::raise("NoMovie", "Attempteed to get a momento for a nil movie");
    Memento memento{movie, currentPosition_, selection()};
    log("Pushed movie on stack with %@ at %@", platform::toString(memento.selection),
        platform::toString(memento.currentTime));
    return memento;
}

void VideoRecording::trimToSelection() {
    const MovieRef inUse = qtMovie();
    if (!inUse) Exception::raise("NoMovie", "%@ cannot be opened as a movie", filename());
    // Built before anything is changed: if this raises, the movie in use and the undo stack stay
    // as they were.
    MovieRef trimmed = movieforTrimToSelection();
    undoStack_.push_back(momento(inUse));
    movie_ = std::move(trimmed);
    // An edited movie is never released by the timer.
    movieDeallocTimer_.invalidate();
    // The old range referred to the untrimmed movie, so it is cleared once the memento holds it.
    setSelection({});
    // Reads the attributes from the trimmed movie. This goes through qtMovie, which starts no
    // release timer while the movie is modified.
    setupOtherAttributes();
    setModified();
}

void VideoRecording::undo() {
    if (undoStack_.empty()) {
        log("Nothing to do - no undo stack for %@", filename());
    } else {
        Memento memento = std::move(undoStack_.back());
        undoStack_.pop_back();
        // Undoing the first trim brings back the original object itself, so isModified turns false
        // again.
        movie_ = std::move(memento.movie);
        log("Popped movie off stack with %@", platform::toString(memento.selection));
        setSelection(memento.selection);
        // Assigned directly and then stored, without the equality test of setCurrentPosition.
        currentPosition_ = memento.currentTime;
        storeCurrentPosition();
        // Reads the restored movie's attributes and, once the original is back, lets the release
        // timer run again.
        setupOtherAttributes();
    }
    setModified();
}

// --- Saving ----------------------------------------------------------------------------------------

void VideoRecording::saveModifications() {
    const MovieRef movie = qtMovie();
    if (!movie) Exception::raise("NoMovie", "%@ cannot be opened as a movie", filename());
    const std::string path = filename();
    // The flattened copy is written beside the file and renamed over it only when complete, so
    // the file the clip reads from is never written into.
    movie->flatten(path, media::containerForPath(path));
    // Reopened so that the movie in use reads its samples from the new file and not from the
    // replaced one.
    MovieRef saved = media::EditedMovie::fromMovie(media::Movie::open(path));
    saved->setPlayHints(movie->playHints(), ~0u);
    movie_ = saved;
    // With both fields on the saved movie the recording counts as unmodified, and the release
    // timer started below can take effect.
    originalMovie_ = saved;
    // Earlier versions read samples of the file that has just been replaced.
    undoStack_.clear();
    restartMovieDeallocTimer();
    // Caches the new file's size and date too, so the next fetch does not take the save for an
    // outside change.
    setupOtherAttributes();
    setModified();
}

std::optional<Exception> VideoRecording::saveModificationsAs(const std::string& path, bool saveSelection,
                                                             const std::function<bool(double)>& progress) {
    try {
        const MovieRef movie = qtMovie();
        if (!movie) Exception::raise("NoMovie", "%@ cannot be opened as a movie", filename());
        // The selection is cut into a separate movie, so the one in use is not touched.
        const MovieRef toWrite = saveSelection ? movieforTrimToSelection() : movie;
        for (std::size_t i = 0; i < toWrite->trackCount(); ++i) {
            // Tracks can come from different files, so each track's source is checked before
            // writing begins.
            if (sameFile(path, toWrite->sourceMovie(i)->path())) {
                Exception::raise(media::kMovieWriteException, "%@ is read by this clip; save it under another name",
                                 path);
            }
        }
        toWrite->flatten(path, media::containerForPath(path), progress);
        return std::nullopt;
    } catch (const Exception& e) {
        log("Saving %@ as %@ failed: %@", filename(), path, e.reason());
        // Failures in opening, trimming and writing all arrive here as an answer, not as a raised
        // exception.
        return e;
    }
}

// --- Queueing --------------------------------------------------------------------------------------

std::shared_ptr<CompressionJob> VideoRecording::processUsingPreset(const std::shared_ptr<CompressionPreset>& preset) {
    auto* context = managedObjectContext();
    // Checked before the job is made, as the context is needed both to insert it and to delete it.
    if (!context) Exception::raise(platform::kInternalInconsistencyException, "%@ has no context", filename());
    auto job = context->insertNewObjectAs<CompressionJob>(kCompressionJobEntity);
    // The recording and preset are set before the chooser receives the job.
    job->setForRecording(std::static_pointer_cast<VideoRecording>(shared_from_this()));
    job->setUsing(preset);
    DestinationNameChooser* chooser = DestinationNameChooser::defaultChooser();
    try {
        std::optional<ReservedDestination> reserved;
        if (chooser) {
            // One lock covers choosing and reserving, so two callers holding it in turn cannot
            // settle on the same free path.
            std::lock_guard lock(chooser->chooserLock());
            reserved = chooser->chooseAndReserve(*job, preset->outputIsAFile());
        }
        // No chooser and no chosen path end the same way: the job is removed and the caller gets
        // null.
        if (!reserved) {
            context->deleteObject(job);
            return nullptr;
        }
        job->setDestinationFilename(reserved->path);
        // The path is noted as created only when the reservation made it; otherwise the empty text
        // records that the job did not create it.
        job->setCreatedDestination(reserved->createdByJob ? reserved->path : std::string());
        return job;
    } catch (...) {
        // No half-made job stays behind.
        context->deleteObject(job);
        // The caller still receives the original exception after the job is gone.
        throw;
    }
}
