#pragma once
// The simulated firmware's transcoder: an input stream arrives in pieces (a program stream, a transport
// stream or an elementary stream: whatever FFmpeg recognises), is decoded and encoded again with the
// configured size, rate and bit rates. Streams the input lacks are left out of the output.
//
// Input arrives faster than it is read, and the demultiplexer must never meet the end of what has arrived
// while more is to come (it would take that for the end of the stream). So while the input is open the
// transcoder reads only as long as a margin of unread bytes stays queued; EndInput lets it read the rest.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "hardware/media/av_support.h"
#include "hardware/media/byte_queue.h"
#include "hardware/media/encoder_config.h"
#include "hardware/media/mpeg_encoder.h"

namespace hardware {

class Transcoder {
  public:
    static constexpr std::size_t kOpenBytes = 1 << 20;     // queued before the input is probed
    static constexpr std::size_t kReadMargin = 512 << 10;  // left unread while the input is open

    explicit Transcoder(const EncoderConfig& output);
    ~Transcoder();
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    // Throws MediaError after EndInput.
    void Push(std::span<const std::uint8_t> bytes);
    void EndInput();
    bool InputEnded() const { return inputEnded_; }
    std::size_t QueuedInput() const { return input_.Size(); }

    // Decodes and encodes what can be read now. Throws MediaError when the input cannot be decoded (then
    // Finished() stays false and further pumps do nothing).
    void Pump();
    // The input ended and everything was encoded and flushed.
    bool Finished() const { return finished_; }
    bool Failed() const { return failed_; }

    ByteQueue& Output() { return output_; }
    // After the input was opened: what it carries.
    bool InputHasVideo() const { return videoIndex_ >= 0; }
    bool InputHasAudio() const { return audioIndex_ >= 0; }
    std::uint64_t PicturesOut() const { return encoder_ ? encoder_->VideoFrames() : 0; }

  private:
    struct Decoder {
        CodecContextPtr codec;
        AVRational timeBase{1, 1};
    };
    void PumpSafely();
    void OpenInput();
    void OpenDecoder(int index, Decoder& d);
    void Decode(Decoder& d, const AVPacket* packet, bool video);
    void TakeVideo(const AVFrame& frame);
    void TakeAudio(const AVFrame* frame);
    void EmitHeldPicture(double until);
    void FlushAll();
    void MoveOutput();
    static int ReadPacket(void* opaque, std::uint8_t* buf, int size);

    EncoderConfig config_;
    ByteQueue input_;
    ByteQueue output_;
    bool inputEnded_ = false;
    bool finished_ = false;
    bool failed_ = false;

    AVFormatContext* demux_ = nullptr;
    IoContextPtr io_;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    Decoder video_;
    Decoder audio_;
    PacketPtr packet_;
    FramePtr decoded_;
    SwrPtr resampler_;
    std::vector<std::int16_t> audioOut_;
    std::unique_ptr<MpegEncoder> encoder_;

    // Sample and hold from the input's picture times to the output's frame times.
    FramePtr held_;
    double lastInputTime_ = -1;
    double inputFrameSeconds_ = 0;
    std::int64_t firstPts_ = AV_NOPTS_VALUE;
};

}  // namespace hardware
