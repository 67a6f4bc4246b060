#pragma once
// Private to platform/media: QuickTime four-character codes for FFmpeg codecs and media types.

#include "media/FourCharCode.h"
#include "media/detail/FFmpeg.h"

namespace platform::media::detail {

// The sample description's codec type. A QuickTime-family file's own tag wins when it names the
// same codec (it tells 'apch' from 'apcn', 'dvcp' from 'dvc '); otherwise the table answers, and
// a codec the table lacks keeps the file's tag, or 0.
FourCharCode codecTypeFor(AVCodecID codec, std::uint32_t fileTag, bool quickTimeFamily);
// The codec a QuickTime code names; AV_CODEC_ID_NONE when unknown.
AVCodecID codecForType(FourCharCode type);
// 'vide', 'soun', 'text' or 'tmcd'; 0 for streams the movie model leaves out.
FourCharCode mediaTypeFor(const AVCodecParameters& parameters);
// FFmpeg packs tags little-endian ('avc1' reads "1cva" as a number).
std::uint32_t tagFromFourCC(FourCharCode code);
FourCharCode fourCCFromTag(std::uint32_t tag);

}  // namespace platform::media::detail
