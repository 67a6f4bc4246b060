/*
 * Keeps a movie file's attributes in two layers: an in-memory dictionary and its archive in the
 * store. Setting the path, or fetching a recording whose file has changed, leads through
 * setupOtherAttributes to getMovieAttributes, which opens the movie, fills the dictionary,
 * archives it and posts a notification. The getters read through cachedValues, which loads the
 * archive on first use. The movie itself is opened lazily by qtMovie, and each use restarts a
 * timer that lets it go again unless it has been edited. Job and log changes announce the computed
 * status icon by hand.
 */
#include "VideoRecording.h"

#include <sys/stat.h>

#include <filesystem>

#include "CompressionJob.h"
#include "LogEntry.h"
#include "QuickTime/QTMovieAdditions.h"
#include "SettingsDialogs/AudioSettings.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "foundation/runloop/MainThread.h"
#include "media/MediaErrors.h"
#include "media/MediaTime.h"
#include "media/Movie.h"
#include "store/FetchRequest.h"

using platform::Exception;
using platform::Time;
using platform::TimeRange;
using platform::Value;
using platform::store::ManagedObject;
using platform::store::ManagedObjectContext;
namespace media = platform::media;

namespace {

constexpr const char* kFileSizeKey = "NSFileSize";
constexpr const char* kFileModificationDateKey = "NSFileModificationDate";

// The file's size and modification date, following links; none when it cannot be read.
std::optional<Value::Dictionary> fileAttributesOf(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Whole seconds and nanoseconds are joined, so two writes within the same second can still
    // give different dates.
    const double modified = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return Value::Dictionary{{kFileSizeKey, static_cast<long long>(info.st_size)},
                             {kFileModificationDateKey, platform::Date::fromUnixTime(modified)}};
}

// The bytes of the samples each track shows through its edits: the movie's data size.
double dataSizeOf(const media::EditedMovie& movie) {
    double bytes = 0;
    for (std::size_t i = 0; i < movie.trackCount(); ++i) {
        const auto samples = movie.media(i);
        if (!samples) continue;
        for (const auto& edit : movie.track(i).edits()) {
            // A negative media time marks an empty edit, which shows no samples.
            if (edit.mediaTime < 0) continue;
            const std::int64_t end = edit.mediaTime + edit.mediaDuration;
            for (std::size_t s = 0; s < samples->sampleCount(); ++s) {
                const auto& sample = samples->sample(s);
                // The range is half open: an edit at media time 100 lasting 50 counts samples
                // starting at 100 to 149, and one starting at 150 belongs to the next edit. A
                // sample shown by two edits is counted twice.
                if (sample.displayTime >= edit.mediaTime && sample.displayTime < end)
                    bytes += static_cast<double>(sample.size);
            }
        }
    }
    return bytes;
}

// Only the first video track decides. Its own description's name is preferred, then the registered
// compressor's name, then the four-character code as text; a movie without video gives an empty
// string.
std::string codecNameOf(const media::EditedMovie& movie) {
    for (std::size_t i = 0; i < movie.trackCount(); ++i) {
        const auto& track = movie.track(i);
        if (track.mediaType() != media::kVideoMediaType) continue;
        const auto& description = track.sampleDescription();
        if (!description.codecName.empty()) return description.codecName;
        std::string name = media::ComponentRegistry::shared().compressorName(description.codecType);
        return name.empty() ? media::fourCCToString(description.codecType) : name;
    }
    return {};
}

}  // namespace

// Missing, empty or unreadable data and a root that is not text all give none, so callers need
// only one fallback.
std::optional<std::string> VideoRecording::unarchivedText(const Value& data) {
    if (!data.isData() || data.dataValue().empty()) return std::nullopt;
    try {
        const Value root = platform::KeyedUnarchiver::unarchiveRootObject(data.dataValue(), {});
        if (root.isString()) return root.stringValue();
    } catch (const Exception&) {
    }
    return std::nullopt;
}

std::string VideoRecording::localized(std::string_view key, std::string_view defaultText) {
    return platform::Bundle::mainBundle().localizedString(key, defaultText);
}

std::vector<std::shared_ptr<VideoRecording>> VideoRecording::recordings(ManagedObjectContext& context) {
    std::vector<std::shared_ptr<VideoRecording>> all;
    try {
        for (const auto& object : context.allObjects(kVideoRecordingEntity)) {
            if (auto recording = std::dynamic_pointer_cast<VideoRecording>(object)) all.push_back(std::move(recording));
        }
    } catch (const Exception& e) {
        // A failed lookup is logged and not raised; the caller gets the recordings gathered so
        // far, possibly none.
        logLine(kClassName, "Failed to lookup all VideoRecording objects, error %@", e.reason());
    }
    return all;
}

std::shared_ptr<VideoRecording> VideoRecording::recordingFrom(const std::string& path, ManagedObjectContext& context) {
    const platform::store::FetchRequest request(kVideoRecordingEntity,
                                                platform::store::Predicate::equals("filename", path));
    // The check comes before the insert, so a duplicate leaves no object behind. Paths are
    // compared as stored text, not by file identity.
    if (context.countForFetchRequest(request) > 0) return nullptr;
    auto recording = context.insertNewObjectAs<VideoRecording>(kVideoRecordingEntity);
    recording->setFilename(path);
    return recording;
}

bool VideoRecording::isMovie(const std::string& path) {
    struct stat info {};
    // Folders and devices are turned away before the media layer tries to open them.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    try {
        media::Movie::open(path);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::optional<std::string> VideoRecording::formatQTTimeAsHMS(const Time& time) {
    return QTTimeAsDuration::formatQTTimeAsHMS(time);
}

std::string VideoRecording::description() const {
    // Uses only what is already in memory; going through cachedValues here could read the movie
    // file just to print a line.
    Value cache = cachedValuesTransient_ ? Value(*cachedValuesTransient_) : Value();
    return platform::format("%@, %@", filename(), cache.description());
}

// Resets all in-memory state, so an awakened object starts with no movie, edits or pending
// release, and its attributes are taken from the store again.
void VideoRecording::commonAwake() {
    undoStack_.clear();
    movieAttributes_.clear();
    cachedValuesTransient_.reset();
    movie_.reset();
    originalMovie_.reset();
    movieDeallocTimer_.invalidate();
    currentPosition_ = {};
}

void VideoRecording::awakeFromInsert() {
    commonAwake();
    // Stores an archived empty range, so a new recording has selection data from the start.
    setSelection({});
}

void VideoRecording::awakeFromFetch() {
    commonAwake();
    // Recordings stored without this flag get false, which keeps them in the list after a
    // successful job.
    if (primitiveValue("removeWhenDone").isNull()) setPrimitiveValue("removeWhenDone", false);
    if (const auto text = unarchivedText(primitiveValue("currentPositionData"))) {
        try {
            currentPosition_ = platform::timeFromString(*text);
        } catch (const Exception&) {
            currentPosition_ = {};
        }
    }
    // The in-memory cache was just reset, so this compares the file with the attributes archived
    // in the store.
    if (movieFileHasChanged()) {
        log("Movie %@ changed - refreshing attribute cache", filename());
        setupOtherAttributes();
    }
}

void VideoRecording::setFilename(const std::string& path) {
    // The path must be stored first, because the reading below finds the file through filename().
    // When no file is there, the cached attributes stay as they were.
    setValueForKey(path, "filename");
    setupOtherAttributes();
}

bool VideoRecording::existsOnDisk() const {
    struct stat info {};
    const std::string path = filename();
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Compares size and modification date with those cached at the last reading. The in-memory cache
// wins over the archive, since it may be newer.
bool VideoRecording::movieFileHasChanged() const {
    const auto current = fileAttributesOf(filename());
    // A file that cannot be read counts as unchanged, so the attributes of a missing movie stay
    // available.
    if (!current) return false;
    Value cache;
    if (cachedValuesTransient_) {
        cache = Value(*cachedValuesTransient_);
    } else if (const Value& data = primitiveValue("cache"); data.isData() && !data.dataValue().empty()) {
        try {
            cache = platform::KeyedUnarchiver::unarchiveRootObject(data.dataValue(), {});
        } catch (const Exception&) {
            return true;  // an unreadable cache is read again
        }
    }
    const Value& cached = cache["fileAttributes"];
    // A cache without file attributes has nothing to compare with and does not count as a change.
    if (!cached.isDictionary()) return false;
    const Value now(*current);
    if (cached[kFileSizeKey].integerValue() != now[kFileSizeKey].integerValue()) return true;
    return !(cached[kFileModificationDateKey] == now[kFileModificationDateKey]);
}

// --- Cached attributes ---------------------------------------------------------------------------

void VideoRecording::setupOtherAttributes() {
    if (!existsOnDisk()) return;
    // The strong reference keeps the recording alive until the block has run on the main thread.
    auto self = std::static_pointer_cast<VideoRecording>(shared_from_this());
    // Waiting means that callers find the new attributes in place when this returns.
    platform::performOnMain([self] { self->getMovieAttributes(); }, platform::WaitMode::Wait);
}

void VideoRecording::getMovieAttributes() {
    movieAttributes_.clear();
    // cachedValues fills the optional before it may call back into this method, so the nested call
    // skips this line and the recursion ends.
    if (!cachedValuesTransient_) cachedValues();
    auto& cache = *cachedValuesTransient_;
    // The file's size and date are noted even when it does not open as a movie, but in that case
    // they stay in memory, as only a successful reading is archived.
    if (const auto attributes = fileAttributesOf(filename())) cache["fileAttributes"] = *attributes;
    if (const MovieRef movie = qtMovie()) {
        readMovieAttributes(movie, cache);
        storeTransientCache();
    }
    // Posted after a failed opening too, so observers always learn that the attempt is over.
    platform::NotificationCenter::defaultCenter().post(kRecordingPropertiesUpdates, shared_from_this());
}

// Describes the movie in use, so after a trim the values are those of the trimmed movie and not of
// the file on disk.
void VideoRecording::readMovieAttributes(const MovieRef& movie, Value::Dictionary& cache) {
    movieAttributes_ = {{"duration", platform::toString(movie->duration())},
                        {"timeScale", movie->timeScale()},
                        {"trackCount", static_cast<long long>(movie->trackCount())}};
    const platform::Size natural = movie->naturalSize();
    // A movie without a picture area gets no new size text, while the entry for videoSize below is
    // written in every case.
    if (natural.width > 0 && natural.height > 0) {
        cache["movieSize"] =
            platform::format("%.0f x %.0f", static_cast<double>(natural.width), static_cast<double>(natural.height));
    }
    // This text and that of the length are parsed back by videoSize() and length(), so they must
    // keep the format of platform::toString.
    cache["videoSize"] = platform::toString(natural);
    cache["size"] = sizeText(dataSizeOf(*movie));
    cache["length"] = platform::toString(movie->duration());
    cache["codec"] = codecNameOf(*movie);
    // Stands unless a sound track with a usable description is found; with several such tracks the
    // last one wins.
    std::string audio = localized("No audio", "No audio");
    for (std::size_t i = 0; i < movie->trackCount(); ++i) {
        const auto& track = movie->track(i);
        if (track.mediaType() != media::kSoundMediaType) continue;
        const auto& description = track.sampleDescription();
        // A track without a positive rate and channel count is skipped, leaving the text found so
        // far.
        if (description.sampleRate <= 0 || description.channelCount <= 0) {
            log("Unable to access audio stream basic description, %d", -50);
            continue;
        }
        AudioStreamBasicDescription asbd;
        asbd.mSampleRate = description.sampleRate;
        asbd.mFormatID = description.codecType;
        asbd.mChannelsPerFrame = static_cast<std::uint32_t>(description.channelCount);
        asbd.mBitsPerChannel = static_cast<std::uint32_t>(description.bitsPerSample);
        audio = AudioSettings::audioDescriptionFromASBD(asbd);
    }
    cache["audioFormat"] = audio;
    const float rate = QTMovie::frameRate(movie.get());
    // The rate is kept as a number for calculation and as text with two decimals for display.
    cache["videoFrameRate"] = rate;
    cache["videoFPS"] = platform::format("%2.2f", static_cast<double>(rate));
}

std::string VideoRecording::sizeText(double bytes) {
    // Units are steps of 1024: 1572864 bytes give 1.5 Mb and 1610612736 bytes are 1536 megabytes,
    // shown as 1.5 Gb. Exactly 1024 megabytes still reads 1024.0 Mb.
    const float megabytes = static_cast<float>(bytes / 1024.0 / 1024.0);
    if (megabytes > 1024.0f) {
        return platform::format(localized("gbFormat", "%1.1f Gb"), static_cast<double>(megabytes / 1024.0f));
    }
    return platform::format(localized("mbFormat", "%1.1f Mb"), static_cast<double>(megabytes));
}

// Answers the dictionary in memory, loading it from the archive on first use. The reference is to
// the member itself, so it must not be held across commonAwake, which resets it.
const Value::Dictionary& VideoRecording::cachedValues() {
    if (cachedValuesTransient_) return *cachedValuesTransient_;
    const Value& data = primitiveValue("cache");
    if (data.isData()) {
        // Filled before anything else, because the reading started below comes back to this cache
        // and must find it present.
        cachedValuesTransient_.emplace();
        try {
            const Value root = platform::KeyedUnarchiver::unarchiveRootObject(data.dataValue(), {});
            if (root.isDictionary()) *cachedValuesTransient_ = root.dictionaryValue();
        } catch (const Exception& e) {
            log("Unreadable attribute cache of %@: %@", filename(), e.reason());
        }
        // An empty or unreadable archive is replaced by reading the movie again; the result lands
        // in the same dictionary.
        if (cachedValuesTransient_->empty()) setupOtherAttributes();
        return *cachedValuesTransient_;
    }
    // A recording with no archive yet gets an empty one, without touching the file; the attributes
    // arrive with the next reading.
    cachedValuesTransient_.emplace();
    storeTransientCache();
    return *cachedValuesTransient_;
}

void VideoRecording::storeTransientCache() {
    // With nothing in memory an empty dictionary is archived, which replaces the stored one.
    const Value::Dictionary& cache = cachedValuesTransient_ ? *cachedValuesTransient_ : Value::Dictionary{};
    setValueForKey(platform::KeyedArchiver::archivedDataWithRootObject(Value(cache)), "cache");
}

// A missing key gives a null value. The first access may load the archive and even read the movie.
Value VideoRecording::accessCachedValue(const std::string& key) {
    const Value::Dictionary& cache = cachedValues();
    const auto found = cache.find(key);
    return found == cache.end() ? Value() : found->second;
}

void VideoRecording::setCachedValue(const Value& value, const std::string& key) {
    // Makes sure the dictionary exists before it is written below. The new value lives in memory
    // only until storeTransientCache is called.
    cachedValues();
    willChangeValueForKey(key);
    (*cachedValuesTransient_)[key] = value;
    didChangeValueForKey(key);
}

platform::Size VideoRecording::videoSize() {
    const Value text = accessCachedValue("videoSize");
    if (!text.isString()) return {};
    return platform::sizeFromString(text.stringValue());
}

// None when the length was never cached or its text cannot be parsed, which differs from a length
// of zero.
std::optional<Time> VideoRecording::length() {
    const Value text = accessCachedValue("length");
    if (!text.isString()) return std::nullopt;
    try {
        return platform::timeFromString(text.stringValue());
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// --- The movie -----------------------------------------------------------------------------------

VideoRecording::MovieRef VideoRecording::qtMovie() {
    if (!movie_) {
        const std::string path = filename();
        logMessage(kLoggingDebug, "No movie - caching a QTMovie ...");
        try {
            // Only the media layer's own opening: regular local files in allow-listed containers.
            movie_ = media::EditedMovie::fromMovie(media::Movie::open(path));
            QTMovie(movie_).setupForHighQualityPlayback();
            logMessage(kLoggingDebug, "No movie - caching a QTMovie %@", path);
        } catch (const Exception& e) {
            logMessage(kLoggingDebug, "Error attempting to open movie %@, %@", path, e.reason());
            movie_.reset();
        }
        // Both fields hold the same object after opening, which is how isModified recognises an
        // unedited movie.
        originalMovie_ = movie_;
    }
    // Every use counts, also of a movie already open, so the delay runs from the last call.
    restartMovieDeallocTimer();
    return movie_;
}

void VideoRecording::restartMovieDeallocTimer() {
    movieDeallocTimer_.invalidate();
    // An edited movie exists only in memory, so releasing it would lose the edit; it gets no
    // timer.
    if (!movie_ || isModified()) return;
    // A weak reference lets the recording go away while the timer is pending; the block then does
    // nothing.
    std::weak_ptr<ManagedObject> weak = weak_from_this();
    movieDeallocTimer_ = platform::RunLoop::current().performAfter(kMovieReleaseDelaySeconds, [weak] {
        if (auto self = std::static_pointer_cast<VideoRecording>(weak.lock())) self->deallocQTMovie();
    });
}

void VideoRecording::deallocQTMovie() {
    movieDeallocTimer_ = {};
    // Asked again because the movie may have been edited since the timer was set.
    if (isModified()) return;
    releaseMovie();
}

void VideoRecording::releaseMovie() {
    // Only this recording's reference goes: a preview or a job holding the movie keeps it.
    movie_.reset();
    // Usually the same object as the movie in use, so keeping this reference would keep the movie
    // in memory.
    originalMovie_.reset();
}

// --- Status and log ------------------------------------------------------------------------------

std::string VideoRecording::statusIcon(const RecordingQueueStatus& queue) const {
    const auto job = currentJob();
    if (job && queue.isRunningJob(*job)) return "status-available.tiff";
    if (queue.anyJobQueuedForVideo(*this)) return "status-started.tiff";
    if (!job && lastJobFailed()) return "status-failed.tiff";
    return {};
}

bool VideoRecording::lastJobFailed() const {
    const auto entry = lastLogEntry();
    // A recording with no log entry has not failed.
    return entry && !entry->primitiveValue("success").boolValue();
}

LogEntry::Ref VideoRecording::logStatus(const std::string& summary, bool success,
                                        const std::shared_ptr<CompressionPreset>& preset) {
    // Checked first, so nothing is created when the entry could not be stored.
    if (!managedObjectContext())
        Exception::raise(platform::kInternalInconsistencyException, "%@ has no context to log in", filename());
    auto entry = LogEntry::logEntryWithSummary(summary, shared_from_this(), preset);
    entry->setValueForKey(std::string(), "detail");
    entry->setValueForKey(success, "success");
    // The icon is computed and has no stored value that changes, so its observers are told by hand
    // after the new outcome is in place.
    willChangeValueForKey("statusIcon");
    didChangeValueForKey("statusIcon");
    return entry;
}

std::shared_ptr<CompressionJob> VideoRecording::currentJob() const {
    return toOneAs<CompressionJob>("currentJob");
}

void VideoRecording::setCurrentJob(const std::shared_ptr<CompressionJob>& job) {
    setToOne("currentJob", job);
    // The icon depends on the current job, so a change of job is announced as a change of the icon
    // too.
    willChangeValueForKey("statusIcon");
    didChangeValueForKey("statusIcon");
}

void VideoRecording::currentJobEnded(const CompressionJob& job, bool jobSucceeded) {
    // A newer job stays current: if job A ends after B took its place, B is kept, and the test
    // below then keeps the recording even if A succeeded.
    if (currentJob().get() == &job) setCurrentJob(nullptr);
    // Only this job's own success removes the recording, never an older entry of the log.
    if (!currentJob() && jobSucceeded && removeWhenDone()) {
        if (ManagedObjectContext* context = managedObjectContext()) context->deleteObject(shared_from_this());
    }
}

// These two keys are computed at each request and are not in the store; the remaining keys go to
// the base class.
Value VideoRecording::valueForKey(std::string_view key) const {
    if (key == "modified") return isModified();
    if (key == "existsOnDisk") return existsOnDisk();
    return ManagedObject::valueForKey(key);
}
