#include "media/EditedMovie.h"
#include "media/MediaTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "media/MediaErrors.h"

namespace platform::media {

namespace {

constexpr const char* kDescriptionKey = "PelluxMovieDescription";
constexpr std::size_t kMaximumDescriptionBytes = 4u << 20;
constexpr std::size_t kMaximumTracks = 256;
constexpr std::size_t kMaximumSegments = 1u << 16;

// The descriptions this process wrote: path -> the exact bytes. Only these are read back.
struct WrittenDescriptions {
    std::mutex mutex;  // guards bytesByPath
    std::map<std::string, std::string, std::less<>> bytesByPath;
};

WrittenDescriptions& writtenDescriptions() {
    static WrittenDescriptions record;
    return record;
}

std::string canonicalPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : canonical.string();
}

bool startsWithArchiveMagic(std::string_view bytes) {
    return bytes.starts_with("bplist00");
}

const Value& member(const Value& dictionary, std::string_view key, Value::Type type, const std::string& path) {
    const Value& v = dictionary[key];
    if (v.type() != type)
        Exception::raise(kMovieFileException, "Movie description %@ is malformed (%@)", path, std::string(key));
    return v;
}

}  // namespace

EditedMovie::EditedMovie(std::int32_t timeScale) : timeScale_(timeScale) {
    if (timeScale <= 0)
        Exception::raise(kInvalidArgumentException, "A movie needs a positive time scale, not %d", timeScale);
}

std::shared_ptr<EditedMovie> EditedMovie::makeEmpty(std::int32_t timeScale) {
    return std::make_shared<EditedMovie>(timeScale);
}

std::shared_ptr<EditedMovie> EditedMovie::fromMovie(std::shared_ptr<Movie> movie) {
    auto edited = std::make_shared<EditedMovie>(movie->timeScale());
    for (std::size_t t = 0; t < movie->trackCount(); ++t) {
        const Track& track = movie->track(t);
        edited->addEntry(movie, t, track.edits(), track.isEnabled());
    }
    edited->storage_ = Storage::MediaFile;
    edited->storagePath_ = movie->path();
    return edited;
}

bool EditedMovie::isReferenceDescription(const std::string& path) {
    // Never blocks: a FIFO or device is opened without waiting and is no description.
    char head[8] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    ssize_t got = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, head, sizeof head);
    ::close(fd);
    return got > 0 && startsWithArchiveMagic(std::string_view(head, static_cast<std::size_t>(got)));
}

std::shared_ptr<EditedMovie> EditedMovie::open(const std::string& path) {
    if (!isReferenceDescription(path)) return fromMovie(Movie::open(path));
    const std::string bytes = readFile(path, kMaximumDescriptionBytes);
    {
        WrittenDescriptions& record = writtenDescriptions();
        std::lock_guard lock(record.mutex);
        const auto it = record.bytesByPath.find(canonicalPath(path));
        if (it == record.bytesByPath.end() || it->second != bytes)
            Exception::raise(kMovieFileException, "Movie description %@ was not written by this process", path);
    }
    return readReference(path, bytes);
}

std::shared_ptr<EditedMovie> EditedMovie::readReference(const std::string& path, const std::string& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const Value root = KeyedUnarchiver::unarchiveRootObject(std::span(data, bytes.size()), {});
    if (!root.isDictionary() || root[kDescriptionKey].intValue() != 1)
        Exception::raise(kMovieFileException, "Movie description %@ is malformed", path);
    const std::int64_t scale = member(root, "timeScale", Value::Type::Integer, path).integerValue();
    if (scale <= 0 || scale > INT32_MAX)
        Exception::raise(kMovieFileException, "Movie description %@ has a bad time scale", path);
    auto movie = std::make_shared<EditedMovie>(static_cast<std::int32_t>(scale));
    const Value::Array& tracks = member(root, "tracks", Value::Type::Array, path).arrayValue();
    if (tracks.size() > kMaximumTracks)
        Exception::raise(kMovieFileException, "Movie description %@ has too many tracks", path);
    std::map<std::string, std::shared_ptr<Movie>> sources;
    for (const Value& entry : tracks) {
        if (!entry.isDictionary())
            Exception::raise(kMovieFileException, "Movie description %@ is malformed (track)", path);
        const std::string& source = member(entry, "source", Value::Type::String, path).stringValue();
        const std::int64_t index = member(entry, "track", Value::Type::Integer, path).integerValue();
        const Value::Array& numbers = member(entry, "edits", Value::Type::Array, path).arrayValue();
        if (numbers.size() % 3 != 0 || numbers.size() / 3 > kMaximumSegments)
            Exception::raise(kMovieFileException, "Movie description %@ has a bad edit list", path);
        std::vector<EditSegment> edits;
        for (std::size_t i = 0; i < numbers.size(); i += 3) {
            for (std::size_t k = 0; k < 3; ++k)
                if (!numbers[i + k].isInteger())
                    Exception::raise(kMovieFileException, "Movie description %@ has a bad edit list", path);
            edits.push_back(
                EditSegment{numbers[i].integerValue(), numbers[i + 1].integerValue(), numbers[i + 2].integerValue()});
        }
        std::shared_ptr<Movie>& real = sources[source];
        if (!real) real = Movie::open(source);
        if (index < 0 || static_cast<std::size_t>(index) >= real->trackCount())
            Exception::raise(kMovieFileException, "Movie description %@ refers to a missing track of %@", path, source);
        movie->addEntry(real, static_cast<std::size_t>(index), std::move(edits), entry["enabled"].boolValue());
    }
    movie->storage_ = Storage::Reference;
    movie->storagePath_ = path;
    return movie;
}

void EditedMovie::addEntry(std::shared_ptr<Movie> source, std::size_t sourceTrack, std::vector<EditSegment> edits,
                           bool enabled) {
    TrackInfo info = source->track(sourceTrack).info();
    info.trackID = static_cast<int>(tracks_.size()) + 1;
    auto track = std::make_unique<Track>(std::move(info), timeScale_);
    track->setEdits(std::move(edits));
    track->setEnabled(enabled);
    tracks_.push_back(Entry{std::move(source), sourceTrack, std::move(track)});
}

Time EditedMovie::duration() const {
    std::int64_t longest = 0;
    for (const Entry& e : tracks_) longest = std::max(longest, e.track->duration().value);
    return Time{longest, timeScale_, 0};
}

Track& EditedMovie::track(std::size_t index) {
    if (index >= tracks_.size())
        Exception::raise(kRangeException, "Track %zu of a movie with %zu tracks", index, tracks_.size());
    return *tracks_[index].track;
}

const Track& EditedMovie::track(std::size_t index) const {
    return const_cast<EditedMovie*>(this)->track(index);
}

const std::shared_ptr<Movie>& EditedMovie::sourceMovie(std::size_t index) const {
    track(index);
    return tracks_[index].source;
}

std::size_t EditedMovie::sourceTrackIndex(std::size_t index) const {
    track(index);
    return tracks_[index].sourceTrack;
}

std::shared_ptr<const Media> EditedMovie::media(std::size_t index) const {
    return sourceMovie(index)->media(sourceTrackIndex(index));
}

Size EditedMovie::naturalSize() const {
    for (const Entry& e : tracks_) {
        if (e.track->mediaType() != kVideoMediaType) continue;
        const SampleDescription& d = e.track->sampleDescription();
        double width = d.width;
        if (d.pixelAspectRatio && d.pixelAspectRatio->vSpacing)
            width = std::round(width * d.pixelAspectRatio->hSpacing / d.pixelAspectRatio->vSpacing);
        const auto w = static_cast<float>(width), h = static_cast<float>(d.height);
        return e.track->info().rotationDegrees % 180 ? Size{h, w} : Size{w, h};
    }
    return Size{};
}

std::size_t EditedMovie::insertTrackSegment(const EditedMovie& source, std::size_t trackIndex, const TimeRange& range) {
    const Track& from = source.track(trackIndex);
    const std::int32_t sourceScale = source.timeScale();
    const std::int64_t a = std::max<std::int64_t>(0, convertTime(range.start, sourceScale).value);
    const std::int64_t b = convertTime(timeRangeEnd(range), sourceScale).value;
    std::vector<EditSegment> clipped;
    std::int64_t offset = 0, written = 0;  // in the source's scale / in ours
    for (const EditSegment& e : from.edits()) {
        const std::int64_t lo = std::max(a, offset), hi = std::min(b, offset + e.trackDuration);
        if (hi > lo) {
            const std::int64_t d = lo - offset, length = hi - lo;
            EditSegment piece{-1, 0, 0};
            if (e.mediaTime >= 0) {
                const std::int64_t mediaStart = scaleRounded(d, e.mediaDuration, e.trackDuration);
                piece.mediaTime = e.mediaTime + mediaStart;
                piece.mediaDuration = scaleRounded(d + length, e.mediaDuration, e.trackDuration) - mediaStart;
            }
            // Ends are converted, not lengths, so rounding never opens gaps between segments.
            const std::int64_t end = scaleRounded(lo - a + length, timeScale_, sourceScale);
            piece.trackDuration = end - written;
            written = end;
            clipped.push_back(piece);
        }
        offset += e.trackDuration;
    }
    addEntry(source.tracks_[trackIndex].source, source.tracks_[trackIndex].sourceTrack, std::move(clipped),
             from.isEnabled());
    return tracks_.size() - 1;
}

void EditedMovie::saveReference(const std::string& path) {
    Value::Array tracks;
    for (const Entry& e : tracks_) {
        Value::Array numbers;
        for (const EditSegment& s : e.track->edits()) {
            numbers.emplace_back(static_cast<long long>(s.mediaTime));
            numbers.emplace_back(static_cast<long long>(s.mediaDuration));
            numbers.emplace_back(static_cast<long long>(s.trackDuration));
        }
        Value::Dictionary entry;
        entry["source"] = Value(e.source->path());
        entry["track"] = Value(static_cast<unsigned long>(e.sourceTrack));
        entry["enabled"] = Value(e.track->isEnabled());
        entry["edits"] = Value(std::move(numbers));
        tracks.emplace_back(std::move(entry));
    }
    Value::Dictionary root;
    root[kDescriptionKey] = Value(1);
    root["timeScale"] = Value(timeScale_);
    root["tracks"] = Value(std::move(tracks));
    const Value::Data data = KeyedArchiver::archivedDataWithRootObject(Value(std::move(root)));
    // Recorded before the rename, so a reader never sees trusted bytes it cannot match.
    WrittenDescriptions& record = writtenDescriptions();
    {
        std::lock_guard lock(record.mutex);
        record.bytesByPath[canonicalPath(path)] = std::string(data.begin(), data.end());
    }
    writeFileAtomically(path, std::span<const std::uint8_t>(data), 0600);
    storage_ = Storage::Reference;
    storagePath_ = path;
}

void EditedMovie::updateStorage() {
    if (storage_ == Storage::Reference) {
        saveReference(storagePath_);
        return;
    }
    if (storage_ != Storage::MediaFile) Exception::raise(kMovieWriteException, "The movie has no file to update");
    // The flattened copy is renamed over the file only when complete (see OutputFile).
    flatten(storagePath_, containerForPath(storagePath_));
    const std::shared_ptr<Movie> reopened = Movie::open(storagePath_);
    auto fresh = fromMovie(reopened);
    tracks_ = std::move(fresh->tracks_);
    timeScale_ = fresh->timeScale_;
}

MovieContainer containerForPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::map<std::string, MovieContainer, std::less<>> table{
        {".mp4", MovieContainer::MPEG4}, {".m4v", MovieContainer::M4V},      {".3gp", MovieContainer::ThreeGPP},
        {".avi", MovieContainer::AVI},   {".mkv", MovieContainer::Matroska}, {".webm", MovieContainer::WebM}};
    const auto it = table.find(ext);
    return it == table.end() ? MovieContainer::QuickTimeMovie : it->second;
}

}  // namespace platform::media
