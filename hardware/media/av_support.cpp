/*
 * Turns FFmpeg's negative return codes and null allocations into MediaError. Its calls go through
 * Av(), so the first one may load the libraries and throw for that reason instead.
 */
#include "hardware/media/av_support.h"

#include <mutex>

namespace hardware {

std::string AvErrorText(int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    Av().av_strerror(rc, text, sizeof text);
    return text;
}

void QuietAvLog() {
    static std::once_flag once;
    std::call_once(once, [] { Av().av_log_set_level(AV_LOG_ERROR); });
}

int AvCheck(int rc, const char* what) {
    if (rc < 0) {
        throw MediaError(std::string(what) + ": " + AvErrorText(rc));
    }
    return rc;
}

void IoContextFree::operator()(AVIOContext* io) const {
    if (io != nullptr) {
        // avio_context_free leaves the buffer alone, so it goes first, through the context's field
        // because FFmpeg may have replaced the buffer originally supplied.
        Av().av_freep(&io->buffer);
        Av().avio_context_free(&io);
    }
}

FramePtr NewFrame() {
    FramePtr f(Av().av_frame_alloc());
    if (!f) {
        throw MediaError("out of memory for a frame");
    }
    return f;
}

PacketPtr NewPacket() {
    PacketPtr p(Av().av_packet_alloc());
    if (!p) {
        throw MediaError("out of memory for a packet");
    }
    return p;
}

}  // namespace hardware
