#pragma once
// The stream side of the simulated firmware: the firmware model hands it every stream message (create,
// update, close, input buffer, output buffer); it keeps the firmware's streams, runs them on the system clock
// and raises the stream events (output done 12, stream status 14, input done 15) through the firmware model.
// Install after the firmware model:
//   hardware::SimulatedCard sim(...);
//   auto& streams = sim.Chip().Install<hardware::FirmwareStreams>();
//
// What the model checks of what the driver sends: a create's buffer sets (at most 16 buffers) and stream
// form, that every later message names a stream it made, that an input names a buffer of its port's set and
// at most that buffer's size, and that a buffer given back was the host's. A message that fails is answered 2
// and counted; the stream is left as it was.
//
// Fault switches for the driver's checks: refusals of the next messages of a kind, and bad events (a handle
// no stream has, a buffer index beyond the set, a length beyond the buffer, input done with nothing in
// flight), sent once or alongside every genuine output event.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "hardware/board/signal_source.h"
#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"
#include "hardware/firmware/firmware_model.h"
#include "hardware/streams/firmware_stream.h"

namespace hardware {

enum class BadEvent : std::uint8_t {
    UnknownHandle,                 // output done for a handle no stream has
    BufferIndexBeyondCount,        // output done naming a buffer past the set
    LengthBeyondBuffer,            // output done longer than the set's buffers
    InputDoneWithNothingInFlight,  // input done when no input buffer is outstanding
};

struct FirmwareStreamsConfig {
    base::Duration tick = std::chrono::milliseconds(20);
    base::Duration inputLatency = std::chrono::microseconds(200);
};

class FirmwareStreams final : public ChipEngine {
  public:
    explicit FirmwareStreams(const FirmwareStreamsConfig& config = {}) : config_(config) {}
    ~FirmwareStreams() override;

    // Throws std::logic_error when the chip has no firmware model.
    void Attach(ChipModel& chip) override;

    // The signal source of encoder streams whose source names no capture channel of the board.
    SignalSource& Signal() { return signal_; }
    // Capture channel `channel`'s source: it follows what the board's decoder and tuner of that channel show.
    // An encoder stream takes the source of the channel its create names (the video source word).
    SignalSource& Signal(unsigned channel) { return channelSignals_.at(channel); }
    // Benchmarks: encoder streams hand out these bytes (cyclically, at their bit rate) instead of encoding.
    void SetPregenerated(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

    // The next `count` messages of `kind` are answered 2 without being acted on.
    void RefuseNext(std::uint32_t kind, std::uint32_t count = 1);
    void InjectBadEvent(BadEvent kind, std::uint32_t hostHandle);
    // With every genuine output event, one bad event of these kinds in turn (empty: off).
    void SetBadEventMode(std::vector<BadEvent> kinds);
    // Every n-th output event (0: none) marks its unit's first field in the result-flags word (bit 17).
    void SetFieldFlagEvery(std::uint32_t n);
    // Reports the stream aborted (event 14, word 0x04 = 6).
    void AbortStream(std::uint32_t hostHandle);
    // Every open stream ends as if its source ran out: it finishes its encoders and its outputs' last data
    // carries the end of the stream.
    void EndOpenStreams();

    // Observations, by the host's handle of the stream. Closed streams stay observable.
    std::size_t OpenStreams() const;
    bool IsOpen(std::uint32_t hostHandle) const;
    const FirmwareStream* Find(std::uint32_t hostHandle) const;
    std::vector<std::uint8_t> Delivered(std::uint32_t hostHandle, std::uint32_t channel) const;
    std::uint64_t RefusedMessages() const;  // answered 2: malformed, unknown stream, scripted
    std::uint64_t BadEventsSent() const;
    std::uint64_t InputEvents() const;
    std::uint64_t OutputEvents() const;
    std::uint64_t StreamsCreated() const;

  private:
    struct Entry {
        std::unique_ptr<FirmwareStream> stream;
        bool open = true;
    };
    std::optional<std::uint32_t> OnMessage(const ReceivedMessage& message);
    std::uint32_t OnCreate(const ReceivedMessage& message);
    Entry* ByFirmwareHandle(std::uint32_t handle);
    const Entry* ByHostHandle(std::uint32_t handle) const;
    void Raise(std::uint32_t index, std::vector<std::uint32_t> payload);
    void RaiseBad(BadEvent kind, const FirmwareStream* stream, std::uint32_t hostHandle);
    void ArmTick();
    void OnTick();

    FirmwareStreamsConfig config_;
    ChipModel* chip_ = nullptr;
    FirmwareModel* firmware_ = nullptr;
    const SignalSource& SourceFor(const StreamRequest& request) const;

    SignalSource signal_;
    std::array<SignalSource, 2> channelSignals_;
    unsigned boardChannels_ = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pregenerated_;
    std::vector<Entry> streams_;
    std::uint32_t nextHandle_ = 1;
    std::map<std::uint32_t, std::uint32_t> refusals_;
    std::vector<BadEvent> badMode_;
    std::size_t badNext_ = 0;
    std::uint32_t fieldEvery_ = 0;
    bool ticking_ = false;
    ChipModel::TimerToken tickTimer_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t badSent_ = 0;
    std::uint64_t inputEvents_ = 0;
    std::uint64_t outputEvents_ = 0;
    std::uint64_t created_ = 0;
};

}  // namespace hardware
