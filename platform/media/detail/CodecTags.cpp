/*
 * Maps FFmpeg codec ids and stream kinds to QuickTime four-character codes and back. One constant
 * table serves both directions, searched by codec in codecTypeFor and by code in codecForType, so
 * the order of its rows decides the answers. Tags taken from a file arrive in FFmpeg's byte order
 * and are swapped before they are compared with the table's codes.
 */
#include "media/detail/CodecTags.h"

#include <array>
#include <utility>

namespace platform::media::detail {

namespace {

// First entry of a codec is the code written for it; later ones are read as well.
constexpr std::pair<AVCodecID, FourCharCode> kCodecTypes[] = {
    {AV_CODEC_ID_H264, fourCC("avc1")},       {AV_CODEC_ID_H264, fourCC("avc3")},
    {AV_CODEC_ID_HEVC, fourCC("hvc1")},       {AV_CODEC_ID_HEVC, fourCC("hev1")},
    {AV_CODEC_ID_MPEG4, fourCC("mp4v")},      {AV_CODEC_ID_MJPEG, fourCC("jpeg")},
    {AV_CODEC_ID_MJPEG, fourCC("mjpa")},      {AV_CODEC_ID_PNG, fourCC("png ")},
    {AV_CODEC_ID_QTRLE, fourCC("rle ")},      {AV_CODEC_ID_PRORES, fourCC("apcn")},
    {AV_CODEC_ID_PRORES, fourCC("apch")},     {AV_CODEC_ID_PRORES, fourCC("apcs")},
    {AV_CODEC_ID_PRORES, fourCC("apco")},     {AV_CODEC_ID_PRORES, fourCC("ap4h")},
    {AV_CODEC_ID_PRORES, fourCC("ap4x")},     {AV_CODEC_ID_DVVIDEO, fourCC("dvc ")},
    {AV_CODEC_ID_DVVIDEO, fourCC("dvcp")},    {AV_CODEC_ID_DVVIDEO, fourCC("dvpp")},
    {AV_CODEC_ID_DVVIDEO, fourCC("dv5n")},    {AV_CODEC_ID_DVVIDEO, fourCC("dv5p")},
    {AV_CODEC_ID_DVVIDEO, fourCC("dvh5")},    {AV_CODEC_ID_DVVIDEO, fourCC("dvh6")},
    {AV_CODEC_ID_MPEG2VIDEO, fourCC("m2v1")}, {AV_CODEC_ID_MPEG1VIDEO, fourCC("m1v ")},
    {AV_CODEC_ID_H263, fourCC("h263")},       {AV_CODEC_ID_SVQ1, fourCC("SVQ1")},
    {AV_CODEC_ID_SVQ3, fourCC("SVQ3")},       {AV_CODEC_ID_CINEPAK, fourCC("cvid")},
    {AV_CODEC_ID_RPZA, fourCC("rpza")},       {AV_CODEC_ID_SMC, fourCC("smc ")},
    {AV_CODEC_ID_RAWVIDEO, fourCC("raw ")},   {AV_CODEC_ID_RAWVIDEO, fourCC("2vuy")},
    {AV_CODEC_ID_VP8, fourCC("vp08")},        {AV_CODEC_ID_VP9, fourCC("vp09")},
    {AV_CODEC_ID_AV1, fourCC("av01")},        {AV_CODEC_ID_THEORA, fourCC("XiTh")},
    {AV_CODEC_ID_FLV1, fourCC("FLV1")},       {AV_CODEC_ID_MSMPEG4V3, fourCC("DIV3")},
    {AV_CODEC_ID_AAC, fourCC("mp4a")},        {AV_CODEC_ID_PCM_S16LE, fourCC("sowt")},
    {AV_CODEC_ID_PCM_S16BE, fourCC("twos")},  {AV_CODEC_ID_PCM_S24BE, fourCC("in24")},
    {AV_CODEC_ID_PCM_S32BE, fourCC("in32")},  {AV_CODEC_ID_PCM_F32BE, fourCC("fl32")},
    {AV_CODEC_ID_PCM_F64BE, fourCC("fl64")},  {AV_CODEC_ID_PCM_U8, fourCC("raw ")},
    {AV_CODEC_ID_PCM_MULAW, fourCC("ulaw")},  {AV_CODEC_ID_PCM_ALAW, fourCC("alaw")},
    {AV_CODEC_ID_MP3, fourCC(".mp3")},        {AV_CODEC_ID_MP2, fourCC(".mp2")},
    {AV_CODEC_ID_AC3, fourCC("ac-3")},        {AV_CODEC_ID_EAC3, fourCC("ec-3")},
    {AV_CODEC_ID_ALAC, fourCC("alac")},       {AV_CODEC_ID_ADPCM_IMA_QT, fourCC("ima4")},
    {AV_CODEC_ID_AMR_NB, fourCC("samr")},     {AV_CODEC_ID_QDM2, fourCC("QDM2")},
    {AV_CODEC_ID_OPUS, fourCC("Opus")},       {AV_CODEC_ID_VORBIS, fourCC("vorb")},
    {AV_CODEC_ID_FLAC, fourCC("fLaC")},       {AV_CODEC_ID_MOV_TEXT, fourCC("text")},
    {AV_CODEC_ID_MOV_TEXT, fourCC("tx3g")},
};

}  // namespace

// Reverses the four bytes: 'avc1', 0x61766331, becomes 0x31637661.
std::uint32_t tagFromFourCC(FourCharCode code) {
    return (code >> 24) | ((code >> 8) & 0xFF00u) | ((code << 8) & 0xFF0000u) | (code << 24);
}
// Reversing bytes twice restores them, so the same swap serves this direction too.
FourCharCode fourCCFromTag(std::uint32_t tag) {
    return tagFromFourCC(tag);
}

// ProRes tagged 'apch' stays 'apch' when quickTimeFamily is true; when it is false the answer is
// 'apcn', the codec's first row.
FourCharCode codecTypeFor(AVCodecID codec, std::uint32_t fileTag, bool quickTimeFamily) {
    const FourCharCode own = fourCCFromTag(fileTag);
    FourCharCode first = 0;
    for (const auto& [id, type] : kCodecTypes) {
        if (id != codec) continue;
        // Only rows of the requested codec get this far, so a tag that belongs to another codec is
        // not carried over: H.264 tagged 'hvc1' still answers 'avc1'.
        if (quickTimeFamily && type == own) return own;
        // Remembered rather than returned, because the file's own tag may match a later row of the
        // same codec.
        if (!first) first = type;
    }
    // For a codec without a row the file's tag is answered even when quickTimeFamily is false.
    return first ? first : own;
}

// The first row holding the code wins. 'raw ' is listed for both AV_CODEC_ID_RAWVIDEO and
// AV_CODEC_ID_PCM_U8 and answers AV_CODEC_ID_RAWVIDEO, so reordering rows can change results here
// as well as in codecTypeFor.
AVCodecID codecForType(FourCharCode type) {
    for (const auto& [id, code] : kCodecTypes)
        if (code == type) return id;
    return AV_CODEC_ID_NONE;
}

FourCharCode mediaTypeFor(const AVCodecParameters& parameters) {
    switch (parameters.codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            return kVideoMediaType;
        case AVMEDIA_TYPE_AUDIO:
            return kSoundMediaType;
        case AVMEDIA_TYPE_SUBTITLE:
            return kTextMediaType;
        case AVMEDIA_TYPE_DATA:
            // A data stream counts only when its tag says time code; codec_tag is in FFmpeg's
            // order and has to be swapped before the comparison.
            return fourCCFromTag(parameters.codec_tag) == fourCC("tmcd") ? kTimeCodeMediaType : 0;
        default:
            return 0;
    }
}

}  // namespace platform::media::detail
