/*
 * Plays the firmware's side of one stream: it parses the host's create message, sets up the
 * outputs and encoders it asks for, and hands finished data back as events. Tick drives it all. An
 * encoder stream renders the source's frames that are due by the clock, while a routed stream
 * works on buffers the host passes to Input. Both leave encoded bytes that MoveEncoded sorts to
 * the outputs by channel, and Deliver turns into events. Stop or the end of input sets stopping_,
 * the next Tick flushes the encoders, and finished_ then marks the end on each output.
 */
#include "hardware/streams/firmware_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hardware/board/raw_vbi.h"
#include "hardware/streams/stream_wire.h"
#include "platform/kernel/dma.h"

namespace hardware {
namespace {

namespace cw = stream_wire::create;
namespace uw = stream_wire::update;
using namespace std::chrono_literals;

// A host that stops reading, or a clock advanced by hours, must not make the firmware encode for ages:
// beyond this many frames behind, the stream skips ahead.
constexpr std::uint64_t kMaxCatchUpFrames = 150;
// Frames run under the chip lock, which the driver's register and message traffic also needs: a tick that
// comes late on a busy host makes up frames for at most this much of the host's own time and leaves the
// rest to the next ticks, so a backlog never holds the lock for seconds. It measures work, not stream time,
// so it is read on the host's clock even when the stream runs on a virtual one.
constexpr auto kTickWorkBudget = std::chrono::milliseconds(60);
// Tick passes a flush request to the outputs at most once in this span of stream time.
constexpr base::Duration kFlushAge = 100ms;
// Result flag of an output unit that holds a first field.
constexpr std::uint32_t kFirstFieldFlag = 0x20000;
// Both the bytes copied per line and the step between lines when a raw unit is packed without
// gaps.
constexpr std::uint32_t kRawLineBytes = 1440;
// Step between lines in field-sequential units; the 96 bytes after each line's data stay zero.
constexpr std::uint32_t kRawFieldPitch = 1536;

// Counts the whole units of num/den per second that fit into the elapsed time, rounding down: one
// second at 30000/1001 gives 29. Zero or negative time gives 0, so a clock behind the start does
// not wrap the unsigned result.
std::uint64_t UnitsIn(base::Duration elapsed, std::uint64_t num, std::uint64_t den) {
    if (elapsed <= base::Duration::zero()) {
        return 0;
    }
    const auto ns = static_cast<std::uint64_t>(elapsed.count());
    constexpr std::uint64_t kNs = 1'000'000'000u;
    return (ns / kNs * num * kNs + ns % kNs * num) / (den * kNs);
}

}  // namespace

// Reads the create message as 32-bit words. On failure it returns nothing and explains itself in
// why, which must point to a string; on success why is left alone.
std::optional<StreamRequest> StreamRequest::Parse(std::span<const std::uint32_t> payload, std::string* why) {
    if (payload.size() * 4 < cw::kPayloadBytes) {
        *why = "create without its payload";
        return std::nullopt;
    }
    // Offsets in the wire layout count bytes, so offset 8 is word 2. The size check above must
    // come first, as the access itself is not checked.
    auto w = [&payload](std::uint32_t offset) { return payload[offset / 4]; };
    StreamRequest r;
    r.form = w(cw::kForm);
    r.inputFlags = w(cw::kInputFlags);
    r.outputFlags = w(cw::kOutputFlags);
    r.optionFlags = w(cw::kOptionFlags);
    r.hostHandle = w(cw::kHandle);
    r.videoSource = w(cw::kVideoSource);
    r.audioSource = w(cw::kAudioSource);
    r.rateControl = w(cw::kRateControl);
    r.videoBitrate = w(cw::kVideoBitrate);
    r.frameRate = w(cw::kFrameRate);
    r.width = w(cw::kWidth);
    r.height = w(cw::kHeight);
    r.inWidth = w(cw::kInWidth);
    r.inHeight = w(cw::kInHeight);
    r.audioBitrate = w(cw::kAudioBitrate);
    r.audioSampleRate = w(cw::kAudioSampleRate);
    r.audioChannels = w(cw::kAudioChannels);
    r.gopWord = w(cw::kGopWord);
    r.peakBitrate = w(cw::kPeakBitrate);
    r.muxRate = w(cw::kMuxRate);
    // A buffer set is its count, the size of a buffer, then one bus address per buffer from byte 8
    // on. The count comes from the host and bounds the loop below, so it is checked before any
    // address is read.
    const auto readSet = [&](std::uint32_t at, BufferSetView* set) {
        set->count = w(at);
        set->size = w(at + 4);
        if (set->count > cw::kSetMaxBuffers) {
            *why = "buffer set of " + std::to_string(set->count) + " buffers";
            return false;
        }
        for (std::uint32_t i = 0; i < set->count; ++i) {
            set->bus[i] = w(at + 8 + 4 * i);
        }
        return true;
    };
    if (!readSet(cw::kSetOutput0, &r.outputs[0]) || !readSet(cw::kSetOutput1, &r.outputs[1]) ||
        !readSet(cw::kSetOutput2, &r.outputs[2]) || !readSet(cw::kSetOutput3, &r.outputs[3]) ||
        !readSet(cw::kSetInput0, &r.inputs[0]) || !readSet(cw::kSetInput1, &r.inputs[1])) {
        return std::nullopt;
    }
    if (r.form < cw::kFormIndexRing || r.form > cw::kFormEncoder) {
        *why = "stream form " + std::to_string(r.form);
        return std::nullopt;
    }
    return r;
}

// The host names rates by whole numbers, and the fractional broadcast rates need their exact form:
// 23 becomes 24000/1001, while 25 stays 25/1. Zero selects 30000/1001, so the numerator is not
// zero and can be divided by.
FrameRate FrameRateOf(std::uint32_t wholeRate) {
    switch (wholeRate) {
        case 0:
        case 30:
            return {30000, 1001};
        case 23:
            return {24000, 1001};
        case 59:
            return {60000, 1001};
        default:
            return {wholeRate, 1};
    }
}

FirmwareStream::FirmwareStream(std::uint32_t firmwareHandle, const StreamRequest& request,
                               const SignalSource& source, bool secondGeneration,
                               std::shared_ptr<const std::vector<std::uint8_t>> pregenerated)
    : firmwareHandle_(firmwareHandle),
      request_(request),
      source_(source),
      secondGeneration_(secondGeneration),
      pregenerated_(std::move(pregenerated)),
      rate_(FrameRateOf(request.frameRate)),
      start_(base::SystemClock().Now()) {
    // The stream's frame 0 shows the source frame that is current at the start; later frames are
    // counted from this pair of values.
    sourceFirstFrame_ = source_.FramesBy(start_);
    // The outputs come first, because OpenEncoders walks them and compares against pcm_.
    BuildOutputs();
    OpenEncoders();
}

FirmwareStream::~FirmwareStream() = default;

// Turns the request into the settings that the encoders share. A zero bit rate, sample rate or
// channel count means not given and keeps the default of EncoderConfig.
EncoderConfig FirmwareStream::BaseConfig() const {
    EncoderConfig c;
    // Odd sizes are rounded down to even ones, 353 to 352.
    c.width = request_.width & ~1u;
    c.height = request_.height & ~1u;
    c.rateNum = rate_.num;
    c.rateDen = rate_.den;
    if (request_.videoBitrate != 0) {
        c.videoBitrate = request_.videoBitrate;
    }
    // A peak below the average rate cannot hold and is passed on as 0: 4 Mbit/s beside an average
    // of 6 is dropped, 8 is kept.
    c.peakBitrate = request_.peakBitrate >= c.videoBitrate ? request_.peakBitrate : 0;
    c.constantRate = (request_.rateControl & 0xFF) != 3;
    // GOP word: bits 0-7 the M code (0: two B pictures, else code - 1), bits 8-15 the N code (0: 15 pictures,
    // else 3 x (code + 1)).
    const std::uint32_t m = request_.gopWord & 0xFF;
    const std::uint32_t n = request_.gopWord >> 8 & 0xFF;
    // A GOP word of 0x0403 has M code 3 and N code 4, which gives two B pictures and a GOP of 3 x
    // 5 = 15. M codes above 4 are held to three B pictures.
    c.bFrames = m == 0 ? 2 : std::min(m - 1, 3u);
    c.gopSize = n == 0 ? 15 : 3 * (n + 1);
    if (request_.audioBitrate != 0) {
        c.audioBitrate = request_.audioBitrate;
    }
    if (request_.audioSampleRate != 0) {
        c.sampleRate = request_.audioSampleRate;
    }
    if (request_.audioChannels != 0) {
        c.audioChannels = request_.audioChannels;
    }
    c.muxRate = request_.muxRate;
    return c;
}

// Chooses what each channel carries from the output flags. A channel whose buffer set is empty
// gets no output, whatever its flags say.
void FirmwareStream::BuildOutputs() {
    const std::uint32_t f = request_.outputFlags;
    outputs_.reserve(4);
    const auto add = [this](std::uint32_t channel, std::uint32_t code, OutputShape shape) {
        if (!request_.outputs[channel].Empty()) {
            outputs_.emplace_back(channel, code, shape, request_.outputs[channel]);
        }
    };
    namespace sw = stream_wire;
    // The order of the tests decides when several flags are set: with kOut0KindB and kOut0Mux
    // together the first wins. The chained form counts only when all its bits are present, hence
    // the comparison with the full mask.
    if ((f & cw::kOut0Chained) == cw::kOut0Chained || (f & cw::kOut0KindB) || (f & cw::kOut0KindB2)) {
        add(0, sw::kCodeKindB, OutputShape::Bytes);
    } else if (f & (cw::kOut0Raw | cw::kOut0Raw2)) {
        add(0, sw::kCodeRaw, OutputShape::Units);
    } else if (f & cw::kOut0Mux) {
        add(0, sw::kCodeMux, OutputShape::Bytes);
    } else if (f & (cw::kOut0Elementary | cw::kOut0Default)) {
        add(0, sw::kCodeVideo, OutputShape::Bytes);
    }
    if (f & cw::kOut1Raw) {
        add(1, sw::kCodeAudio, OutputShape::Bytes);
    } else if (f & (cw::kOut1KindB | cw::kOut1KindB2 | cw::kOut1Elementary | cw::kOut1Default)) {
        add(1, sw::kCodeAudio, OutputShape::Bytes);
    }
    if (f & cw::kOut2InUse) {
        add(2, sw::kCodeVbi, OutputShape::Units);
    }
    // Pointers into outputs_ stay valid: it never grows after this.
    for (StreamOutput& o : outputs_) {
        if (o.Code() == sw::kCodeRaw) {
            raw_ = &o;
        } else if (o.Channel() == 1 && (f & cw::kOut1Raw)) {
            pcm_ = &o;
        } else if (o.Code() == sw::kCodeVbi) {
            vbi_ = &o;
        }
    }
}

// Builds one encoder or transcoder per output that carries encoded data, dropping the previous
// ones with whatever output they still hold. Streams on ready-made bytes and index rings get none.
void FirmwareStream::OpenEncoders() {
    encodings_.clear();
    if (pregenerated_ || request_.form == cw::kFormIndexRing) {
        return;
    }
    namespace sw = stream_wire;
    const EncoderConfig base = BaseConfig();
    const bool rawInput = IsRouted() && (request_.inputFlags & cw::kInRaw) != 0;
    for (const StreamOutput& o : outputs_) {
        EncoderConfig c = base;
        if (o.Code() == sw::kCodeMux) {
            c.container = OutputContainer::ProgramStream;
            // A routed stream takes audio from its input, which raw pictures do not bring along;
            // an encoder stream muxes it only if the flag asks for it.
            c.withAudio = IsRouted() ? !rawInput : (request_.outputFlags & cw::kOut1Mux) != 0;
        } else if (o.Code() == sw::kCodeVideo || o.Code() == sw::kCodeKindB) {
            c.container = OutputContainer::VideoElementary;
        } else if (o.Code() == sw::kCodeAudio && &o != pcm_ && !rawInput) {
            c.container = OutputContainer::AudioElementary;
        } else {
            // Outputs without an encoding of their own, such as raw pictures, VBI and PCM.
            continue;
        }
        Encoding e;
        e.channel = o.Channel();
        // The choice is the same for all outputs of a stream, so encodings_ holds either encoders
        // or transcoders, not a mixture. FinishEncoders relies on that when it looks at the first
        // entry alone.
        if (IsRouted() && !rawInput) {
            e.transcoder = std::make_unique<Transcoder>(c);
        } else {
            e.encoder = std::make_unique<MpegEncoder>(c);
        }
        encodings_.push_back(std::move(e));
    }
    if (rawInput && !rawInput_) {
        rawInput_ = std::make_unique<RawPlaneAssembler>(secondGeneration_, request_.inHeight);
    }
}

StreamOutput* FirmwareStream::OutputFor(std::uint32_t code) {
    for (StreamOutput& o : outputs_) {
        if (o.Code() == code) {
            return &o;
        }
    }
    return nullptr;
}

const StreamOutput* FirmwareStream::Output(std::uint32_t channel) const {
    for (const StreamOutput& o : outputs_) {
        if (o.Channel() == channel) {
            return &o;
        }
    }
    return nullptr;
}

// Makes everything that belongs to output frame k: picture, sound and VBI. Times and sample
// positions are worked out from k itself and not added up, so rounding does not build up over a
// long stream.
void FirmwareStream::ProduceFrame(std::uint64_t k) {
    const VideoTiming t = source_.Timing();
    // Maps the frame to the source's own rate, rounding down. At 25 frames per second from a
    // 30000/1001 source, frame 5 shows source frame 5 (5.99) and frame 6 shows 7 (7.19), so one is
    // skipped.
    const std::uint64_t shown =
        sourceFirstFrame_ + k * rate_.den * t.rateNum / (std::uint64_t{rate_.num} * t.rateDen);
    const std::uint32_t sampleRate = request_.audioSampleRate != 0 ? request_.audioSampleRate : 48000;
    const std::uint32_t channels = request_.audioChannels != 0 ? request_.audioChannels : 2;
    // Sample position at the end of this frame. At 48 kHz and 30000/1001 it is 1601 after frame 0
    // and 3203 after frame 1, so the frames get 1601 and 1602 samples, and five frames make
    // exactly 8008.
    const std::uint64_t until = (k + 1) * rate_.den * sampleRate / rate_.num;
    const std::size_t samples = static_cast<std::size_t>(until - samplesDone_);
    // The picture is complete at the end of its period.
    const std::uint64_t stamp = (k + 1) * rate_.den * 90'000 / rate_.num;

    if (pregenerated_) {
        // Benchmarks: the stream's share of ready-made bytes instead of encoding.
        const std::size_t bytes = std::max<std::size_t>(
            1,
            static_cast<std::size_t>(std::uint64_t{BaseConfig().videoBitrate} / 8 * rate_.den / rate_.num));
        // The first output that is neither raw nor VBI gets the whole share, and the loop ends
        // there. At 6 Mbit/s and 30000/1001 that is 750000 x 1001 / 30000 = 25025 bytes.
        for (StreamOutput& o : outputs_) {
            if (o.Code() == stream_wire::kCodeRaw || &o == vbi_) {
                continue;
            }
            std::size_t left = bytes;
            while (left > 0 && !pregenerated_->empty()) {
                const std::size_t n = std::min(left, pregenerated_->size() - pregeneratedAt_);
                o.Append({pregenerated_->data() + pregeneratedAt_, n});
                // The read position survives between frames and wraps, so the bytes repeat as an
                // endless loop.
                pregeneratedAt_ = (pregeneratedAt_ + n) % pregenerated_->size();
                left -= n;
            }
            break;
        }
    } else {
        picture_.resize(FrameBytes(PixelLayout::Uyvy, t.width, t.height));
        source_.RenderFrame(shown, PixelLayout::Uyvy, picture_);
        pcmBuffer_.resize(samples * channels);
        source_.RenderAudio(samplesDone_, sampleRate, channels, pcmBuffer_);
        for (Encoding& e : encodings_) {
            e.encoder->AddVideo({PixelLayout::Uyvy, t.width, t.height, picture_});
            e.encoder->AddAudio(pcmBuffer_);
        }
        if (raw_ != nullptr) {
            // Never more lines than the rendered picture has, and an even number so that both
            // fields are equally long.
            const std::uint32_t lines =
                std::min(request_.height != 0 ? request_.height : t.height, t.height) & ~1u;
            const bool fieldSequential = (request_.optionFlags & cw::kOptFieldSequential) != 0;
            std::vector<std::uint8_t> unit(std::size_t{lines} *
                                           (fieldSequential ? kRawFieldPitch : kRawLineBytes));
            for (std::uint32_t line = 0; line < lines; ++line) {
                const std::size_t to = fieldSequential
                                           ? (std::size_t{line % 2} * (lines / 2) + line / 2) * kRawFieldPitch
                                           : std::size_t{line} * kRawLineBytes;
                std::memcpy(unit.data() + to, picture_.data() + std::size_t{line} * kRawLineBytes,
                            kRawLineBytes);
            }
            raw_->AppendUnit(std::move(unit), 0, stamp);
        }
        if (pcm_ != nullptr) {
            pcm_->Append({reinterpret_cast<const std::uint8_t*>(pcmBuffer_.data()), pcmBuffer_.size() * 2});
        }
    }
    if (vbi_ != nullptr) {
        // Both fields' raw lines; the first field's line 21 carries the captions.
        vbi_->AppendUnit(raw_vbi::Field(source_.CaptionPair(shown)), kFirstFieldFlag, stamp);
        vbi_->AppendUnit(raw_vbi::Field(std::nullopt), 0, stamp);
    }
    // Moved on for ready-made bytes too, so that the audio position keeps matching the frame
    // number.
    samplesDone_ = until;
    ++pictures_;
}

void FirmwareStream::Produce(base::Duration now) {
    const std::uint64_t due = UnitsIn(now - start_, rate_.num, rate_.den);
    // With 100 frames done and 1000 due, the stream goes on at frame 850. The sample position has
    // to jump as well, or the next frame would be given the sound of all skipped frames.
    if (due > framesDone_ + kMaxCatchUpFrames) {
        framesDone_ = due - kMaxCatchUpFrames;
        const std::uint32_t sampleRate = request_.audioSampleRate != 0 ? request_.audioSampleRate : 48000;
        samplesDone_ = framesDone_ * rate_.den * sampleRate / rate_.num;
    }
    const auto stopWorkAt = std::chrono::steady_clock::now() + kTickWorkBudget;
    while (framesDone_ < due) {
        ProduceFrame(framesDone_);
        ++framesDone_;
        // Tested after the frame, so each tick that is behind makes at least one, however slow the
        // host. Frames left over stay due, since framesDone_ counts only those made.
        if (std::chrono::steady_clock::now() >= stopWorkAt) {
            break;
        }
    }
}

// Moves a routed stream forward by what the host has delivered so far. Raw pictures are cut into
// frames and encoded here; other input is left to the transcoders, which read it at their own
// pace.
void FirmwareStream::PumpRouted() {
    if (rawInput_) {
        while (!rawChunks_.empty()) {
            const std::vector<std::uint8_t> chunk = std::move(rawChunks_.front());
            rawChunks_.pop_front();
            rawInput_->Take(chunk, [this](std::span<const std::uint8_t> frame) {
                for (Encoding& e : encodings_) {
                    e.encoder->AddVideo(
                        {PixelLayout::Planar422, RawPlaneAssembler::kWidth, rawInput_->Height(), frame});
                }
                // Counted once per input frame, no matter how many encoders receive it.
                ++pictures_;
            });
        }
        if (inputEnded_) {
            stopping_ = true;
        }
        return;
    }
    // A stream without encodings must not count as done at once; it ends through FinishEncoders
    // when it is stopped.
    bool allDone = !encodings_.empty();
    for (Encoding& e : encodings_) {
        e.transcoder->Pump();
        allDone = allDone && e.transcoder->Finished();
        // Each transcoder counts the same pictures for its own output, so the highest count is
        // taken and not the sum.
        pictures_ = std::max(pictures_, e.transcoder->PicturesOut());
    }
    if (allDone) {
        finished_ = true;
    }
}

// Can run on several ticks while transcoders still have work, so the end of input is signalled
// only once to each.
void FirmwareStream::FinishEncoders() {
    for (Encoding& e : encodings_) {
        if (e.encoder) {
            e.encoder->Finish();
        } else if (!e.transcoder->InputEnded()) {
            e.transcoder->EndInput();
        }
    }
    // Encoders are complete as soon as Finish returns. Transcoders still have to read their queue,
    // and PumpRouted sets finished_ when the last one is through.
    if (encodings_.empty() || encodings_.front().encoder) {
        finished_ = true;
    }
}

void FirmwareStream::MoveEncoded() {
    for (Encoding& e : encodings_) {
        ByteQueue& q = e.encoder ? e.encoder->Output() : e.transcoder->Output();
        if (q.Empty()) {
            continue;
        }
        const std::vector<std::uint8_t> bytes = q.TakeAll();
        for (StreamOutput& o : outputs_) {
            if (o.Channel() == e.channel) {
                o.Append(bytes);
            }
        }
    }
}

void FirmwareStream::Fail(const std::string& why) {
    failed_ = true;
    failure_ = why;
}

// One step of the stream: produce or transcode, flush if stopping, then deliver. Returns false
// once the stream has failed; a failing tick delivers nothing, and later ones return at once.
bool FirmwareStream::Tick(base::Duration now, const EventSink& sink) {
    if (failed_) {
        return false;
    }
    try {
        if (IsEncoder() && !stopping_) {
            Produce(now);
        }
        if (IsRouted() && !finished_) {
            PumpRouted();
        }
        if (stopping_ && !finished_) {
            FinishEncoders();
            // The end of input just lifted the transcoders' read margin, so they can work off the
            // rest of their queue in this same tick.
            if (IsRouted()) {
                PumpRouted();
            }
        }
        // Comes before the end is marked, so that the last bytes from the flush are in the outputs
        // by then.
        MoveEncoded();
    } catch (const MediaError& e) {
        Fail(e.what());
        return false;
    }
    if (finished_) {
        for (StreamOutput& o : outputs_) {
            o.MarkEnd();
        }
    }
    const std::uint64_t pts = UnitsIn(now - start_, 90'000, 1);
    const bool flush = now - lastFlush_ >= kFlushAge;
    if (flush) {
        lastFlush_ = now;
    }
    for (StreamOutput& o : outputs_) {
        for (OutputEvent& e : o.Deliver(request_.hostHandle, pts, pictures_, flush)) {
            sink(stream_wire::kEvtOutputDone, std::move(e.payload));
        }
    }
    return true;
}

// Takes one buffer from the host. The return value tells whether it was accepted: an unknown
// index, an oversized length or an address that does not translate is refused.
bool FirmwareStream::Input(std::uint32_t code, std::uint32_t index, std::uint32_t bytes, bool endOfStream) {
    namespace sw = stream_wire;
    // The low two bits are not part of the kind of data. Audio and PCM belong to port 1, and any
    // other kind to port 0.
    const std::uint32_t kind = code & ~3u;
    const std::uint32_t port = (kind == sw::kInCodeAudio || kind == sw::kInCodePcm) ? 1 : 0;
    if (!IsRouted()) {
        return false;
    }
    // An empty buffer is good only for announcing the end; without that flag it is refused. Just
    // the end on port 0 stops the stream.
    if (bytes == 0) {
        if (endOfStream && port == 0) {
            inputEnded_ = true;
            stopping_ = true;
        }
        return endOfStream;
    }
    const BufferSetView& set = request_.inputs[port];
    // Index and length come from the host, so both are held against the buffer set before the
    // address is looked up.
    if (index >= set.count || bytes > set.size) {
        return false;
    }
    const std::span<std::uint8_t> data = kernel::DmaBus::Translate(set.bus[index], bytes);
    if (data.empty()) {
        return false;
    }
    inputBytes_ += bytes;
    try {
        if (port == 0 && rawInput_) {
            // Copied, because the frames are assembled in a later tick, when the host may have
            // filled its buffer again.
            rawChunks_.emplace_back(data.begin(), data.end());
        } else if (port == 0 || request_.inputs[0].Empty()) {
            for (Encoding& e : encodings_) {
                // Throws once the transcoder's input was ended, and the buffer is then refused.
                e.transcoder->Push(data);
            }
        }
        // Audio beside a video input is carried by the video input's stream here; it is taken and dropped.
    } catch (const MediaError&) {
        return false;
    }
    if (endOfStream && port == 0) {
        // Set after the data is queued, so the final buffer is still encoded before the flush.
        inputEnded_ = true;
        stopping_ = true;
    }
    return true;
}

bool FirmwareStream::OutputReturned(std::uint32_t code, std::uint32_t index) {
    StreamOutput* o = OutputFor(code);
    if (o == nullptr && code == stream_wire::kCodeAudio) {
        o = OutputFor(stream_wire::kCodeAudio);
    }
    return o != nullptr && o->Return(index);
}

// Applies the fields whose change bits are set and leaves the others as they were. Returns false
// if the new coding parameters are rejected.
bool FirmwareStream::Update(std::span<const std::uint32_t> payload) {
    auto w = [&payload](std::uint32_t offset) { return payload[offset / 4]; };
    const std::uint32_t changes = w(uw::kChanges);
    StreamRequest next = request_;
    if (changes & uw::kChangeVideoBitrate)
        next.videoBitrate = w(uw::kVideoBitrate);
    if (changes & uw::kChangeFrameRate)
        next.frameRate = w(uw::kFrameRate);
    if (changes & uw::kChangeWidth)
        next.width = w(uw::kWidth);
    if (changes & uw::kChangeHeight)
        next.height = w(uw::kHeight);
    if (changes & uw::kChangeAudioBitrate)
        next.audioBitrate = w(uw::kAudioBitrate);
    if (changes & uw::kChangeSampleRate)
        next.audioSampleRate = w(uw::kSampleRate);
    if (changes & uw::kChangeAudioChannels)
        next.audioChannels = w(uw::kAudioChannels);
    if (changes & uw::kChangePeak)
        next.peakBitrate = w(uw::kPeakBitrate);
    if (changes & uw::kChangeMux)
        next.muxRate = w(uw::kMuxRate);
    constexpr std::uint32_t kCoding = uw::kChangeVideoBitrate | uw::kChangeFrameRate | uw::kChangeWidth |
                                      uw::kChangeHeight | uw::kChangeAudioBitrate | uw::kChangeSampleRate |
                                      uw::kChangeAudioChannels | uw::kChangePeak | uw::kChangeMux;
    // Only a running encoder stream restarts its encoders; otherwise the new values are just
    // stored.
    if ((changes & kCoding) && IsEncoder() && !stopping_) {
        // The encoders restart with the new parameters: the stream goes on as a new sequence.
        const StreamRequest old = request_;
        request_ = next;
        const FrameRate oldRate = rate_;
        rate_ = FrameRateOf(request_.frameRate);
        try {
            // Checked before the running encoders are finished, so parameters refused here leave
            // them untouched and only the request and rate need restoring.
            ValidateEncoderConfig(BaseConfig());
            for (Encoding& e : encodings_) {
                e.encoder->Finish();
            }
            // Must come before OpenEncoders, which discards the finished encoders together with
            // their last bytes.
            MoveEncoded();
            OpenEncoders();
        } catch (const MediaError&) {
            request_ = old;
            rate_ = oldRate;
            return false;
        }
        // Frame numbers only make sense at one rate. After ten seconds at 30000/1001, 299 frames
        // are done, but at 25 only 250 would be due, and the stream would pause for two seconds.
        // So a new rate starts a new count from now, while other changes keep the running one.
        if (rate_.num != oldRate.num || rate_.den != oldRate.den) {
            start_ = base::SystemClock().Now();
            sourceFirstFrame_ = source_.FramesBy(start_);
            framesDone_ = samplesDone_ = 0;
        }
    } else {
        request_ = next;
    }
    if ((changes & uw::kChangeStop) && w(uw::kStop) != 0) {
        Stop();
    }
    ++updates_;
    return true;
}

void FirmwareStream::Stop() {
    // Only asks for the end; the next Tick flushes the encoders and delivers what is left.
    stopping_ = true;
}

}  // namespace hardware
