#include "media/MovieFlattener.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "media/MediaErrors.h"
#include "media/Movie.h"
#include "media/detail/InputFile.h"
#include "media/detail/OutputFile.h"
#include "media/detail/PcmCut.h"
#include "media/detail/VideoCutEnd.h"

namespace platform::media {

namespace {

struct CopiedStream {
    int input = -1;
    int output = -1;
    AVRational timeBase{1, 1};
    std::int64_t startTicks = 0;  // range start in input ticks (origin included)
    std::int64_t endTicks = 0;
    bool video = false;
    std::unique_ptr<detail::VideoCutEnd> cutEnd;  // video only
    std::optional<detail::PcmCut> pcmCut;         // PCM sound only
};

}  // namespace

void flattenMovie(const Movie& movie, const TimeRange& range, const std::string& destination,
                  MovieContainer container) {
    if (compareTimes(range.duration, Time{0, 1, 0}) <= 0 || compareTimes(range.start, Time{0, 1, 0}) < 0)
        Exception::raise(kMovieWriteException, "Cannot flatten %@: empty or negative range %@", movie.path(),
                         toString(range));
    detail::Demuxer demuxer = detail::openInputFile(movie.path());
    detail::OutputFile output(destination, muxerName(container));
    std::vector<CopiedStream> streams;
    int videoInput = -1;
    for (std::size_t t = 0; t < movie.trackCount(); ++t) {
        const Track& track = movie.track(t);
        if (!track.isEnabled() || (track.mediaType() != kVideoMediaType && track.mediaType() != kSoundMediaType))
            continue;
        const Movie::StreamOrigin& origin = movie.streamOrigin(t);
        if (static_cast<unsigned>(origin.streamIndex) >= demuxer->nb_streams)
            Exception::raise(kMovieFileException, "Movie %@ changed since it was opened", movie.path());
        const AVStream* in = demuxer->streams[origin.streamIndex];
        AVStream* out = avformat_new_stream(output.context(), nullptr);
        if (!out) throw std::bad_alloc();
        detail::check(avcodec_parameters_copy(out->codecpar, in->codecpar), kMovieWriteException,
                      "Cannot flatten " + movie.path());
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        out->avg_frame_rate = in->avg_frame_rate;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        CopiedStream copied;
        copied.input = origin.streamIndex;
        copied.output = out->index;
        copied.timeBase = in->time_base;
        copied.video = track.mediaType() == kVideoMediaType;
        const Time start = convertTime(range.start, in->time_base.den);
        const Time end = convertTime(timeRangeEnd(range), in->time_base.den);
        copied.startTicks = start.value / in->time_base.num + origin.originTicks;
        copied.endTicks = end.value / in->time_base.num + origin.originTicks;
        if (copied.video) {
            // Reordered video may need its last group of pictures encoded again (see VideoCutEnd.h).
            const char* muxer = output.context()->oformat->name;
            bool reencode = false;
            if (in->codecpar->video_delay > 0 && detail::canReencodeLastGroup(*in->codecpar, muxer)) {
                const auto media = [&](std::int64_t ticks) {
                    return (ticks - origin.originTicks) * origin.timeBaseNumerator;
                };
                reencode = detail::streamCopyLosesFramesAtEnd(*movie.media(t), media(copied.startTicks),
                                                              media(copied.endTicks));
            }
            if (reencode) detail::prepareForReencodedEnd(*out, muxer);
            copied.cutEnd =
                std::make_unique<detail::VideoCutEnd>(*in, copied.startTicks, copied.endTicks, reencode, movie.path());
        } else {
            copied.pcmCut = detail::PcmCut::forStream(*in->codecpar, in->time_base, copied.startTicks, copied.endTicks);
        }
        if (copied.video && videoInput < 0) videoInput = copied.input;
        streams.push_back(std::move(copied));
    }
    if (streams.empty())
        Exception::raise(kMovieWriteException, "Cannot flatten %@: no enabled video or sound tracks", movie.path());
    std::vector<int> copiedOf(demuxer->nb_streams, -1);
    for (std::size_t i = 0; i < streams.size(); ++i)
        copiedOf[static_cast<std::size_t>(streams[i].input)] = static_cast<int>(i);
    for (unsigned i = 0; i < demuxer->nb_streams; ++i)
        if (copiedOf[i] < 0) demuxer->streams[i]->discard = AVDISCARD_ALL;

    // Seek to the key frame at or before the start, so the pre-roll can be decoded.
    const CopiedStream& lead = videoInput >= 0
                                   ? streams[static_cast<std::size_t>(copiedOf[static_cast<std::size_t>(videoInput)])]
                                   : streams.front();
    if (av_seek_frame(demuxer.get(), lead.input, lead.startTicks, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(demuxer.get(), -1, 0, AVSEEK_FLAG_BYTE);

    output.start();
    const auto write = [&](detail::PacketPtr packet, const CopiedStream& s) {
        packet->pts -= s.startTicks;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= s.startTicks;
        packet->stream_index = s.output;
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), s.timeBase, output.context()->streams[s.output]->time_base);
        output.write(packet.get());
    };
    std::deque<detail::PacketPtr> ready;
    const auto writeReady = [&](const CopiedStream& s) {
        while (!ready.empty()) {
            write(std::move(ready.front()), s);
            ready.pop_front();
        }
    };
    for (;;) {
        detail::PacketPtr packet = detail::makePacket();
        const int read = av_read_frame(demuxer.get(), packet.get());
        if (read == AVERROR_EOF || read == AVERROR_INVALIDDATA) break;
        detail::check(read, kMovieFileException, "Cannot read movie " + movie.path());
        const int index = packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < copiedOf.size()
                              ? copiedOf[static_cast<std::size_t>(packet->stream_index)]
                              : -1;
        if (index < 0 || packet->pts == AV_NOPTS_VALUE || (packet->flags & AV_PKT_FLAG_DISCARD)) continue;
        const CopiedStream& s = streams[static_cast<std::size_t>(index)];
        if (s.cutEnd) {
            s.cutEnd->push(std::move(packet), ready);
            writeReady(s);
        } else if (packet->pts + std::max<std::int64_t>(packet->duration, 1) > s.startTicks &&
                   packet->pts < s.endTicks) {
            if (!s.pcmCut || s.pcmCut->trim(*packet)) write(std::move(packet), s);
        }
    }
    for (const CopiedStream& s : streams)
        if (s.cutEnd) {
            s.cutEnd->finish(ready);
            writeReady(s);
        }
    output.finish();
}

}  // namespace platform::media
