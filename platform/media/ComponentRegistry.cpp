#include "media/ComponentRegistry.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <mutex>

#include "media/detail/CodecTags.h"
#include "media/detail/FFmpeg.h"

namespace platform::media {

namespace {

struct VideoCandidate {
    const char* subType;
    const char* name;
    const char* encoder;
    const char* pixelFormat;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::pair<int, int>> frameSizes;
};

struct SoundCandidate {
    const char* subType;
    const char* name;
    const char* encoder;
    const char* sampleFormat;
    int fixedSampleRate;
    int fixedChannels;
};

struct ExporterCandidate {
    const char* subType;
    FourCharCode manufacturer;
    const char* name;
    const char* muxer;
    const char* extension;
    bool writesFolder;
    // Image sequences: the muxer takes any image codec, so the codecs are named here.
    std::vector<FourCharCode> onlyVideo;
    // A still-image encoder that backs the exporter by itself (it has no compressor entry).
    const char* imageEncoder;
};

// In the order the codec list shows them.
const std::vector<VideoCandidate>& videoCandidates() {
    static const std::vector<VideoCandidate> list = {
        {"avc1", "H.264", "libx264", "yuv420p", {}, {}},
        {"mp4v", "MPEG-4 Video", "mpeg4", "yuv420p", {}, {}},
        {"jpeg", "Photo - JPEG", "mjpeg", "yuvj420p", {}, {}},
        {"png ", "PNG", "png", "rgb24", {}, {}},
        {"rle ", "Animation", "qtrle", "rgb24", {}, {}},
        {"raw ", "None", "rawvideo", "rgb24", {}, {}},
        {"apco", "Apple ProRes 422 (Proxy)", "prores_ks", "yuv422p10le", {{"profile", "proxy"}}, {}},
        {"apcs", "Apple ProRes 422 (LT)", "prores_ks", "yuv422p10le", {{"profile", "lt"}}, {}},
        {"apcn", "Apple ProRes 422", "prores_ks", "yuv422p10le", {{"profile", "standard"}}, {}},
        {"apch", "Apple ProRes 422 (HQ)", "prores_ks", "yuv422p10le", {{"profile", "hq"}}, {}},
        {"ap4h", "Apple ProRes 4444", "prores_ks", "yuva444p10le", {{"profile", "4444"}}, {}},
        {"dvc ", "DV - NTSC", "dvvideo", "yuv411p", {}, {{720, 480}}},
        {"dvcp", "DV - PAL", "dvvideo", "yuv420p", {}, {{720, 576}}},
        {"dv5n", "DVCPRO50 - NTSC", "dvvideo", "yuv422p", {}, {{720, 480}}},
        {"dv5p", "DVCPRO50 - PAL", "dvvideo", "yuv422p", {}, {{720, 576}}},
        {"h263", "H.263", "h263", "yuv420p", {}, {{128, 96}, {176, 144}, {352, 288}, {704, 576}}},
        {"SVQ1", "Sorenson Video", "svq1", "yuv410p", {}, {}},
        {"cvid", "Cinepak", "cinepak", "rgb24", {}, {}},
        {"rpza", "Video", "rpza", "rgb555le", {}, {}},
        {"m2v1", "MPEG-2 Video", "mpeg2video", "yuv420p", {}, {}},
        {"hvc1", "HEVC", "libx265", "yuv420p", {{"x265-params", "log-level=none"}}, {}},
        {"vp08", "VP8", "libvpx", "yuv420p", {}, {}},
        {"vp09", "VP9", "libvpx-vp9", "yuv420p", {}, {}},
        {"XiTh", "Theora", "libtheora", "yuv420p", {}, {}},
    };
    return list;
}

const std::vector<SoundCandidate>& soundCandidates() {
    static const std::vector<SoundCandidate> list = {
        {"lpcm", "Linear PCM", "pcm_s16le", "s16", 0, 0},
        {"aac ", "AAC", "aac", "fltp", 0, 0},
        {"alac", "Apple Lossless", "alac", "s16p", 0, 0},
        {"ima4", "IMA 4:1", "adpcm_ima_qt", "s16p", 0, 0},
        {"ulaw", "\xC2\xB5Law 2:1", "pcm_mulaw", "s16", 0, 0},
        {"alaw", "ALaw 2:1", "pcm_alaw", "s16", 0, 0},
        {".mp3", "MP3", "libmp3lame", "fltp", 0, 0},
        {"ac-3", "AC3", "ac3", "fltp", 0, 0},
        {"samr", "AMR Narrowband", "libopencore_amrnb", "s16", 8000, 1},
        {"opus", "Opus", "libopus", "s16", 48000, 0},
        {"vorb", "Vorbis", "libvorbis", "fltp", 0, 0},
        {"flac", "FLAC", "flac", "s16", 0, 0},
    };
    return list;
}

const std::vector<ExporterCandidate>& exporterCandidates() {
    static const std::vector<ExporterCandidate> list = {
        {"MooV", kAppleManufacturer, "QuickTime Movie", "mov", "mov", false, {}, nullptr},
        {"mpg4", kAppleManufacturer, "MPEG-4", "mp4", "mp4", false, {}, nullptr},
        {"M4V ", kAppleManufacturer, "iPod", "ipod", "m4v", false, {}, nullptr},
        {"M4VH", kAppleManufacturer, "Apple TV", "ipod", "m4v", false, {}, nullptr},
        {"M4VP", kAppleManufacturer, "iPhone", "ipod", "m4v", false, {}, nullptr},
        {"iphE", kAppleManufacturer, "iPhone (Cellular)", "ipod", "m4v", false, {}, nullptr},
        {"3gpp", kAppleManufacturer, "3G", "3gp", "3gp", false, {}, nullptr},
        {"VfW ", kAppleManufacturer, "AVI", "avi", "avi", false, {}, nullptr},
        {"AIFF", kAppleManufacturer, "AIFF", "aiff", "aif", false, {}, nullptr},
        {"WAVE", kAppleManufacturer, "Wave", "wav", "wav", false, {}, nullptr},
        {"grex",
         kAppleManufacturer,
         "Image Sequence",
         "image2",
         "png",
         true,
         {fourCC("png "), fourCC("jpeg")},
         nullptr},
        {"BMPf", 0, "BMP", "image2", "bmp", true, {}, "bmp"},
        {"ASF_", fourCC("TELE"), "Windows Media", "asf", "wmv", false, {}, nullptr},
        {"OggS", fourCC("Xiph"), "Ogg", "ogg", "ogg", false, {}, nullptr},
    };
    return list;
}

FourCharCode code(const char* text) {
    return fourCCFromString(text);
}

std::uint32_t versionOf(unsigned packed) {
    // FFmpeg packs major.minor.micro as 8.8.8 bits.
    return ((packed >> 16) << 16) | ((packed >> 8) & 0xFF);
}

void applyOptions(AVCodecContext* context, const std::vector<std::pair<std::string, std::string>>& options) {
    for (const auto& [key, value] : options) av_opt_set(context->priv_data, key.c_str(), value.c_str(), 0);
}

// Whether the encoder opens with the configuration the candidate promises.
bool videoEncoderOpens(const AVCodec& codec, const VideoCandidate& candidate) {
    const AVPixelFormat pixelFormat = av_get_pix_fmt(candidate.pixelFormat);
    if (pixelFormat == AV_PIX_FMT_NONE) return false;
    detail::CodecContext context(avcodec_alloc_context3(&codec));
    if (!context) return false;
    const auto [width, height] = candidate.frameSizes.empty() ? std::pair{64, 48} : candidate.frameSizes.front();
    context->width = width;
    context->height = height;
    context->pix_fmt = pixelFormat;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->thread_count = 1;
    applyOptions(context.get(), candidate.options);
    return avcodec_open2(context.get(), &codec, nullptr) == 0;
}

bool soundEncoderOpens(const AVCodec& codec, const SoundCandidate& candidate) {
    const AVSampleFormat sampleFormat = av_get_sample_fmt(candidate.sampleFormat);
    if (sampleFormat == AV_SAMPLE_FMT_NONE) return false;
    detail::CodecContext context(avcodec_alloc_context3(&codec));
    if (!context) return false;
    context->sample_fmt = sampleFormat;
    context->sample_rate = candidate.fixedSampleRate ? candidate.fixedSampleRate : 44100;
    av_channel_layout_default(&context->ch_layout, candidate.fixedChannels ? candidate.fixedChannels : 2);
    context->time_base = AVRational{1, context->sample_rate};
    if (codec.id == AV_CODEC_ID_AMR_NB) context->bit_rate = 12200;
    return avcodec_open2(context.get(), &codec, nullptr) == 0;
}

// What every encoder component carries: its codes, names, the library's version and the encoder.
template <class Candidate>
RegisteredComponent encoderComponent(FourCharCode type, const Candidate& candidate, const AVCodec& codec) {
    RegisteredComponent c;
    c.type = type;
    c.subType = code(candidate.subType);
    c.manufacturer = kAppleManufacturer;
    c.name = candidate.name;
    c.info = codec.long_name ? codec.long_name : codec.name;
    c.version = versionOf(avcodec_version());
    c.encoder = candidate.encoder;
    return c;
}

void probeVideo(std::vector<RegisteredComponent>& out) {
    for (const auto& candidate : videoCandidates()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(candidate.encoder);
        // The code must name the encoder's codec in the movie layer's own table.
        if (!codec || codec->id != detail::codecForType(code(candidate.subType))) continue;
        if (!videoEncoderOpens(*codec, candidate)) continue;
        RegisteredComponent c = encoderComponent(kImageCompressorType, candidate, *codec);
        c.inputFormat = candidate.pixelFormat;
        c.encoderOptions = candidate.options;
        c.frameSizes = candidate.frameSizes;
        out.push_back(std::move(c));
    }
}

void probeSound(std::vector<RegisteredComponent>& out) {
    for (const auto& candidate : soundCandidates()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(candidate.encoder);
        if (!codec || codec->type != AVMEDIA_TYPE_AUDIO || !soundEncoderOpens(*codec, candidate)) continue;
        RegisteredComponent c = encoderComponent(kSoundEncoderType, candidate, *codec);
        c.inputFormat = candidate.sampleFormat;
        c.fixedSampleRate = candidate.fixedSampleRate;
        c.fixedChannels = candidate.fixedChannels;
        out.push_back(std::move(c));
    }
}

AVCodecID encoderCodec(const RegisteredComponent& component) {
    const AVCodec* codec = avcodec_find_encoder_by_name(component.encoder.c_str());
    return codec ? codec->id : AV_CODEC_ID_NONE;
}

void probeExporters(const std::vector<RegisteredComponent>& codecs, std::vector<RegisteredComponent>& out) {
    for (const auto& candidate : exporterCandidates()) {
        const AVOutputFormat* muxer = av_guess_format(candidate.muxer, nullptr, nullptr);
        if (!muxer) continue;
        RegisteredComponent c;
        for (const auto& codec : codecs) {
            bool takes = false;
            if (!candidate.onlyVideo.empty() || candidate.imageEncoder) {
                takes = std::find(candidate.onlyVideo.begin(), candidate.onlyVideo.end(), codec.subType) !=
                        candidate.onlyVideo.end();
            } else {
                takes = avformat_query_codec(muxer, encoderCodec(codec), FF_COMPLIANCE_NORMAL) == 1;
            }
            if (!takes) continue;
            (codec.type == kImageCompressorType ? c.videoCodecs : c.soundCodecs).push_back(codec.subType);
        }
        const bool imageEncoderPresent = candidate.imageEncoder && avcodec_find_encoder_by_name(candidate.imageEncoder);
        if (c.videoCodecs.empty() && c.soundCodecs.empty() && !imageEncoderPresent) continue;
        c.type = kMovieExportType;
        c.subType = code(candidate.subType);
        c.manufacturer = candidate.manufacturer;
        c.flags = kCanMovieExportFiles | kCanMovieExportFromProcedures;
        c.name = candidate.name;
        c.info = muxer->long_name ? muxer->long_name : muxer->name;
        c.version = versionOf(avformat_version());
        c.muxer = candidate.muxer;
        c.fileExtension = candidate.extension;
        c.writesFolder = candidate.writesFolder;
        if (imageEncoderPresent) c.encoder = candidate.imageEncoder;
        out.push_back(std::move(c));
    }
}

RegisteredComponent settingsComponent(FourCharCode subType, const char* name) {
    RegisteredComponent c;
    c.type = kStandardCompressionType;
    c.subType = subType;
    c.manufacturer = kAppleManufacturer;
    c.name = name;
    c.info = name;
    c.version = versionOf(avcodec_version());
    return c;
}

}  // namespace

bool ComponentDescription::matches(const RegisteredComponent& component) const {
    return (!type || type == component.type) && (!subType || subType == component.subType) &&
           (!manufacturer || manufacturer == component.manufacturer) &&
           (component.flags & flagsMask) == (flags & flagsMask);
}

std::vector<RegisteredComponent> ComponentRegistry::probeThisBuild() {
    // Opening encoders makes them print their banners and defaults; the probe keeps FFmpeg quiet
    // for its few milliseconds (the level is process-wide, so it is put back at once).
    struct QuietFFmpeg {
        int saved = av_log_get_level();
        QuietFFmpeg() { av_log_set_level(AV_LOG_QUIET); }
        ~QuietFFmpeg() { av_log_set_level(saved); }
    } quiet;
    std::vector<RegisteredComponent> codecs;
    probeVideo(codecs);
    const bool anyVideo = !codecs.empty();
    const std::size_t videoCount = codecs.size();
    probeSound(codecs);
    const bool anySound = codecs.size() > videoCount;

    std::vector<RegisteredComponent> all;
    if (anyVideo) all.push_back(settingsComponent(kStandardCompressionSubTypeImage, "Standard Image Compression"));
    if (anySound) all.push_back(settingsComponent(kStandardCompressionSubTypeAudio, "Standard Sound Compression"));
    probeExporters(codecs, all);
    all.insert(all.end(), codecs.begin(), codecs.end());
    return all;
}

const ComponentRegistry& ComponentRegistry::shared() {
    static const ComponentRegistry registry(probeThisBuild());
    return registry;
}

ComponentRegistry::ComponentRegistry(std::vector<RegisteredComponent> components)
    : components_(std::move(components)) {}

std::vector<const RegisteredComponent*> ComponentRegistry::find(const ComponentDescription& description) const {
    std::vector<const RegisteredComponent*> found;
    for (const auto& component : components_)
        if (description.matches(component)) found.push_back(&component);
    return found;
}

const RegisteredComponent* ComponentRegistry::findNext(const ComponentDescription& description,
                                                       const RegisteredComponent* previous) const {
    auto it = components_.begin();
    if (previous) {
        it = std::find_if(components_.begin(), components_.end(),
                          [previous](const RegisteredComponent& c) { return &c == previous; });
        if (it == components_.end()) return nullptr;
        ++it;
    }
    for (; it != components_.end(); ++it)
        if (description.matches(*it)) return &*it;
    return nullptr;
}

const RegisteredComponent* ComponentRegistry::imageCompressor(FourCharCode codecType) const {
    return findNext({kImageCompressorType, codecType, 0, 0, 0}, nullptr);
}

std::string ComponentRegistry::compressorName(FourCharCode code) const {
    if (const auto* bySubType = imageCompressor(code)) return bySubType->name;
    if (const auto* byMaker = findNext({kImageCompressorType, 0, code, 0, 0}, nullptr)) return byMaker->name;
    return {};
}

}  // namespace platform::media
