// Flattening an edited movie: each enabled video or sound track is read from its own source
// file and stream-copied; the packets of all tracks are merged by decode time.
//
// What stream copy can express: an edit list of leading empty segments followed by segments
// that continue one another in the media (a cut, or a cut whose last frame is stretched). The
// media times map piecewise-linearly onto the output, so a stretched segment becomes longer
// sample durations. Video starts at the key frame at or before the first segment, with the
// frames before it as pre-roll at negative times (hidden by the QuickTime muxer's edit list);
// the end is exact too: where B-frames just before the end refer to a frame after it, the last
// group of pictures is encoded again (detail/VideoCutEnd.h). PCM sound is cut to the sample
// (detail/PcmCut.h), other sound to whole packets. Anything else (gaps, empty segments between
// media) raises: it needs re-encoding.
#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "media/EditedMovie.h"
#include "media/MediaErrors.h"
#include "media/MediaTime.h"
#include "media/detail/InputFile.h"
#include "media/detail/OutputFile.h"
#include "media/detail/PcmCut.h"
#include "media/detail/VideoCutEnd.h"

namespace platform::media {

namespace {

// Media time -> output time, both in the track's media scale.
class TimeMap {
public:
    struct Piece {
        std::int64_t mediaStart, mediaDuration, outputStart, outputDuration;
    };
    explicit TimeMap(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

    std::int64_t operator()(std::int64_t media) const {
        const Piece& first = pieces_.front();
        if (media <= first.mediaStart) return first.outputStart + (media - first.mediaStart);
        for (const Piece& p : pieces_)
            if (media < p.mediaStart + p.mediaDuration)
                return p.outputStart + scaleRounded(media - p.mediaStart, p.outputDuration, p.mediaDuration);
        const Piece& last = pieces_.back();
        return last.outputStart + last.outputDuration + (media - last.mediaStart - last.mediaDuration);
    }
    std::int64_t mediaStart() const { return pieces_.front().mediaStart; }
    std::int64_t mediaEnd() const { return pieces_.back().mediaStart + pieces_.back().mediaDuration; }

private:
    std::vector<Piece> pieces_;
};

std::optional<TimeMap> timeMapFor(const Track& track, std::int32_t movieScale, const std::string& path) {
    const std::int32_t mediaScale = track.timeScale();
    std::vector<TimeMap::Piece> pieces;
    std::int64_t outputMovie = 0;  // movie-scale position, converted at each boundary
    for (const EditSegment& e : track.edits()) {
        const std::int64_t start = scaleRounded(outputMovie, mediaScale, movieScale);
        outputMovie += e.trackDuration;
        const std::int64_t end = scaleRounded(outputMovie, mediaScale, movieScale);
        if (e.mediaTime < 0) {
            if (!pieces.empty())
                Exception::raise(kMovieWriteException, "Cannot flatten track %d of %@: an empty edit inside the track",
                                 track.trackID(), path);
            continue;
        }
        if (e.mediaDuration <= 0 || e.trackDuration <= 0) continue;
        if (!pieces.empty() && pieces.back().mediaStart + pieces.back().mediaDuration != e.mediaTime)
            Exception::raise(kMovieWriteException,
                             "Cannot flatten track %d of %@: its edits are not contiguous in the media",
                             track.trackID(), path);
        pieces.push_back(TimeMap::Piece{e.mediaTime, e.mediaDuration, start, end - start});
    }
    if (pieces.empty()) return std::nullopt;
    return TimeMap(std::move(pieces));
}

// One track's packets, read from its own demuxer, filtered and mapped to the output.
class TrackReader {
public:
    TrackReader(const Movie& source, std::size_t sourceTrack, TimeMap map, int outputIndex, bool video,
                const char* muxer)
        : demuxer_(detail::openInputFile(source.path())),
          origin_(source.streamOrigin(sourceTrack)),
          map_(std::move(map)),
          output_(outputIndex),
          video_(video),
          packet_(detail::makePacket()) {
        if (static_cast<unsigned>(origin_.streamIndex) >= demuxer_->nb_streams)
            Exception::raise(kMovieFileException, "Movie %@ changed since it was opened", source.path());
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
            if (static_cast<int>(i) != origin_.streamIndex) demuxer_->streams[i]->discard = AVDISCARD_ALL;
        startTicks_ = ticksOf(map_.mediaStart());
        endTicks_ = ticksOf(map_.mediaEnd());
        if (av_seek_frame(demuxer_.get(), origin_.streamIndex, startTicks_, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(demuxer_.get(), -1, 0, AVSEEK_FLAG_BYTE);
        path_ = source.path();
        if (video_) {
            const AVStream* in = stream();
            reencodesEnd_ =
                in->codecpar->video_delay > 0 && detail::canReencodeLastGroup(*in->codecpar, muxer) &&
                detail::streamCopyLosesFramesAtEnd(*source.media(sourceTrack), map_.mediaStart(), map_.mediaEnd());
            cutEnd_ = std::make_unique<detail::VideoCutEnd>(*in, startTicks_, endTicks_, reencodesEnd_, path_);
        } else {
            pcmCut_ = detail::PcmCut::forStream(*stream()->codecpar, stream()->time_base, startTicks_, endTicks_);
        }
    }

    AVStream* stream() const { return demuxer_->streams[origin_.streamIndex]; }
    // The output stream then takes in-band parameter sets (see VideoCutEnd.h).
    bool reencodesEnd() const { return reencodesEnd_; }

    // The next packet to write (times in the output stream's time base), or null at the end.
    AVPacket* next() {
        av_packet_unref(packet_.get());
        while (ready_.empty() && !done_) readMore();
        if (ready_.empty()) return nullptr;
        av_packet_move_ref(packet_.get(), ready_.front().get());
        ready_.pop_front();
        return packet_.get();
    }

private:
    void readMore() {
        detail::PacketPtr p = detail::makePacket();
        const int read = av_read_frame(demuxer_.get(), p.get());
        if (read == AVERROR_EOF || read == AVERROR_INVALIDDATA) {
            finishCut();
            done_ = true;
            return;
        }
        detail::check(read, kMovieFileException, "Cannot read movie " + path_);
        if (p->stream_index != origin_.streamIndex || p->pts == AV_NOPTS_VALUE || (p->flags & AV_PKT_FLAG_DISCARD))
            return;
        if (!video_) {
            if (p->pts >= endTicks_) {
                done_ = true;
                return;
            }
            if (p->pts + std::max<std::int64_t>(p->duration, 1) > startTicks_ && (!pcmCut_ || pcmCut_->trim(*p)))
                ready_.push_back(mapped(std::move(p)));
            return;
        }
        std::deque<detail::PacketPtr> cut;
        cutEnd_->push(std::move(p), cut);
        for (detail::PacketPtr& q : cut) ready_.push_back(mapped(std::move(q)));
        done_ = cutEnd_->ended();
    }

    void finishCut() {
        if (!cutEnd_) return;
        std::deque<detail::PacketPtr> cut;
        cutEnd_->finish(cut);
        for (detail::PacketPtr& q : cut) ready_.push_back(mapped(std::move(q)));
    }

    detail::PacketPtr mapped(detail::PacketPtr p) const {
        const std::int64_t pts = mapTicks(p->pts);
        if (p->duration > 0) p->duration = std::max<std::int64_t>(1, mapTicks(p->pts + p->duration) - pts);
        if (p->dts != AV_NOPTS_VALUE) p->dts = mapTicks(p->dts);
        p->pts = pts;
        p->stream_index = output_;
        p->pos = -1;
        return p;
    }

    std::int64_t ticksOf(std::int64_t media) const { return media / origin_.timeBaseNumerator + origin_.originTicks; }
    std::int64_t mapTicks(std::int64_t ticks) const {
        return map_((ticks - origin_.originTicks) * origin_.timeBaseNumerator) / origin_.timeBaseNumerator;
    }

    detail::Demuxer demuxer_;
    Movie::StreamOrigin origin_;
    TimeMap map_;
    int output_;
    bool video_;
    detail::PacketPtr packet_;
    std::string path_;
    std::int64_t startTicks_ = 0, endTicks_ = 0;
    bool done_ = false, reencodesEnd_ = false;
    std::unique_ptr<detail::VideoCutEnd> cutEnd_;
    std::optional<detail::PcmCut> pcmCut_;  // PCM sound only
    std::deque<detail::PacketPtr> ready_;
};

}  // namespace

void EditedMovie::flatten(const std::string& destination, MovieContainer container,
                          const std::function<bool(double)>& progress) const {
    detail::OutputFile output(destination, muxerName(container));
    std::vector<std::unique_ptr<TrackReader>> readers;
    for (const Entry& e : tracks_) {
        const Track& track = *e.track;
        const bool video = track.mediaType() == kVideoMediaType;
        if (!track.isEnabled() || (!video && track.mediaType() != kSoundMediaType)) continue;
        std::optional<TimeMap> map = timeMapFor(track, timeScale_, e.source->path());
        if (!map) continue;
        AVStream* out = avformat_new_stream(output.context(), nullptr);
        if (!out) throw std::bad_alloc();
        const char* muxer = output.context()->oformat->name;
        auto reader =
            std::make_unique<TrackReader>(*e.source, e.sourceTrack, std::move(*map), out->index, video, muxer);
        const AVStream* in = reader->stream();
        detail::check(avcodec_parameters_copy(out->codecpar, in->codecpar), kMovieWriteException,
                      "Cannot flatten to " + destination);
        out->codecpar->codec_tag = 0;
        if (reader->reencodesEnd()) detail::prepareForReencodedEnd(*out, muxer);
        out->time_base = in->time_base;
        out->avg_frame_rate = in->avg_frame_rate;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        readers.push_back(std::move(reader));
    }
    if (readers.empty())
        Exception::raise(kMovieWriteException, "Cannot flatten to %@: no enabled video or sound track holds media",
                         destination);
    std::vector<AVRational> inputBases;
    for (const auto& reader : readers) inputBases.push_back(reader->stream()->time_base);
    const Time length = duration();
    const double total = length.scale > 0 ? static_cast<double>(length.value) / length.scale : 0.0;
    output.start();
    std::vector<AVPacket*> pending;
    for (auto& reader : readers) pending.push_back(reader->next());
    for (;;) {
        // The pending packet with the earliest decode time goes first.
        int best = -1;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (!pending[i]) continue;
            const std::int64_t t = pending[i]->dts != AV_NOPTS_VALUE ? pending[i]->dts : pending[i]->pts;
            if (best < 0) {
                best = static_cast<int>(i);
                continue;
            }
            const auto b = static_cast<std::size_t>(best);
            const std::int64_t tb = pending[b]->dts != AV_NOPTS_VALUE ? pending[b]->dts : pending[b]->pts;
            if (av_compare_ts(t, inputBases[i], tb, inputBases[b]) < 0) best = static_cast<int>(i);
        }
        if (best < 0) break;
        const auto i = static_cast<std::size_t>(best);
        AVPacket* p = pending[i];
        const AVRational outputBase = output.context()->streams[p->stream_index]->time_base;
        av_packet_rescale_ts(p, inputBases[i], outputBase);
        if (progress && total > 0) {
            // The output's times run from the movie's start, so they tell how far it has got.
            const std::int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
            const double seconds = t == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(t) * av_q2d(outputBase);
            if (!progress(std::clamp(seconds / total, 0.0, 1.0)))
                Exception::raise(kMovieWriteException, "Flattening to %@ was cancelled", destination);
        }
        output.write(p);
        pending[i] = readers[i]->next();
    }
    if (progress && !progress(1.0))
        Exception::raise(kMovieWriteException, "Flattening to %@ was cancelled", destination);
    output.finish();
}

}  // namespace platform::media
