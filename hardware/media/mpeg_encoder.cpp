#include "hardware/media/mpeg_encoder.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

namespace hardware {
namespace {

constexpr int kIoBufferSize = 32 * 1024;
// The video buffer of MPEG-2 main profile at main level.
constexpr int kVbvBits = 1'835'008;

AVPixelFormat PixelFormatOf(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::I420:
            return AV_PIX_FMT_YUV420P;
        case PixelLayout::Planar422:
            return AV_PIX_FMT_YUV422P;
        case PixelLayout::Uyvy:
            return AV_PIX_FMT_UYVY422;
        case PixelLayout::Yuyv:
            return AV_PIX_FMT_YUYV422;
    }
    return AV_PIX_FMT_NONE;
}

void Refuse(const std::string& what) {
    throw MediaError("encoder configuration: " + what);
}

}  // namespace

void ValidateEncoderConfig(const EncoderConfig& c) {
    if (c.HasVideo()) {
        if (c.width < 16 || c.width > 1920 || c.height < 16 || c.height > 1088 || c.width % 2 ||
            c.height % 2) {
            Refuse("picture size " + std::to_string(c.width) + "x" + std::to_string(c.height));
        }
        if (c.rateNum == 0 || c.rateDen == 0 || c.rateNum / c.rateDen > 60) {
            Refuse("frame rate");
        }
        if (c.videoBitrate < 64'000 || c.videoBitrate > 80'000'000 ||
            (c.peakBitrate != 0 && c.peakBitrate < c.videoBitrate)) {
            Refuse("video bit rate");
        }
        if (c.gopSize == 0 || c.gopSize > 300 || c.bFrames > 4) {
            Refuse("GOP");
        }
    }
    if (c.HasAudio()) {
        static constexpr std::uint32_t kRates[] = {16000, 22050, 24000, 32000, 44100, 48000};
        if (std::find(std::begin(kRates), std::end(kRates), c.sampleRate) == std::end(kRates)) {
            Refuse("sample rate " + std::to_string(c.sampleRate));
        }
        if (c.audioChannels < 1 || c.audioChannels > 2) {
            Refuse("audio channels");
        }
        if (c.audioBitrate < 8'000 || c.audioBitrate > 384'000) {
            Refuse("audio bit rate");
        }
    }
    if (!c.HasVideo() && !c.HasAudio()) {
        Refuse("no stream");
    }
}

MpegEncoder::MpegEncoder(const EncoderConfig& config) : config_(config), packet_(NewPacket()) {
    QuietAvLog();
    ValidateEncoderConfig(config_);
    const char* format = config_.container == OutputContainer::ProgramStream     ? "vob"
                         : config_.container == OutputContainer::VideoElementary ? "mpeg2video"
                                                                                 : "mp2";
    AvCheck(Av().avformat_alloc_output_context2(&format_, nullptr, format, nullptr), "output format");
    try {
        auto* buffer = static_cast<std::uint8_t*>(Av().av_malloc(kIoBufferSize));
        if (buffer == nullptr) {
            throw MediaError("out of memory for the output buffer");
        }
        io_.reset(Av().avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &MpegEncoder::WritePacket,
                                          nullptr));
        if (!io_) {
            Av().av_free(buffer);
            throw MediaError("out of memory for the output context");
        }
        io_->seekable = 0;
        format_->pb = io_.get();
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (config_.HasVideo()) {
            OpenVideo();
        }
        if (config_.HasAudio()) {
            OpenAudio();
        }
        if (config_.IsProgram() && config_.muxRate != 0) {
            AvCheck(Av().av_opt_set_int(format_->priv_data, "muxrate", config_.muxRate, 0), "mux rate");
        }
        AvCheck(Av().avformat_write_header(format_, nullptr), "stream header");
    } catch (...) {
        Av().avformat_free_context(format_);
        throw;
    }
}

MpegEncoder::~MpegEncoder() {
    // The codecs go with their members; the format context does not own the custom I/O.
    Av().avformat_free_context(format_);
}

void MpegEncoder::OpenVideo() {
    const AVCodec* codec = Av().avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (codec == nullptr) {
        throw MediaError("no MPEG-2 video encoder");
    }
    video_.codec.reset(Av().avcodec_alloc_context3(codec));
    AVCodecContext* c = video_.codec.get();
    c->width = static_cast<int>(config_.width);
    c->height = static_cast<int>(config_.height);
    c->time_base = AVRational{static_cast<int>(config_.rateDen), static_cast<int>(config_.rateNum)};
    c->framerate = AVRational{static_cast<int>(config_.rateNum), static_cast<int>(config_.rateDen)};
    c->pix_fmt = config_.chroma422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    c->bit_rate = config_.videoBitrate;
    c->rc_buffer_size = kVbvBits;
    if (config_.constantRate) {
        c->rc_min_rate = c->rc_max_rate = config_.videoBitrate;
    } else {
        // Without a peak the rate may swing up to twice the mean, as far as main level allows.
        c->rc_max_rate =
            config_.peakBitrate != 0
                ? config_.peakBitrate
                : std::max<std::int64_t>(config_.videoBitrate,
                                         std::min<std::int64_t>(2LL * config_.videoBitrate, 15'000'000));
    }
    c->gop_size = static_cast<int>(config_.gopSize);
    c->max_b_frames = static_cast<int>(std::min(config_.bFrames, config_.gopSize - 1));
    c->thread_count = 1;
    // Rates outside the MPEG-2 table (15, 12, 10 ... fps) are coded with the frame-rate extension.
    c->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AvCheck(Av().avcodec_open2(c, codec, nullptr), "MPEG-2 video encoder");
    video_.stream = Av().avformat_new_stream(format_, nullptr);
    if (video_.stream == nullptr) {
        throw MediaError("out of memory for a stream");
    }
    AvCheck(Av().avcodec_parameters_from_context(video_.stream->codecpar, c), "video stream parameters");
    video_.stream->time_base = c->time_base;
    video_.frame = NewFrame();
    video_.frame->format = c->pix_fmt;
    video_.frame->width = c->width;
    video_.frame->height = c->height;
    AvCheck(Av().av_frame_get_buffer(video_.frame.get(), 0), "picture buffer");
}

void MpegEncoder::OpenAudio() {
    const AVCodec* codec = Av().avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (codec == nullptr) {
        throw MediaError("no MPEG audio layer II encoder");
    }
    audio_.codec.reset(Av().avcodec_alloc_context3(codec));
    AVCodecContext* c = audio_.codec.get();
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    c->sample_rate = static_cast<int>(config_.sampleRate);
    Av().av_channel_layout_default(&c->ch_layout, static_cast<int>(config_.audioChannels));
    c->bit_rate = config_.audioBitrate;
    c->time_base = AVRational{1, c->sample_rate};
    c->thread_count = 1;
    AvCheck(Av().avcodec_open2(c, codec, nullptr), "MPEG audio encoder");
    audio_.stream = Av().avformat_new_stream(format_, nullptr);
    if (audio_.stream == nullptr) {
        throw MediaError("out of memory for a stream");
    }
    AvCheck(Av().avcodec_parameters_from_context(audio_.stream->codecpar, c), "audio stream parameters");
    audio_.stream->time_base = c->time_base;
    audio_.frame = NewFrame();
    audio_.frame->format = c->sample_fmt;
    audio_.frame->nb_samples = c->frame_size;
    AvCheck(Av().av_channel_layout_copy(&audio_.frame->ch_layout, &c->ch_layout), "channel layout");
    audio_.frame->sample_rate = c->sample_rate;
    AvCheck(Av().av_frame_get_buffer(audio_.frame.get(), 0), "audio frame buffer");
}

int MpegEncoder::WritePacket(void* opaque, AvWriteBytes buf, int size) {
    static_cast<MpegEncoder*>(opaque)->output_.Append({buf, static_cast<std::size_t>(size)});
    return size;
}

void MpegEncoder::Drain(Stream& s, const AVFrame* frame) {
    AvCheck(Av().avcodec_send_frame(s.codec.get(), frame), "encode");
    for (;;) {
        const int rc = Av().avcodec_receive_packet(s.codec.get(), packet_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return;
        }
        AvCheck(rc, "encoded packet");
        Av().av_packet_rescale_ts(packet_.get(), s.codec->time_base, s.stream->time_base);
        packet_->stream_index = s.stream->index;
        AvCheck(Av().av_interleaved_write_frame(format_, packet_.get()), "multiplex");
    }
}

void MpegEncoder::AddVideo(const RawPicture& picture) {
    if (finished_) {
        throw MediaError("picture after the end of the stream");
    }
    if (!video_.codec) {
        return;
    }
    if (picture.width < 2 || picture.height < 2 ||
        picture.data.size() < FrameBytes(picture.layout, picture.width, picture.height)) {
        throw MediaError("picture smaller than its size says");
    }
    const int w = static_cast<int>(picture.width);
    const int h = static_cast<int>(picture.height);
    const int cw = (w + 1) / 2;
    const std::uint8_t* src[4] = {picture.data.data(), nullptr, nullptr, nullptr};
    int stride[4] = {w, 0, 0, 0};
    if (picture.layout == PixelLayout::Uyvy || picture.layout == PixelLayout::Yuyv) {
        stride[0] = 4 * cw;
    } else {
        const int ch = picture.layout == PixelLayout::I420 ? (h + 1) / 2 : h;
        src[1] = src[0] + static_cast<std::size_t>(w) * h;
        src[2] = src[1] + static_cast<std::size_t>(cw) * ch;
        stride[1] = stride[2] = cw;
    }
    EncodePicture(src, stride, w, h, PixelFormatOf(picture.layout));
}

void MpegEncoder::AddVideo(const AVFrame& picture) {
    if (finished_) {
        throw MediaError("picture after the end of the stream");
    }
    if (!video_.codec) {
        return;
    }
    const std::uint8_t* src[4] = {picture.data[0], picture.data[1], picture.data[2], picture.data[3]};
    EncodePicture(src, picture.linesize, picture.width, picture.height,
                  static_cast<AVPixelFormat>(picture.format));
}

void MpegEncoder::EncodePicture(const std::uint8_t* const src[4], const int stride[4], int width, int height,
                                AVPixelFormat format) {
    AVCodecContext* c = video_.codec.get();
    scaler_.reset(Av().sws_getCachedContext(scaler_.release(), width, height, format, c->width, c->height,
                                            c->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) {
        throw MediaError("no scaler for this picture");
    }
    AvCheck(Av().av_frame_make_writable(video_.frame.get()), "picture buffer");
    Av().sws_scale(scaler_.get(), src, stride, 0, height, video_.frame->data, video_.frame->linesize);
    video_.frame->pts = static_cast<std::int64_t>(videoFrames_++);
    Drain(video_, video_.frame.get());
}

void MpegEncoder::AddAudio(std::span<const std::int16_t> samples) {
    if (finished_) {
        throw MediaError("audio after the end of the stream");
    }
    if (!audio_.codec) {
        return;
    }
    if (samples.size() % config_.audioChannels != 0) {
        throw MediaError("audio sample count is not a multiple of the channel count");
    }
    pendingAudio_.insert(pendingAudio_.end(), samples.begin(), samples.end());
    audioSamples_ += samples.size() / config_.audioChannels;
    const std::size_t frameValues =
        static_cast<std::size_t>(audio_.codec->frame_size) * config_.audioChannels;
    std::size_t used = 0;
    while (pendingAudio_.size() - used >= frameValues) {
        AvCheck(Av().av_frame_make_writable(audio_.frame.get()), "audio frame buffer");
        std::memcpy(audio_.frame->data[0], pendingAudio_.data() + used, frameValues * sizeof(std::int16_t));
        used += frameValues;
        SendAudioFrame(false);
    }
    pendingAudio_.erase(pendingAudio_.begin(), pendingAudio_.begin() + static_cast<std::ptrdiff_t>(used));
}

void MpegEncoder::SendAudioFrame(bool pad) {
    if (pad) {
        const std::size_t frameValues =
            static_cast<std::size_t>(audio_.codec->frame_size) * config_.audioChannels;
        AvCheck(Av().av_frame_make_writable(audio_.frame.get()), "audio frame buffer");
        auto* out = reinterpret_cast<std::int16_t*>(audio_.frame->data[0]);
        std::fill(out, out + frameValues, std::int16_t{0});
        std::copy(pendingAudio_.begin(), pendingAudio_.end(), out);
        pendingAudio_.clear();
    }
    audio_.frame->pts = static_cast<std::int64_t>(audioFramesSent_++ * audio_.codec->frame_size);
    Drain(audio_, audio_.frame.get());
}

void MpegEncoder::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (audio_.codec) {
        if (!pendingAudio_.empty()) {
            SendAudioFrame(true);
        }
        Drain(audio_, nullptr);
    }
    if (video_.codec) {
        Drain(video_, nullptr);
    }
    AvCheck(Av().av_write_trailer(format_), "stream end");
    Av().avio_flush(io_.get());
}

}  // namespace hardware
