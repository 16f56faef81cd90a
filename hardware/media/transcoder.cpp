/*
 * Decodes a media stream that arrives in pieces and encodes it again with other parameters. Pushed
 * bytes wait in input_, from which FFmpeg pulls them through ReadPacket while Pump runs; packets
 * go to the decoder of their stream, pictures and samples to encoder_, and the encoded bytes to
 * output_. The demultiplexer, decoders and encoder are created by the first pump that has enough
 * input, since only probing tells which streams exist. At the end of input FlushAll drains each
 * stage in that same order.
 */
#include "hardware/media/transcoder.h"

#include <cmath>
#include <string>

namespace hardware {
namespace {

constexpr int kIoBufferSize = 32 * 1024;

}  // namespace

Transcoder::Transcoder(const EncoderConfig& output)
    : config_(output), packet_(NewPacket()), decoded_(NewFrame()), held_(NewFrame()) {
    QuietAvLog();
    ValidateEncoderConfig(config_);
}

Transcoder::~Transcoder() {
    // Closing here, before the members are destroyed, keeps io_ alive while the demultiplexer that
    // points to it goes away. A null demux_ is accepted, so a transcoder that was not opened needs
    // no special case.
    Av().avformat_close_input(&demux_);
}

void Transcoder::Push(std::span<const std::uint8_t> bytes) {
    if (inputEnded_) {
        throw MediaError("transcoder input after its end");
    }
    input_.Append(bytes);
}

void Transcoder::EndInput() {
    inputEnded_ = true;
}

// FFmpeg calls this from inside av_read_frame and the probing calls, with the object itself as
// opaque. It expects AVERROR_EOF and not 0 when there is nothing to give, and takes that as the
// end of the stream, which is why PumpSafely watches the queue size.
int Transcoder::ReadPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<Transcoder*>(opaque);
    const std::size_t n = self->input_.Read({buf, static_cast<std::size_t>(size)});
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

void Transcoder::Pump() {
    if (finished_ || failed_) {
        return;
    }
    try {
        PumpSafely();
    } catch (const MediaError&) {
        failed_ = true;
        throw;
    }
}

void Transcoder::PumpSafely() {
    if (demux_ == nullptr) {
        // Input that ended early is opened with whatever arrived, even below the threshold.
        if (!inputEnded_ && input_.Size() < kOpenBytes) {
            return;
        }
        OpenInput();
    }
    // The size is tested before each packet and not during the read, so one read can take the
    // queue somewhat below the margin; the next test then stops the loop.
    while (inputEnded_ || input_.Size() >= kReadMargin) {
        const int rc = Av().av_read_frame(demux_, packet_.get());
        if (rc == AVERROR_EOF) {
            FlushAll();
            break;
        }
        AvCheck(rc, "demultiplex");
        if (packet_->stream_index == videoIndex_) {
            Decode(video_, packet_.get(), true);
        } else if (packet_->stream_index == audioIndex_) {
            Decode(audio_, packet_.get(), false);
        }
        // The packet object is reused, so its data is released after each round, also for streams
        // that were not chosen.
        Av().av_packet_unref(packet_.get());
    }
    MoveOutput();
}

void Transcoder::OpenInput() {
    auto* buffer = static_cast<std::uint8_t*>(Av().av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        throw MediaError("out of memory for the input buffer");
    }
    // From here the I/O context owns the buffer, which FFmpeg may replace by another; only when
    // the allocation fails must it be freed by hand.
    io_.reset(
        Av().avio_alloc_context(buffer, kIoBufferSize, 0, this, &Transcoder::ReadPacket, nullptr, nullptr));
    if (!io_) {
        Av().av_free(buffer);
        throw MediaError("out of memory for the input context");
    }
    io_->seekable = 0;
    demux_ = Av().avformat_alloc_context();
    if (demux_ == nullptr) {
        throw MediaError("out of memory for the demultiplexer");
    }
    demux_->pb = io_.get();
    // Tells FFmpeg that the I/O context belongs to the caller, so closing the demultiplexer leaves
    // it to io_.
    demux_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Probing must stay within what is queued (see kReadMargin).
    demux_->probesize = kOpenBytes / 2;
    demux_->max_analyze_duration = AV_TIME_BASE;
    if (const int rc = Av().avformat_open_input(&demux_, nullptr, nullptr, nullptr); rc < 0) {
        demux_ = nullptr;  // freed by the failed open
        AvCheck(rc, "input format");
    }
    AvCheck(Av().avformat_find_stream_info(demux_, nullptr), "input streams");
    videoIndex_ = Av().av_find_best_stream(demux_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioIndex_ = Av().av_find_best_stream(demux_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // A missing stream is reported as a negative error code; -1 stands for all of them from here
    // on.
    videoIndex_ = std::max(videoIndex_, -1);
    audioIndex_ = std::max(audioIndex_, -1);

    EncoderConfig out = config_;
    // The encoder gets only streams that are both asked for and present. An index is set back to
    // -1 below when its stream is not wanted, so its packets are passed over and FlushAll leaves
    // its decoder alone.
    out.withVideo = config_.withVideo && videoIndex_ >= 0;
    out.withAudio = config_.withAudio && audioIndex_ >= 0;
    if (!out.HasVideo() && !out.HasAudio()) {
        throw MediaError("the input carries none of the streams asked for");
    }
    if (out.HasVideo()) {
        OpenDecoder(videoIndex_, video_);
        const AVRational rate = Av().av_guess_frame_rate(demux_, demux_->streams[videoIndex_], nullptr);
        // Seconds per input picture, 0.04 for 25/1. It places pictures without a timestamp and
        // tells how long the last one is shown; with no known rate the output's period stands in.
        inputFrameSeconds_ =
            rate.num > 0 ? av_q2d(av_inv_q(rate)) : double(config_.rateDen) / config_.rateNum;
    } else {
        videoIndex_ = -1;
    }
    if (out.HasAudio()) {
        OpenDecoder(audioIndex_, audio_);
    } else {
        audioIndex_ = -1;
    }
    encoder_ = std::make_unique<MpegEncoder>(out);
}

void Transcoder::OpenDecoder(int index, Decoder& d) {
    const AVCodecParameters* par = demux_->streams[index]->codecpar;
    const AVCodec* codec = Av().avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        throw MediaError(std::string("no decoder for ") + Av().avcodec_get_name(par->codec_id));
    }
    d.codec.reset(Av().avcodec_alloc_context3(codec));
    AvCheck(Av().avcodec_parameters_to_context(d.codec.get(), par), "decoder parameters");
    d.timeBase = demux_->streams[index]->time_base;
    d.codec->pkt_timebase = d.timeBase;
    d.codec->thread_count = 1;
    AvCheck(Av().avcodec_open2(d.codec.get(), codec, nullptr), "decoder");
}

// A null packet puts the decoder into draining mode. Each call takes out frames until the decoder
// wants more input, so the next send finds room and needs no retry on EAGAIN.
void Transcoder::Decode(Decoder& d, const AVPacket* packet, bool video) {
    const int sent = Av().avcodec_send_packet(d.codec.get(), packet);
    if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR_INVALIDDATA) {
        AvCheck(sent, "decode");
    }
    for (;;) {
        const int rc = Av().avcodec_receive_frame(d.codec.get(), decoded_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return;
        }
        if (rc == AVERROR_INVALIDDATA) {
            continue;  // a damaged unit: skip it as a set-top box would
        }
        AvCheck(rc, "decoded frame");
        if (video) {
            TakeVideo(*decoded_);
        } else {
            TakeAudio(decoded_.get());
        }
        Av().av_frame_unref(decoded_.get());
    }
}

void Transcoder::EmitHeldPicture(double until) {
    // Output frame k is shown at k / rate; it takes the input picture shown then.
    const double period = double(config_.rateDen) / config_.rateNum;
    while (double(encoder_->VideoFrames()) * period < until - 1e-9) {
        encoder_->AddVideo(*held_);
    }
}

void Transcoder::TakeVideo(const AVFrame& frame) {
    std::int64_t pts = frame.best_effort_timestamp;
    double t;
    if (pts == AV_NOPTS_VALUE) {
        t = lastInputTime_ < 0 ? 0 : lastInputTime_ + inputFrameSeconds_;
    } else {
        if (firstPts_ == AV_NOPTS_VALUE) {
            firstPts_ = pts;
        }
        // With a time base of 1/90000 and a first timestamp of 90000, a picture stamped 93600 is
        // shown at 0.04 s.
        t = double(pts - firstPts_) * av_q2d(video_.timeBase);
    }
    // How long a picture lasts is known only when its successor arrives, so the held one is
    // emitted now, before it is replaced. A negative time means that none is held yet.
    if (lastInputTime_ >= 0) {
        EmitHeldPicture(t);
    }
    Av().av_frame_unref(held_.get());
    AvCheck(Av().av_frame_ref(held_.get(), &frame), "picture reference");
    lastInputTime_ = t;
}

// A null frame fetches the samples still held inside the resampler.
void Transcoder::TakeAudio(const AVFrame* frame) {
    if (!resampler_) {
        AVChannelLayout outLayout;
        Av().av_channel_layout_default(&outLayout, static_cast<int>(config_.audioChannels));
        SwrContext* swr = nullptr;
        AvCheck(Av().swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16,
                                         static_cast<int>(config_.sampleRate), &audio_.codec->ch_layout,
                                         audio_.codec->sample_fmt, audio_.codec->sample_rate, 0, nullptr),
                "resampler");
        // Ownership passes before swr_init, so a failed initialisation still frees the context.
        resampler_.reset(swr);
        AvCheck(Av().swr_init(swr), "resampler");
    }
    const int inSamples = frame != nullptr ? frame->nb_samples : 0;
    // An upper bound that includes samples kept from earlier calls. The conversion may make fewer,
    // so only the count it returns goes to the encoder.
    const int room = Av().swr_get_out_samples(resampler_.get(), inSamples);
    if (room <= 0) {
        return;
    }
    audioOut_.resize(static_cast<std::size_t>(room) * config_.audioChannels);
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(audioOut_.data())};
    const int made = AvCheck(
        Av().swr_convert(resampler_.get(), out, room,
                         frame != nullptr ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                         inSamples),
        "resample");
    encoder_->AddAudio({audioOut_.data(), static_cast<std::size_t>(made) * config_.audioChannels});
}

void Transcoder::FlushAll() {
    if (videoIndex_ >= 0) {
        Decode(video_, nullptr, true);
        if (lastInputTime_ >= 0) {
            // The last picture has no successor to end it, so it is shown for one input period: at
            // 25 per second, picture 74 at 2.96 s lasts until 3 s.
            EmitHeldPicture(lastInputTime_ + inputFrameSeconds_);
        }
    }
    if (audioIndex_ >= 0) {
        Decode(audio_, nullptr, false);
        if (resampler_) {
            TakeAudio(nullptr);
        }
    }
    // Must come after both decoders and the resampler are drained, as they still add pictures and
    // samples.
    encoder_->Finish();
    finished_ = true;
}

void Transcoder::MoveOutput() {
    if (encoder_) {
        const std::vector<std::uint8_t> bytes = encoder_->Output().TakeAll();
        output_.Append(bytes);
    }
}

}  // namespace hardware
