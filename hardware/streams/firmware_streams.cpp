/*
 * Stream messages enter through OnMessage, which finds the stream by the firmware handle in the
 * first payload word and passes the request on to it. Output runs on one shared one-shot timer:
 * OnTick gives each open stream its turn and rearms while one is left open. Events leave through
 * Raise. Attach has to come first, because it sets the chip and firmware pointers the other
 * methods use. A close only clears the entry's open flag, so the stream object stays in streams_
 * and can still be found by the host's handle.
 */
#include "hardware/streams/firmware_streams.h"

#include <stdexcept>

#include "hardware/board/board_model.h"
#include "hardware/streams/stream_wire.h"

namespace hardware {
namespace {

namespace sw = stream_wire;
namespace od = stream_wire::output_done;

// Firmware stream handles: "FW" in the top half, a count below.
constexpr std::uint32_t kFirmwareHandleBase = 0x46570000;

// Offsets count bytes, so offset 8 reads payload word 2. A word past the end reads as 0, so a
// short message needs no length check at each field.
std::uint32_t Word(const ReceivedMessage& m, std::uint32_t offset) {
    const std::size_t i = offset / 4;
    return i < m.payload.size() ? m.payload[i] : 0;
}

}  // namespace

FirmwareStreams::~FirmwareStreams() {
    // The pending callback holds `this`, so it must not outlive the object. tickTimer_ names a
    // live timer only while ticking_ is set.
    if (chip_ != nullptr && ticking_) {
        chip_->CancelTimer(tickTimer_);
    }
}

void FirmwareStreams::Attach(ChipModel& chip) {
    chip_ = &chip;
    firmware_ = chip.Find<FirmwareModel>();
    if (firmware_ == nullptr) {
        throw std::logic_error("the firmware streams need the firmware model installed first");
    }
    firmware_->SetMessageHandler([this](const ReceivedMessage& m) { return OnMessage(m); });
    // Without a board model or layout boardChannels_ stays 0, and SourceFor then picks signal_ for
    // every stream.
    if (BoardModel* board = chip.Find<BoardModel>(); board != nullptr && board->Layout()) {
        boardChannels_ = board->Layout()->decoders;
        for (unsigned ch = 0; ch < boardChannels_; ++ch) {
            channelSignals_[ch].Follow([board, ch] { return board->Signal(ch); });
        }
    }
}

const SignalSource& FirmwareStreams::SourceFor(const StreamRequest& request) const {
    // The chip's stream id: the channel, or 0xEE000000 with the channel in bits 16-18 (the create carries
    // those bits alone).
    const std::uint32_t channel = request.videoSource & 0x7;
    // With two board channels, source word 1 gives channelSignals_[1], while 2 is past the board
    // and gives signal_; so does a set bit 0 in the input flags. The stream keeps a reference to
    // the result, so the sources must outlive the streams, which their place ahead of streams_ in
    // the class ensures.
    return request.form == stream_wire::create::kFormEncoder && (request.inputFlags & 1) == 0 &&
                   channel < boardChannels_
               ? channelSignals_[channel]
               : signal_;
}

void FirmwareStreams::SetPregenerated(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    ChipLock::Scope scope(chip_->Lock());
    // A stream takes its own shared pointer when it is created, so a change here reaches later
    // creates and leaves running streams as they are.
    pregenerated_ = std::move(bytes);
}

void FirmwareStreams::RefuseNext(std::uint32_t kind, std::uint32_t count) {
    ChipLock::Scope scope(chip_->Lock());
    // Replaces what is left of an earlier request for this kind instead of adding to it; a count
    // of 0 cancels it.
    refusals_[kind] = count;
}

void FirmwareStreams::SetBadEventMode(std::vector<BadEvent> kinds) {
    ChipLock::Scope scope(chip_->Lock());
    badMode_ = std::move(kinds);
    badNext_ = 0;
}

void FirmwareStreams::SetFieldFlagEvery(std::uint32_t n) {
    ChipLock::Scope scope(chip_->Lock());
    fieldEvery_ = n;
}

FirmwareStreams::Entry* FirmwareStreams::ByFirmwareHandle(std::uint32_t handle) {
    for (Entry& e : streams_) {
        // Closed entries are passed over, so a message sent after the close finds no stream and is
        // refused.
        if (e.open && e.stream->FirmwareHandle() == handle) {
            return &e;
        }
    }
    return nullptr;
}

const FirmwareStreams::Entry* FirmwareStreams::ByHostHandle(std::uint32_t handle) const {
    // The latest stream of that handle: a host may reuse a handle after a close.
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
        if (it->stream->HostHandle() == handle) {
            return &*it;
        }
    }
    return nullptr;
}

void FirmwareStreams::Raise(std::uint32_t index, std::vector<std::uint32_t> payload) {
    firmware_->RaiseEvent(index, payload);
}

std::optional<std::uint32_t> FirmwareStreams::OnMessage(const ReceivedMessage& m) {
    // Scripted refusals come before any lookup or dispatch, so a refused message leaves the
    // streams untouched, even a close.
    if (auto it = refusals_.find(m.kind); it != refusals_.end() && it->second > 0) {
        --it->second;
        ++refused_;
        return sw::kResultRefused;
    }
    // A create is handled ahead of the lookup because it has no firmware handle yet.
    if (m.kind == sw::kMsgCreate) {
        const std::uint32_t result = OnCreate(m);
        refused_ += result != sw::kResultOk;
        return result;
    }
    Entry* e = ByFirmwareHandle(Word(m, 0));
    if (e == nullptr || (m.kind != sw::kMsgClose && m.payload.empty())) {
        ++refused_;
        return m.kind <= sw::kMsgOutputBuffer ? std::optional<std::uint32_t>(sw::kResultRefused)
                                              : std::nullopt;
    }
    FirmwareStream& s = *e->stream;
    switch (m.kind) {
        case sw::kMsgClose:
            e->open = false;
            return sw::kResultOk;
        case sw::kMsgUpdate:
            if (!s.Update(m.payload)) {
                ++refused_;
                return sw::kResultRefused;
            }
            return sw::kResultOk;
        case sw::kMsgInputBuffer: {
            const std::uint32_t code = Word(m, sw::input::kCode);
            const std::uint32_t bytes = Word(m, sw::input::kBytes);
            const bool eos = Word(m, sw::input::kEndOfStream) != 0;
            if (!s.Input(code, Word(m, sw::input::kBufferIndex), bytes, eos)) {
                ++refused_;
                return sw::kResultRefused;
            }
            // A message without bytes, such as a bare end of stream, holds no data to give back
            // and raises no input done event.
            if (bytes != 0) {
                // The data is out of the host's buffer: give it back once the message is answered.
                const std::uint32_t host = s.HostHandle();
                // The event carries the code with its low two bits cleared, so 6 would become 4.
                // Handle and code are copied into the callback, which then needs nothing from the
                // stream when it fires.
                const std::uint32_t kind = code & ~3u;
                chip_->ScheduleAfter(config_.inputLatency, [this, host, kind] {
                    ++inputEvents_;
                    Raise(sw::kEvtInputDone, {host, kind});
                });
            }
            ArmTick();
            return sw::kResultOk;
        }
        case sw::kMsgOutputBuffer:
            if (!s.OutputReturned(Word(m, sw::output::kCode), Word(m, sw::output::kBufferIndex))) {
                ++refused_;
                return sw::kResultRefused;
            }
            return sw::kResultOk;
        default:
            return std::nullopt;
    }
}

std::uint32_t FirmwareStreams::OnCreate(const ReceivedMessage& m) {
    std::string why;
    const std::optional<StreamRequest> request = StreamRequest::Parse(m.payload, &why);
    if (!request) {
        return sw::kResultRefused;
    }
    // The first handle is 0x46570001. A refused create uses up a number too, and the count wraps
    // within the low 16 bits without touching the top half.
    const std::uint32_t handle = kFirmwareHandleBase | (nextHandle_++ & 0xFFFF);
    try {
        // The constructor throws before anything is added to streams_, so a refused create leaves
        // no entry, and the host's handle word is not written.
        auto stream = std::make_unique<FirmwareStream>(handle, *request, SourceFor(*request),
                                                       chip_->SecondGeneration(), pregenerated_);
        streams_.push_back(Entry{std::move(stream), true});
    } catch (const MediaError&) {
        return sw::kResultRefused;
    }
    // The answer carries the firmware's own handle in the host's handle word.
    chip_->Memory().WriteWord(std::uint64_t{m.payloadAddress} + sw::create::kHandle, handle);
    ++created_;
    ArmTick();
    return sw::kResultOk;
}

void FirmwareStreams::ArmTick() {
    // At most one tick is pending however many creates and inputs ask for it; a second timer would
    // run the streams twice per period.
    if (ticking_) {
        return;
    }
    ticking_ = true;
    tickTimer_ = chip_->ScheduleAfter(config_.tick, [this] { OnTick(); });
}

void FirmwareStreams::OnTick() {
    // The timer has fired, so the flag must drop before ArmTick below, which would otherwise
    // return without scheduling.
    ticking_ = false;
    const base::Duration now = base::SystemClock().Now();
    bool any = false;
    for (Entry& e : streams_) {
        if (!e.open) {
            continue;
        }
        any = true;
        FirmwareStream& s = *e.stream;
        // The state before the tick is kept so that the abort is reported once, on the tick where
        // the stream fails, and not again on later ones.
        const bool wasFailed = s.Failed();
        const bool ok = s.Tick(now, [this, &s](std::uint32_t index, std::vector<std::uint32_t> payload) {
            ++outputEvents_;
            // The count includes the current event and runs across all streams: with fieldEvery_
            // at 3, events 3, 6 and 9 are marked. Bad events are not counted.
            if (fieldEvery_ != 0 && outputEvents_ % fieldEvery_ == 0) {
                payload[od::kResultFlags / 4] |= 0x20000;
            }
            Raise(index, std::move(payload));
            if (!badMode_.empty()) {
                RaiseBad(badMode_[badNext_++ % badMode_.size()], &s, s.HostHandle());
            }
        });
        if (!ok && !wasFailed) {
            Raise(sw::kEvtStreamStatus, {s.HostHandle(), sw::kStatusAborted});
        }
    }
    if (any) {
        ArmTick();
    }
}

// Builds an event that is plausible except for the one field `kind` spoils, so that the receiver's
// check of that field is what gets exercised. Input done is a different, two-word event and
// returns early.
void FirmwareStreams::RaiseBad(BadEvent kind, const FirmwareStream* stream, std::uint32_t hostHandle) {
    ++badSent_;
    if (kind == BadEvent::InputDoneWithNothingInFlight) {
        Raise(sw::kEvtInputDone, {hostHandle, sw::kInCodeVideo});
        return;
    }
    std::vector<std::uint32_t> p(od::kWords, 0);
    const StreamOutput* out = stream != nullptr ? stream->Output(0) : nullptr;
    // With no stream, or no output on channel 0, a stand-alone buffer set supplies the count and
    // size that the cases below go beyond.
    const BufferSetView set = out != nullptr ? out->Set() : BufferSetView{4, 0x10000, {}};
    p[od::kHandle / 4] = hostHandle;
    p[od::kCode / 4] = out != nullptr ? out->Code() : sw::kCodeVideo;
    p[od::kLength / 4] = 16;
    p[od::kUnitFlags / 4] = 1;
    p[od::kSecondLow / 4] = p[od::kSecondHigh / 4] = 0xFFFFFFFF;
    switch (kind) {
        case BadEvent::UnknownHandle:
            // Only the top half changes: 0x00010002 becomes 0x5A5B0002.
            p[od::kHandle / 4] = hostHandle ^ 0x5A5A0000;
            break;
        case BadEvent::BufferIndexBeyondCount:
            // Indexes start at 0, so a set of 4 buffers ends at 3 and the count itself is the
            // first bad index.
            p[od::kBufferIndex / 4] = set.count;
            break;
        case BadEvent::LengthBeyondBuffer:
            p[od::kLength / 4] = set.size + 1;
            break;
        case BadEvent::InputDoneWithNothingInFlight:
            break;
    }
    Raise(sw::kEvtOutputDone, std::move(p));
}

// A handle that matches no stream still produces an event, built from RaiseBad's default buffer
// set.
void FirmwareStreams::InjectBadEvent(BadEvent kind, std::uint32_t hostHandle) {
    ChipLock::Scope scope(chip_->Lock());
    const Entry* e = ByHostHandle(hostHandle);
    RaiseBad(kind, e != nullptr ? e->stream.get() : nullptr, hostHandle);
}

void FirmwareStreams::AbortStream(std::uint32_t hostHandle) {
    ChipLock::Scope scope(chip_->Lock());
    // Only the event is sent. The stream itself stays open and goes on ticking until the host
    // closes it.
    Raise(sw::kEvtStreamStatus, {hostHandle, sw::kStatusAborted});
}

void FirmwareStreams::EndOpenStreams() {
    ChipLock::Scope scope(chip_->Lock());
    for (Entry& e : streams_) {
        if (e.open) {
            // The entry stays open, so later ticks can still deliver the remaining data; the
            // host's close is what ends the ticking.
            e.stream->Stop();
        }
    }
}

std::size_t FirmwareStreams::OpenStreams() const {
    ChipLock::Scope scope(chip_->Lock());
    std::size_t n = 0;
    for (const Entry& e : streams_) {
        n += e.open;
    }
    return n;
}

bool FirmwareStreams::IsOpen(std::uint32_t hostHandle) const {
    ChipLock::Scope scope(chip_->Lock());
    // Only the latest stream of the handle counts: once that one is closed the answer is false,
    // whatever an earlier one's state.
    const Entry* e = ByHostHandle(hostHandle);
    return e != nullptr && e->open;
}

// The pointer stays valid after the lock is released, for as long as this object lives: entries
// are never removed, and growth of streams_ moves the owning pointers, not the streams.
const FirmwareStream* FirmwareStreams::Find(std::uint32_t hostHandle) const {
    ChipLock::Scope scope(chip_->Lock());
    const Entry* e = ByHostHandle(hostHandle);
    return e != nullptr ? e->stream.get() : nullptr;
}

std::vector<std::uint8_t> FirmwareStreams::Delivered(std::uint32_t hostHandle, std::uint32_t channel) const {
    ChipLock::Scope scope(chip_->Lock());
    const Entry* e = ByHostHandle(hostHandle);
    const StreamOutput* o = e != nullptr ? e->stream->Output(channel) : nullptr;
    // An unknown stream and a missing output both give an empty result, the same as an output with
    // nothing recorded.
    return o != nullptr ? o->Record() : std::vector<std::uint8_t>{};
}

std::uint64_t FirmwareStreams::RefusedMessages() const {
    ChipLock::Scope scope(chip_->Lock());
    return refused_;
}
std::uint64_t FirmwareStreams::BadEventsSent() const {
    ChipLock::Scope scope(chip_->Lock());
    return badSent_;
}
std::uint64_t FirmwareStreams::InputEvents() const {
    ChipLock::Scope scope(chip_->Lock());
    return inputEvents_;
}
std::uint64_t FirmwareStreams::OutputEvents() const {
    ChipLock::Scope scope(chip_->Lock());
    return outputEvents_;
}
std::uint64_t FirmwareStreams::StreamsCreated() const {
    ChipLock::Scope scope(chip_->Lock());
    return created_;
}

}  // namespace hardware
