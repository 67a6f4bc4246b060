#include "media/detail/InputFile.h"

#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include "media/MediaErrors.h"

namespace platform::media::detail {

namespace {

// Containers that hold their samples in the one file. A demuxer's name may list several
// ("mov,mp4,m4a,3gp,3g2,mj2"); one match is enough.
constexpr const char* kAllowedDemuxers = "mov,avi,matroska,webm,mpeg,mpegts,dv,flv,wav,aiff,mp3,ogg,asf,mxf";
// Formats that read other files or URLs, or expand a pattern into many files. They are not on
// the allow-list either; this list gives them a clear reason and guards against a later change
// to the allow-list.
constexpr const char* kDeniedDemuxers[] = {
    "hls",   "applehttp", "concat", "ffconcat", "tee",    "dash",       "webm_dash_manifest", "image2", "image2pipe",
    "lavfi", "sdp",       "rtsp",   "rtp",      "mpjpeg", "ffmetadata", "subviewer",          "libcdio"};
constexpr int kMaximumStreams = 64;

bool nameMatches(std::string_view names, std::string_view wanted) {
    while (!names.empty()) {
        const auto comma = names.find(',');
        if (names.substr(0, comma) == wanted) return true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

bool demuxerDenied(const char* name) {
    for (const char* denied : kDeniedDemuxers)
        if (nameMatches(name, denied)) return true;
    return false;
}

struct DictionaryHolder {
    AVDictionary* dictionary = nullptr;
    ~DictionaryHolder() { av_dict_free(&dictionary); }
    void set(const char* key, const char* value) { av_dict_set(&dictionary, key, value, 0); }
};

struct IOHolder {
    AVIOContext* io = nullptr;
    ~IOHolder() { avio_closep(&io); }
};

}  // namespace

void DemuxerCloser::operator()(AVFormatContext* c) const {
    AVIOContext* io = c->pb;
    const bool ours = (c->flags & AVFMT_FLAG_CUSTOM_IO) != 0;
    avformat_close_input(&c);
    if (ours) avio_closep(&io);
}

bool demuxerAllowed(const char* name) {
    if (!name || demuxerDenied(name)) return false;
    std::string_view names(name);
    while (!names.empty()) {
        const auto comma = names.find(',');
        if (nameMatches(kAllowedDemuxers, names.substr(0, comma))) return true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

Demuxer openInputFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        Exception::raise(kMovieFileException, "Cannot open movie %@: %@", path,
                         path.empty() ? "no path" : std::strerror(errno));
    if (!S_ISREG(info.st_mode)) Exception::raise(kMovieFileException, "Cannot open movie %@: not a regular file", path);
    if (info.st_size == 0) Exception::raise(kMovieFileException, "Cannot open movie %@: the file is empty", path);

    // "file:" keeps a colon in the name from selecting another protocol.
    const std::string url = "file:" + path;
    IOHolder io;
    {
        DictionaryHolder options;
        options.set("protocol_whitelist", "file");
        const int result = avio_open2(&io.io, url.c_str(), AVIO_FLAG_READ, nullptr, &options.dictionary);
        if (result < 0) Exception::raise(kMovieFileException, "Cannot open movie %@: %@", path, errorText(result));
    }

    const AVInputFormat* format = nullptr;
    if (av_probe_input_buffer2(io.io, &format, url.c_str(), nullptr, 0, 0) < 0 || !format)
        Exception::raise(kMovieFileException, "Cannot open movie %@: not a movie file FFmpeg recognises", path);
    if (demuxerDenied(format->name))
        Exception::raise(kMovieFileException,
                         "Cannot open movie %@: %@ files refer to other files or addresses and are refused", path,
                         format->name);
    if (!demuxerAllowed(format->name))
        Exception::raise(kMovieFileException, "Cannot open movie %@: the %@ format is not a movie format", path,
                         format->long_name ? format->long_name : format->name);

    AVFormatContext* context = avformat_alloc_context();
    if (!context) throw std::bad_alloc();
    context->pb = io.io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    DictionaryHolder options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", kAllowedDemuxers);
    options.set("max_streams", "64");
    // QuickTime data references to other files stay unopened; such tracks then read nothing.
    options.set("enable_drefs", "0");
    options.set("use_absolute_path", "0");
    const int opened = avformat_open_input(&context, url.c_str(), format, &options.dictionary);
    if (opened < 0)  // avformat_open_input has freed the context; our IO closes with `io`.
        Exception::raise(kMovieFileException, "Cannot open movie %@: the file is damaged or not a %@ file (%@)", path,
                         format->long_name ? format->long_name : format->name, errorText(opened));
    io.io = nullptr;  // now closed by the demuxer's closer
    Demuxer demuxer(context);

    if (demuxer->nb_streams > kMaximumStreams)
        Exception::raise(kMovieFileException, "Cannot open movie %@: %u streams is more than %d", path,
                         demuxer->nb_streams, kMaximumStreams);
    const int found = avformat_find_stream_info(demuxer.get(), nullptr);
    if (found < 0) Exception::raise(kMovieFileException, "Cannot open movie %@: %@", path, errorText(found));
    return demuxer;
}

}  // namespace platform::media::detail
