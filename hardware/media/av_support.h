#pragma once
// Owners and error checks for FFmpeg's C objects, used only inside the media engines.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "hardware/media/av_library.h"

namespace hardware {

// The byte pointer of an AVIOContext write callback (const from libavformat 61 on).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AvWriteBytes = const std::uint8_t*;
#else
using AvWriteBytes = std::uint8_t*;
#endif

// A failure of an FFmpeg call or a configuration the engines cannot encode.
class MediaError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string AvErrorText(int rc);
// FFmpeg's own messages only for errors; the engines report failures themselves.
void QuietAvLog();
// Throws MediaError naming `what` when rc is negative; returns rc otherwise.
int AvCheck(int rc, const char* what);

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { Av().sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { Av().swr_free(&s); }
};
// An AVIOContext over memory: frees its buffer too.
struct IoContextFree {
    void operator()(AVIOContext* io) const;
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;

FramePtr NewFrame();
PacketPtr NewPacket();

}  // namespace hardware
