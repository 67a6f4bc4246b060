/*
 * Turns FFmpeg's failure conventions into C++ exceptions: a null allocation becomes
 * std::bad_alloc, and a negative result an exception under the name the caller chose.
 */
#include "media/detail/FFmpeg.h"

#include <new>

namespace platform::media::detail {

FramePtr makeFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

PacketPtr makePacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

std::string errorText(int code) {
    // av_strerror writes a generic text for codes it does not know, so its result can be ignored.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int check(int code, const char* name, const std::string& what) {
    if (code < 0) Exception::raise(name, "%@: %@", what, errorText(code));
    return code;
}

}  // namespace platform::media::detail
