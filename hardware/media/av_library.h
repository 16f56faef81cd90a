#pragma once
// FFmpeg's libraries, loaded on first use. Every program that carries the simulated card links the media
// engines, but few of them encode; loading FFmpeg's libraries (and the hundred more they pull in) at every
// start-up would cost each of them far more than the work they do.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace hardware {

// The FFmpeg functions the media engines call.
#define VEMBA_AV_FUNCTIONS(X)          \
    X(av_channel_layout_copy)          \
    X(av_channel_layout_default)       \
    X(av_find_best_stream)             \
    X(av_frame_alloc)                  \
    X(av_frame_free)                   \
    X(av_frame_get_buffer)             \
    X(av_frame_make_writable)          \
    X(av_frame_ref)                    \
    X(av_frame_unref)                  \
    X(av_free)                         \
    X(av_freep)                        \
    X(av_guess_frame_rate)             \
    X(av_interleaved_write_frame)      \
    X(av_log_set_level)                \
    X(av_malloc)                       \
    X(av_opt_set_int)                  \
    X(av_packet_alloc)                 \
    X(av_packet_free)                  \
    X(av_packet_rescale_ts)            \
    X(av_packet_unref)                 \
    X(av_read_frame)                   \
    X(av_strerror)                     \
    X(av_write_trailer)                \
    X(avcodec_alloc_context3)          \
    X(avcodec_find_decoder)            \
    X(avcodec_find_encoder)            \
    X(avcodec_free_context)            \
    X(avcodec_get_name)                \
    X(avcodec_open2)                   \
    X(avcodec_parameters_from_context) \
    X(avcodec_parameters_to_context)   \
    X(avcodec_receive_frame)           \
    X(avcodec_receive_packet)          \
    X(avcodec_send_frame)              \
    X(avcodec_send_packet)             \
    X(avformat_alloc_context)          \
    X(avformat_alloc_output_context2)  \
    X(avformat_close_input)            \
    X(avformat_find_stream_info)       \
    X(avformat_free_context)           \
    X(avformat_new_stream)             \
    X(avformat_open_input)             \
    X(avformat_write_header)           \
    X(avio_alloc_context)              \
    X(avio_context_free)               \
    X(avio_flush)                      \
    X(swr_alloc_set_opts2)             \
    X(swr_convert)                     \
    X(swr_free)                        \
    X(swr_get_out_samples)             \
    X(swr_init)                        \
    X(sws_freeContext)                 \
    X(sws_getCachedContext)            \
    X(sws_scale)

// The entry points, typed by FFmpeg's own declarations.
struct AvLibrary {
#define VEMBA_AV_ENTRY(name) decltype(&::name) name = nullptr;
    VEMBA_AV_FUNCTIONS(VEMBA_AV_ENTRY)
#undef VEMBA_AV_ENTRY
};

// The libraries of the FFmpeg version the engines were built against, loaded and resolved on the first call
// (thread-safe); throws MediaError when a library or an entry point is missing.
const AvLibrary& Av();

}  // namespace hardware
