// Still images read from local files through FFmpeg, for image inputs of filters.

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "foundation/Exception.h"
#include "imaging/CIImage.h"

namespace platform::imaging {

namespace {

constexpr const char* kImageException = "CIImage";
// The demuxers of single still pictures.
constexpr const char* kImageFormats =
    "image2,bmp_pipe,png_pipe,jpeg_pipe,jpegls_pipe,tiff_pipe,webp_pipe,gif,gif_pipe,ppm_pipe,pgm_pipe,pgmyuv_pipe,"
    "pbm_pipe,pam_pipe,qoi_pipe,j2k_pipe,dpx_pipe,exr_pipe,psd_pipe,sgi_pipe,sunrast_pipe,xbm_pipe,xpm_pipe,"
    "pcx_pipe,pictor_pipe,photocd_pipe,pgx_pipe,dds_pipe,qdraw_pipe,xwd_pipe,svg_pipe";

class TileKernel final : public Kernel {
public:
    explicit TileKernel(std::shared_ptr<const Tile> tile) : tile_(std::move(tile)) {}
    void apply(const std::vector<const Tile*>&, Tile& out) const override {
        const PixelRect& r = out.rect();
        for (int y = r.y; y < r.maxY(); ++y)
            for (int x = r.x; x < r.maxX(); ++x) out.row(y)[x - r.x] = tile_->at(x, y);
    }

private:
    std::shared_ptr<const Tile> tile_;
};

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

void checkSize(int width, int height, const ImageFileLimits& limits, const std::string& path) {
    if (width < 1 || height < 1 || width > limits.maximumDimension || height > limits.maximumDimension ||
        static_cast<long long>(width) * height > limits.maximumPixels)
        Exception::raise(kImageException, "The image %@ of %d x %d pixels is too large", path, width, height);
}

}  // namespace

ImageRef CIImage::imageWithContentsOfURL(const URL& url, const ImageFileLimits& limits) {
    if (!url.isFileURL())
        Exception::raise(kImageException, "Only local files are read as images, not %@", url.absoluteString());
    const std::string path = url.path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        Exception::raise(kImageException, "The image %@ is not a file", path);
    const auto bytes = std::filesystem::file_size(path, error);
    if (error || static_cast<long long>(bytes) > limits.maximumFileBytes)
        Exception::raise(kImageException, "The image file %@ is too large", path);

    // Still-image readers only, through the file protocol only: a playlist or concat script
    // that names other files or hosts is never followed.
    AVDictionary* openOptions = nullptr;
    av_dict_set(&openOptions, "protocol_whitelist", "file", 0);
    av_dict_set(&openOptions, "format_whitelist", kImageFormats, 0);
    AVFormatContext* rawFormat = nullptr;
    const int opened = avformat_open_input(&rawFormat, path.c_str(), nullptr, &openOptions);
    av_dict_free(&openOptions);
    if (opened < 0) Exception::raise(kImageException, "Cannot open the image %@", path);
    std::unique_ptr<AVFormatContext, FormatCloser> formatContext(rawFormat);
    // Probing may decode a picture to learn its size: the pixel limit holds there too, before
    // any picture is allocated.
    std::vector<AVDictionary*> streamOptions(formatContext->nb_streams, nullptr);
    for (auto& options : streamOptions) av_dict_set_int(&options, "max_pixels", limits.maximumPixels, 0);
    const int probed =
        avformat_find_stream_info(formatContext.get(), streamOptions.empty() ? nullptr : streamOptions.data());
    for (auto& options : streamOptions) av_dict_free(&options);
    if (probed < 0) Exception::raise(kImageException, "Cannot read the image %@", path);
    const int streamIndex = av_find_best_stream(formatContext.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) Exception::raise(kImageException, "The file %@ holds no picture", path);
    const AVCodecParameters* parameters = formatContext->streams[streamIndex]->codecpar;
    checkSize(parameters->width, parameters->height, limits, path);
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) Exception::raise(kImageException, "No decoder for the image %@", path);
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (decoder) decoder->max_pixels = limits.maximumPixels;
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        Exception::raise(kImageException, "Cannot decode the image %@", path);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    bool decoded = false;
    for (int packets = 0; !decoded && packets < 64 && av_read_frame(formatContext.get(), packet.get()) >= 0;
         ++packets) {
        if (packet->stream_index == streamIndex && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            decoded = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
        av_packet_unref(packet.get());
    }
    if (!decoded && avcodec_send_packet(decoder.get(), nullptr) >= 0)
        decoded = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    if (!decoded) Exception::raise(kImageException, "Cannot decode the image %@", path);
    checkSize(frame->width, frame->height, limits, path);

    const int width = frame->width, height = frame->height;
    std::unique_ptr<SwsContext, ScaleFreer> scaler(
        sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_RGBA,
                       SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) Exception::raise(kImageException, "Cannot convert the image %@", path);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {4 * width, 0, 0, 0};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides);

    auto tile = std::make_shared<Tile>(PixelRect{0, 0, width, height});
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* src = rgba.data() + static_cast<std::size_t>(row) * 4 * static_cast<std::size_t>(width);
        Float4* dst = tile->row(height - 1 - row);
        for (int x = 0; x < width; ++x, src += 4) {
            const float a = src[3] / 255.0f;
            dst[x] = {src[0] / 255.0f * a, src[1] / 255.0f * a, src[2] / 255.0f * a, a};
        }
    }
    return make(Rect(0, 0, static_cast<float>(width), static_cast<float>(height)), {},
                std::make_shared<TileKernel>(std::move(tile)));
}

}  // namespace platform::imaging
