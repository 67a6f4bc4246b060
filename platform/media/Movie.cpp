#include "media/Movie.h"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>

#include "media/MediaErrors.h"
#include "media/detail/CodecTags.h"
#include "media/detail/InputFile.h"

// AV_TIME_BASE_Q is a C compound literal; this is the same time base in C++.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

namespace platform::media {

namespace {

// Bounds the sample index of hostile or enormous files (about 40 bytes a sample).
constexpr std::size_t kMaximumSamples = 10'000'000;

std::optional<std::string> metadataEntry(const AVDictionary* dictionary, const char* key) {
    if (const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0); entry && entry->value)
        return std::string(entry->value);
    return std::nullopt;
}

int clockwiseRotation(const AVStream& stream) {
    std::size_t size = 0;
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(std::int32_t)) return 0;
    const double counterClockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterClockwise)) return 0;
    const long quarterTurns = std::lround(-counterClockwise / 90.0);
    return static_cast<int>(((quarterTurns % 4) + 4) % 4) * 90;
}

SampleDescription describe(const AVCodecParameters& p, bool quickTimeFamily) {
    SampleDescription d;
    d.codecType = detail::codecTypeFor(p.codec_id, p.codec_tag, quickTimeFamily);
    if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(p.codec_id))
        d.codecName = descriptor->long_name ? descriptor->long_name : descriptor->name;
    if (p.codec_type == AVMEDIA_TYPE_VIDEO) {
        d.width = p.width;
        d.height = p.height;
        if (p.sample_aspect_ratio.num > 0 && p.sample_aspect_ratio.den > 0)
            d.pixelAspectRatio = PixelAspectRatio{static_cast<std::uint32_t>(p.sample_aspect_ratio.num),
                                                  static_cast<std::uint32_t>(p.sample_aspect_ratio.den)};
        // FFmpeg 5.1 does not read 'clap'; the clean aperture is the whole coded frame.
        if (p.width > 0 && p.height > 0)
            d.cleanAperture = CleanAperture{
                static_cast<std::uint32_t>(p.width), 1, static_cast<std::uint32_t>(p.height), 1, 0, 1, 0, 1};
    } else if (p.codec_type == AVMEDIA_TYPE_AUDIO) {
        d.sampleRate = p.sample_rate;
        d.channelCount = p.ch_layout.nb_channels;
        d.bitsPerSample = av_get_exact_bits_per_sample(p.codec_id);
    }
    if (p.extradata && p.extradata_size > 0) d.codecConfiguration.assign(p.extradata, p.extradata + p.extradata_size);
    return d;
}

}  // namespace

Movie::~Movie() = default;

std::shared_ptr<Movie> Movie::open(const std::string& path) {
    detail::Demuxer demuxer = detail::openInputFile(path);
    auto movie = std::make_shared<Movie>(Key{});
    movie->path_ = path;
    const AVInputFormat* format = demuxer->iformat;
    movie->formatName_ = format->long_name ? format->long_name : format->name;
    const bool quickTimeFamily = std::string_view(format->name).starts_with("mov");
    movie->fileTimeCode_ = metadataEntry(demuxer->metadata, "timecode");
    // Time 0 is where the first video frame is shown (else where the file starts), so sound
    // that begins earlier (an encoder's priming, as Opus in WebM has) gets negative times.
    std::int64_t fileStart = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        const AVStream& stream = *demuxer->streams[i];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            stream.start_time != AV_NOPTS_VALUE && stream.time_base.num > 0 && stream.time_base.den > 0) {
            const std::int64_t start = av_rescale_q(stream.start_time, stream.time_base, kMicroseconds);
            fileStart = fileStart == AV_NOPTS_VALUE ? start : std::min(fileStart, start);
        }
    }
    if (fileStart == AV_NOPTS_VALUE) fileStart = demuxer->start_time == AV_NOPTS_VALUE ? 0 : demuxer->start_time;

    std::vector<std::pair<TrackInfo, StreamOrigin>> found;
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        const AVStream& stream = *demuxer->streams[i];
        const AVCodecParameters& parameters = *stream.codecpar;
        const FourCharCode mediaType = detail::mediaTypeFor(parameters);
        if (!mediaType || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        if (stream.time_base.num <= 0 || stream.time_base.den <= 0) continue;
        StreamOrigin origin{static_cast<int>(i), stream.time_base.num, stream.time_base.den,
                            av_rescale_q(fileStart, kMicroseconds, stream.time_base)};
        TrackInfo info;
        info.trackID = static_cast<int>(found.size()) + 1;
        info.mediaType = mediaType;
        info.description = describe(parameters, quickTimeFamily);
        info.timeScale = stream.time_base.den;
        std::int64_t ticks = stream.duration;
        if (ticks == AV_NOPTS_VALUE || ticks < 0)
            ticks = demuxer->duration == AV_NOPTS_VALUE
                        ? 0
                        : av_rescale_q(demuxer->duration, kMicroseconds, stream.time_base);
        info.mediaDuration = ticks * stream.time_base.num;
        if (mediaType == kVideoMediaType) {
            const AVRational rate = stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0
                                        ? stream.avg_frame_rate
                                        : stream.r_frame_rate;
            info.frameRate = exactFrameRate(Rational{rate.num, rate.den});
            info.rotationDegrees = clockwiseRotation(stream);
        }
        info.timeCode = metadataEntry(stream.metadata, "timecode");
        info.name = metadataEntry(stream.metadata, "handler_name").value_or("");
        found.emplace_back(std::move(info), origin);
    }

    // The movie counts time in its (first) video track's scale, so frame times need no rounding.
    const auto video = std::find_if(found.begin(), found.end(),
                                    [](const auto& entry) { return entry.first.mediaType == kVideoMediaType; });
    if (video != found.end())
        movie->timeScale_ = video->first.timeScale;
    else if (!found.empty())
        movie->timeScale_ = found.front().first.timeScale;
    for (auto& [info, origin] : found) {
        const AVStream& stream = *demuxer->streams[origin.streamIndex];
        auto track = std::make_unique<Track>(std::move(info), movie->timeScale_);
        // A track that starts after the file does begins with an empty segment.
        if (stream.start_time != AV_NOPTS_VALUE && stream.start_time > origin.originTicks) {
            const Time lead = convertTime(Time{(stream.start_time - origin.originTicks) * origin.timeBaseNumerator,
                                               origin.timeBaseDenominator, 0},
                                          movie->timeScale_);
            const std::vector<EditSegment> edits = track->edits();
            if (lead.value > 0 && !edits.empty()) {
                std::vector<EditSegment> led;
                led.reserve(edits.size() + 1);
                led.push_back(EditSegment{-1, 0, lead.value});
                for (const EditSegment& e : edits) led.push_back(e);
                track->setEdits(std::move(led));
            }
        }
        movie->tracks_.push_back(std::move(track));
        movie->origins_.push_back(origin);
    }
    movie->selection_ = TimeRange{Time{0, movie->timeScale_, 0}, Time{0, movie->timeScale_, 0}};
    movie->currentTime_ = Time{0, movie->timeScale_, 0};
    return movie;
}

Time Movie::duration() const {
    std::int64_t longest = 0;
    for (const auto& track : tracks_) longest = std::max(longest, track->duration().value);
    return Time{longest, timeScale_, 0};
}

Track& Movie::track(std::size_t index) {
    if (index >= tracks_.size())
        Exception::raise(kRangeException, "Track %zu of a movie with %zu tracks", index, tracks_.size());
    return *tracks_[index];
}

const Track& Movie::track(std::size_t index) const {
    return const_cast<Movie*>(this)->track(index);
}

Track* Movie::firstTrackOfType(FourCharCode mediaType) {
    for (const auto& track : tracks_)
        if (track->mediaType() == mediaType) return track.get();
    return nullptr;
}

const Track* Movie::firstTrackOfType(FourCharCode mediaType) const {
    return const_cast<Movie*>(this)->firstTrackOfType(mediaType);
}

Size Movie::naturalSize() const {
    const Track* video = firstTrackOfType(kVideoMediaType);
    if (!video) return Size{};
    const SampleDescription& d = video->sampleDescription();
    double width = d.width;
    if (d.pixelAspectRatio && d.pixelAspectRatio->vSpacing)
        width = std::round(width * d.pixelAspectRatio->hSpacing / d.pixelAspectRatio->vSpacing);
    const auto w = static_cast<float>(width), h = static_cast<float>(d.height);
    return video->info().rotationDegrees % 180 ? Size{h, w} : Size{w, h};
}

std::optional<std::string> Movie::startTimeCode() const {
    if (const Track* timeCodeTrack = firstTrackOfType(kTimeCodeMediaType);
        timeCodeTrack && timeCodeTrack->info().timeCode)
        return timeCodeTrack->info().timeCode;
    for (const auto& track : tracks_)
        if (track->info().timeCode) return track->info().timeCode;
    return fileTimeCode_;
}

const Movie::StreamOrigin& Movie::streamOrigin(std::size_t trackIndex) const {
    if (trackIndex >= origins_.size())
        Exception::raise(kRangeException, "Track %zu of a movie with %zu tracks", trackIndex, origins_.size());
    return origins_[trackIndex];
}

std::shared_ptr<const Media> Movie::media(std::size_t trackIndex) const {
    streamOrigin(trackIndex);
    std::call_once(indexOnce_, [this] { buildSampleIndex(); });
    return media_[trackIndex];
}

void Movie::buildSampleIndex() const {
    detail::Demuxer demuxer = detail::openInputFile(path_);
    std::vector<int> trackOfStream(demuxer->nb_streams, -1);
    for (std::size_t t = 0; t < origins_.size(); ++t)
        if (static_cast<unsigned>(origins_[t].streamIndex) < demuxer->nb_streams)
            trackOfStream[static_cast<std::size_t>(origins_[t].streamIndex)] = static_cast<int>(t);
    std::vector<std::vector<Sample>> samples(origins_.size());
    std::size_t count = 0;
    detail::PacketPtr packet = detail::makePacket();
    for (;;) {
        const int result = av_read_frame(demuxer.get(), packet.get());
        if (result == AVERROR_EOF || result == AVERROR_INVALIDDATA)
            break;  // the end, or a truncated tail: the index holds what could be read
        if (result < 0)
            Exception::raise(kMovieFileException, "Cannot read movie %@: %@", path_, detail::errorText(result));
        const int t = packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < trackOfStream.size()
                          ? trackOfStream[static_cast<std::size_t>(packet->stream_index)]
                          : -1;
        if (t >= 0 && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            if (++count > kMaximumSamples)
                Exception::raise(kMovieFileException, "Cannot read movie %@: more than %zu samples", path_,
                                 kMaximumSamples);
            const StreamOrigin& o = origins_[static_cast<std::size_t>(t)];
            auto& list = samples[static_cast<std::size_t>(t)];
            std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            std::int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : pts;
            Sample s;
            if (pts == AV_NOPTS_VALUE) {
                s.displayTime = s.decodeTime = list.empty() ? 0 : list.back().decodeTime + list.back().duration;
            } else {
                s.displayTime = (pts - o.originTicks) * o.timeBaseNumerator;
                s.decodeTime = (dts - o.originTicks) * o.timeBaseNumerator;
            }
            s.duration = packet->duration > 0 ? packet->duration * o.timeBaseNumerator : 0;
            s.size = packet->size;
            s.isKeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            list.push_back(s);
        }
        av_packet_unref(packet.get());
    }
    std::vector<std::shared_ptr<const Media>> built;
    for (std::size_t t = 0; t < origins_.size(); ++t)
        built.push_back(std::make_shared<const Media>(tracks_[t]->timeScale(), std::move(samples[t])));
    media_ = std::move(built);
}

TimeRange Movie::selection() const {
    std::lock_guard lock(stateMutex_);
    return selection_;
}

void Movie::setSelection(const TimeRange& selection) {
    std::lock_guard lock(stateMutex_);
    selection_ = selection;
}

Time Movie::currentTime() const {
    std::lock_guard lock(stateMutex_);
    return currentTime_;
}

void Movie::setCurrentTime(const Time& time) {
    std::lock_guard lock(stateMutex_);
    currentTime_ = time;
}

}  // namespace platform::media
