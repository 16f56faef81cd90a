#pragma once
// The simulated firmware's encoder: pictures and PCM in, an MPEG-2 program stream (or one elementary
// stream) out, into memory. Pictures carry consecutive frame numbers at the configured rate; audio runs at
// the configured sample rate from sample 0. For a program stream with both streams, feed both as they come
// so the multiplexer can interleave them.

#include <cstdint>
#include <span>
#include <vector>

#include "hardware/media/av_support.h"
#include "hardware/media/byte_queue.h"
#include "hardware/media/encoder_config.h"

namespace hardware {

class MpegEncoder {
  public:
    // Throws MediaError when the configuration is refused or FFmpeg cannot open the codecs.
    explicit MpegEncoder(const EncoderConfig& config);
    ~MpegEncoder();
    MpegEncoder(const MpegEncoder&) = delete;
    MpegEncoder& operator=(const MpegEncoder&) = delete;

    const EncoderConfig& Config() const { return config_; }

    // Ignored when the output has no video (audio) stream. Throws MediaError when `picture.data` is smaller
    // than its layout and size need.
    void AddVideo(const RawPicture& picture);
    // A decoded picture of any format and size, as the transcoder has it.
    void AddVideo(const AVFrame& picture);
    // Interleaved 16-bit samples, any count (a multiple of the channel count).
    void AddAudio(std::span<const std::int16_t> samples);
    // Drains the encoders, pads the last audio frame with silence and ends the stream. Further input is
    // refused.
    void Finish();
    bool Finished() const { return finished_; }

    ByteQueue& Output() { return output_; }
    std::uint64_t VideoFrames() const { return videoFrames_; }
    std::uint64_t AudioSamples() const { return audioSamples_; }

  private:
    struct Stream {
        CodecContextPtr codec;
        AVStream* stream = nullptr;
        FramePtr frame;
    };
    void OpenVideo();
    void EncodePicture(const std::uint8_t* const src[4], const int stride[4], int width, int height,
                       AVPixelFormat format);
    void OpenAudio();
    void SendAudioFrame(bool pad);
    void Drain(Stream& s, const AVFrame* frame);
    static int WritePacket(void* opaque, AvWriteBytes buf, int size);

    EncoderConfig config_;
    ByteQueue output_;
    AVFormatContext* format_ = nullptr;
    IoContextPtr io_;
    Stream video_;
    Stream audio_;
    SwsPtr scaler_;
    PacketPtr packet_;
    std::vector<std::int16_t> pendingAudio_;
    std::uint64_t videoFrames_ = 0;
    std::uint64_t audioSamples_ = 0;
    std::uint64_t audioFramesSent_ = 0;
    bool finished_ = false;
};

}  // namespace hardware
