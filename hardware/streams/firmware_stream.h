#pragma once
// One stream inside the simulated firmware, made by a create message:
//  - encoder (form 4): the board's picture and tone, encoded as the create asks: a program stream, video and
//    audio elementary streams, raw 4:2:2 frames, PCM and the raw VBI lines of each field (captions on line
//    21), each on its output;
//  - routed (forms 2, 3): what the host writes to its input ports, decoded and encoded again (compressed
//    input) or assembled from the chip's raw plane layout and encoded (raw input);
//  - index ring (form 1): accepted and kept, without data of its own.
// Time comes from the system clock: Tick produces what is due and hands filled buffers over.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hardware/board/signal_source.h"
#include "hardware/media/encoder_config.h"
#include "hardware/media/mpeg_encoder.h"
#include "hardware/media/transcoder.h"
#include "hardware/streams/raw_planes.h"
#include "hardware/streams/stream_output.h"
#include "platform/base/clock.h"

namespace hardware {

// What a create message asks for, as the firmware reads it.
struct StreamRequest {
    std::uint32_t form = 0;
    std::uint32_t inputFlags = 0;
    std::uint32_t outputFlags = 0;
    std::uint32_t optionFlags = 0;
    std::uint32_t hostHandle = 0;
    std::uint32_t videoSource = 0;
    std::uint32_t audioSource = 0;
    std::uint32_t rateControl = 0;  // low byte 2: constant rate, 3: variable
    std::uint32_t videoBitrate = 0;
    std::uint32_t frameRate = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t inWidth = 0;
    std::uint32_t inHeight = 0;
    std::uint32_t audioBitrate = 0;
    std::uint32_t audioSampleRate = 0;
    std::uint32_t audioChannels = 0;
    std::uint32_t gopWord = 0;
    std::uint32_t peakBitrate = 0;
    std::uint32_t muxRate = 0;
    std::array<BufferSetView, 4> outputs{};
    std::array<BufferSetView, 2> inputs{};

    // Null with the reason in *why when the payload is malformed (a buffer count above 16).
    static std::optional<StreamRequest> Parse(std::span<const std::uint32_t> payload, std::string* why);
};

// Frames per second of a create's whole-number rate: 30 and 60 (and 23, 59) are the NTSC rates.
struct FrameRate {
    std::uint32_t num;
    std::uint32_t den;
};
FrameRate FrameRateOf(std::uint32_t wholeRate);

using EventSink = std::function<void(std::uint32_t index, std::vector<std::uint32_t> payload)>;

class FirmwareStream {
  public:
    // Throws MediaError when the request cannot be encoded (the firmware refuses the create).
    FirmwareStream(std::uint32_t firmwareHandle, const StreamRequest& request, const SignalSource& source,
                   bool secondGeneration, std::shared_ptr<const std::vector<std::uint8_t>> pregenerated);
    ~FirmwareStream();

    std::uint32_t FirmwareHandle() const { return firmwareHandle_; }
    std::uint32_t HostHandle() const { return request_.hostHandle; }
    const StreamRequest& Request() const { return request_; }
    bool IsEncoder() const { return request_.form == 4; }
    bool IsRouted() const { return request_.form == 2 || request_.form == 3; }

    // Produces what is due by now and raises the output events. False when the stream failed (the caller
    // reports it aborted).
    bool Tick(base::Duration now, const EventSink& sink);
    // A host buffer of input (routed streams): copies it out of host memory. False when the stream cannot
    // take it (no such port or buffer, or the bytes lie outside the set's buffer).
    bool Input(std::uint32_t code, std::uint32_t index, std::uint32_t bytes, bool endOfStream);
    // The host gave an output buffer back.
    bool OutputReturned(std::uint32_t code, std::uint32_t index);
    // Applies an update message; false when the new parameters cannot be encoded.
    bool Update(std::span<const std::uint32_t> payload);
    void Stop();

    bool Stopping() const { return stopping_; }
    bool Failed() const { return failed_; }
    std::string FailureText() const { return failure_; }
    std::uint64_t Pictures() const { return pictures_; }
    std::uint64_t Updates() const { return updates_; }
    const StreamOutput* Output(std::uint32_t channel) const;
    std::uint64_t InputBytes() const { return inputBytes_; }

  private:
    void BuildOutputs();
    void OpenEncoders();
    void Produce(base::Duration now);
    void ProduceFrame(std::uint64_t k);
    void PumpRouted();
    void FinishEncoders();
    void MoveEncoded();
    void Fail(const std::string& why);
    StreamOutput* OutputFor(std::uint32_t code);
    EncoderConfig BaseConfig() const;

    std::uint32_t firmwareHandle_;
    StreamRequest request_;
    const SignalSource& source_;
    bool secondGeneration_;
    std::shared_ptr<const std::vector<std::uint8_t>> pregenerated_;
    std::size_t pregeneratedAt_ = 0;

    std::vector<StreamOutput> outputs_;
    // Encoders and the output each feeds.
    struct Encoding {
        std::unique_ptr<MpegEncoder> encoder;
        std::unique_ptr<Transcoder> transcoder;
        std::uint32_t channel = 0;
    };
    std::vector<Encoding> encodings_;
    StreamOutput* raw_ = nullptr;
    StreamOutput* pcm_ = nullptr;
    StreamOutput* vbi_ = nullptr;
    std::unique_ptr<RawPlaneAssembler> rawInput_;
    std::deque<std::vector<std::uint8_t>> rawChunks_;
    bool inputEnded_ = false;

    FrameRate rate_{30000, 1001};
    base::Duration start_;
    std::uint64_t sourceFirstFrame_ = 0;
    std::uint64_t framesDone_ = 0;
    std::uint64_t samplesDone_ = 0;
    std::uint64_t pictures_ = 0;
    std::uint64_t updates_ = 0;
    std::uint64_t inputBytes_ = 0;
    base::Duration lastFlush_{};
    std::vector<std::uint8_t> picture_;
    std::vector<std::int16_t> pcmBuffer_;
    bool stopping_ = false;
    bool finished_ = false;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace hardware
