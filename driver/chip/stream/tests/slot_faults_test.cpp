// What the firmware sends is checked before use; refused events change nothing and finish nothing twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "driver/chip/stream/slot_control.h"
#include "driver/chip/stream/slot_data_path.h"
#include "driver/chip/stream/tests/slot_stream_fixture.h"
#include "hardware/media/testing/ffmpeg_tools.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;
using hardware::BadEvent;

class SlotFaultTest : public SlotStreamFixture {
  protected:
    StreamSlot& SlotOf(StreamHandle h) { return ctx->slots.table[h & 0xF]; }
    ULONG RefusedAcks() const {
        const auto acks = sim->Firmware().EventAcks();
        return static_cast<ULONG>(std::count_if(acks.begin(), acks.end(),
                                                [](const hardware::EventAck& a) { return a.status == 2; }));
    }
    hardware::EventAck LastAck() const { return sim->Firmware().EventAcks().back(); }
};

// Bad events alongside every genuine output event: the stream read back is exactly what the firmware
// delivered, every read finishes once, and every bad event is refused.
TEST_F(SlotFaultTest, BadEventsAlongsideAStreamCorruptNothing) {
    streams->SetBadEventMode({BadEvent::UnknownHandle, BadEvent::BufferIndexBeyondCount,
                              BadEvent::LengthBeyondBuffer, BadEvent::InputDoneWithNothingInFlight});
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    const auto bytes = Collect(handle, 0x201, 1500ms, 10s);
    EXPECT_EQ(bytes, streams->Delivered(handle, 0));
    EXPECT_GT(streams->BadEventsSent(), 8u);
    k.RunFor(10ms);
    EXPECT_EQ(RefusedAcks(), streams->BadEventsSent());
    for (const auto& io : ios) {
        EXPECT_EQ(io->finishes, 1);
    }
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
    EXPECT_TRUE(hardware::testing::Probe(bytes).ok);
}

struct BadCase {
    const char* name;
    BadEvent kind;
};
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class SlotBadEvent : public SlotFaultTest, public ::testing::WithParamInterface<BadCase> {};

// One bad event, with buffers waiting on the ready list: refused, and the descriptors stay as they were.
TEST_P(SlotBadEvent, RefusedWithoutTouchingTheSlot) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    k.RunFor(300ms);  // the firmware fills buffers; nobody reads
    OutputChannel& ch = SlotOf(handle).outputChannels[kOutputVideo];
    const ULONG ready = ch.ready.Count();
    const ULONG free = ch.freeChain.Count();
    ASSERT_GT(ready, 0u);
    streams->InjectBadEvent(GetParam().kind, handle);
    k.RunFor(1ms);
    EXPECT_EQ(LastAck().status, 2u);
    EXPECT_EQ(ch.ready.Count(), ready);
    EXPECT_EQ(ch.freeChain.Count(), free);
    // The stream reads on as before.
    const auto bytes = Collect(handle, 0x201, 200ms, 5s);
    EXPECT_EQ(bytes, streams->Delivered(handle, 0));
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SlotBadEvent,
    ::testing::Values(BadCase{"UnknownHandle", BadEvent::UnknownHandle},
                      BadCase{"BufferIndexBeyondCount", BadEvent::BufferIndexBeyondCount},
                      BadCase{"LengthBeyondBuffer", BadEvent::LengthBeyondBuffer},
                      BadCase{"InputDoneWithNothingInFlight", BadEvent::InputDoneWithNothingInFlight}),
    [](const auto& row) { return std::string(row.param.name); });

// Events for a slot that was closed and freed carry a handle of its earlier life: refused.
TEST_F(SlotFaultTest, EventsOfAFreedSlotAreRefused) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle old = CreateEncoder(b);
    ASSERT_EQ(Close(old), HAL_STATUS_DONE);
    StreamCreateBlock again = EncoderBlock(kProgramStreamFlags);
    const StreamHandle current = CreateEncoder(again);
    ASSERT_EQ(current & 0xF, old & 0xF);  // the same slot, a new life
    ASSERT_NE(current, old);
    std::vector<std::uint32_t> payload(0xA8 / 4);
    payload[0] = old;
    payload[1] = 0x10;
    payload[0x1C / 4] = 16;
    sim->Firmware().RaiseEvent(12, payload);
    k.RunFor(1ms);
    EXPECT_EQ(LastAck().status, 2u);
    sim->Firmware().RaiseEvent(15, std::vector<std::uint32_t>{old, 4});
    k.RunFor(1ms);
    EXPECT_EQ(LastAck().status, 2u);
    EXPECT_EQ(Close(current), HAL_STATUS_DONE);
}

// An input-done with nothing in flight on a routed slot is ignored; writes still finish once each.
TEST_F(SlotFaultTest, InputDoneWithNothingInFlightIsIgnored) {
    StreamRoutedCreateBlock b = RoutedBlock(0x1 | 0x100 | 0xC0000000 | 0x200000);
    const StreamHandle handle = CreateRouted(b);
    ASSERT_NE(handle, kNoStreamHandle);
    const InputPort& port = SlotOf(handle).inputPorts[kInputVideo];
    const ULONG readIndex = port.readIndex;
    streams->InjectBadEvent(BadEvent::InputDoneWithNothingInFlight, handle);
    k.RunFor(1ms);
    EXPECT_EQ(LastAck().status, 2u);
    EXPECT_EQ(port.readIndex, readIndex);
    std::vector<std::uint8_t> data(50'000, 0x47);
    StreamIo& w = Write(handle, 0x1, data);
    k.RunFor(5ms);
    EXPECT_EQ(w.finishes, 1);
    EXPECT_EQ(w.Status(), HAL_STATUS_DONE);
    streams->InjectBadEvent(BadEvent::InputDoneWithNothingInFlight, handle);
    k.RunFor(1ms);
    EXPECT_EQ(LastAck().status, 2u);
    EXPECT_EQ(w.finishes, 1);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// The firmware reports a buffer used before it answers the message that brought it, and then reports it
// again: the second report is refused and the port's read position moves once.
TEST_F(SlotFaultTest, ASecondInputDoneForTheSameBufferIsRefused) {
    StreamRoutedCreateBlock b = RoutedBlock(0x1 | 0x100 | 0xC0000000 | 0x200000);
    const StreamHandle handle = CreateRouted(b);
    ASSERT_NE(handle, kNoStreamHandle);
    const InputPort& port = SlotOf(handle).inputPorts[kInputVideo];
    const ULONG readIndex = port.readIndex;
    std::vector<std::uint8_t> data(50'000, 0x47);
    StreamIo& w = Write(handle, 0x1, data);
    for (int step = 0; step < 1000 && !port.inFlight; ++step) {
        k.RunFor(1us);
    }
    ASSERT_NE(port.inFlight, nullptr);
    ASSERT_EQ(port.inFlight->spare & kNodeAnswered, 0u) << "the message is still unanswered";
    const auto acksBefore = sim->Firmware().EventAcks().size();
    for (int report = 0; report < 2; ++report) {
        streams->InjectBadEvent(BadEvent::InputDoneWithNothingInFlight, handle);
        k.RunFor(5us);
    }
    const auto acks = sim->Firmware().EventAcks();
    ASSERT_EQ(acks.size(), acksBefore + 2);
    EXPECT_EQ(acks[acksBefore].status, 1u);
    EXPECT_EQ(acks[acksBefore + 1].status, 2u);
    EXPECT_EQ(port.readIndex, (readIndex + 1) % port.buffers.count);
    k.RunFor(5ms);
    EXPECT_EQ(w.finishes, 1);
    EXPECT_EQ(w.Status(), HAL_STATUS_DONE);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// The field flag of a read is the firmware's bit 17, not a constant.
TEST_F(SlotFaultTest, FieldFlagFollowsTheFirmwareWord) {
    streams->SetFieldFlagEvery(2);
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    Collect(handle, 0x201, 1s, 5s, 3, 0x10000);
    int withFlag = 0;
    int withoutFlag = 0;
    for (const auto& io : ios) {
        if (io->Status() == HAL_STATUS_DONE && io->read.length > 0) {
            (io->read.resultFlags & 0x20000 ? withFlag : withoutFlag)++;
        }
    }
    EXPECT_GT(withFlag, 3);
    EXPECT_GT(withoutFlag, 3);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

struct AudioChange {
    const char* name;
    ULONG mask;
    ULONG value;
    ULONG changeBit;
    ULONG payloadOffset;
};
void PrintTo(const AudioChange& c, std::ostream* os) {
    *os << c.name << " (mask 0x" << std::hex << c.mask << ", value " << std::dec << c.value << ")";
}

class SlotAudioUpdate : public SlotFaultTest, public ::testing::WithParamInterface<AudioChange> {};

// An update of only the audio bit rate, sample rate or channel mode reaches the firmware.
TEST_P(SlotAudioUpdate, IsSentToTheFirmware) {
    const AudioChange& c = GetParam();
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    const auto before = sim->Firmware().MessagesReceived();
    StreamUpdateBlock u{};
    u.handle = handle;
    u.changeMask = c.mask;
    u.audioBitrate = u.audioSampleRate = u.audioChannels = c.value;
    EXPECT_EQ(Update(u), HAL_STATUS_DONE);
    EXPECT_EQ(sim->Firmware().MessagesReceived(), before + 1);
    const hardware::ReceivedMessage m = sim->Firmware().RecentMessages().back();
    EXPECT_EQ(m.kind, 10u);
    EXPECT_EQ(m.payload[0], SlotOf(handle).firmwareHandle);
    EXPECT_EQ(m.payload[1], c.changeBit);
    EXPECT_EQ(m.payload[c.payloadOffset / 4], c.value);
    EXPECT_EQ(SlotOf(handle).pendingUpdates, 0u);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

INSTANTIATE_TEST_SUITE_P(Changes, SlotAudioUpdate,
                         ::testing::Values(AudioChange{"Bitrate", 0x20, 128'000, 0x10, 0x018},
                                           AudioChange{"SampleRate", 0x40, 44'100, 0x20, 0x01C},
                                           AudioChange{"Channels", 0x80, 1, 0x40, 0x020}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SlotFaultTest, UpdatesThatChangeOnlyTheSlotSendNothing) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    const auto before = sim->Firmware().MessagesReceived();
    StreamUpdateBlock u{};
    u.handle = handle;
    u.changeMask = update_mask::kOutputBufferSize;
    u.outputBufferSize = 4100;
    EXPECT_EQ(Update(u), HAL_STATUS_DONE);
    EXPECT_EQ(SlotOf(handle).bufferSize, 4096u);
    u.outputBufferSize = 100;
    EXPECT_EQ(Update(u), HAL_STATUS_FAILED);  // 37 from the handler, reported as 2
    EXPECT_EQ(sim->Firmware().MessagesReceived(), before);
    // The slot is still usable.
    u.changeMask = update_mask::kVideoBitrate;
    u.videoBitrate = 3'000'000;
    EXPECT_EQ(Update(u), HAL_STATUS_DONE);
    EXPECT_EQ(streams->Find(handle)->Request().videoBitrate, 3'000'000u);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// A close the firmware refuses keeps the slot: it still serves reads, and a later close frees it.
TEST_F(SlotFaultTest, RefusedCloseKeepsTheSlot) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    StreamIo& queued = Read(handle, 0x201, 0x10000);
    streams->RefuseNext(9);
    EXPECT_EQ(Close(handle), HAL_STATUS_FAILED);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightSlots], 1);
    EXPECT_NE(SlotOf(handle).createMessage, nullptr);
    // The read queued before the refused close is served, and new ones are taken.
    k.RunFor(300ms);
    EXPECT_EQ(queued.finishes, 1);
    EXPECT_EQ(queued.Status(), HAL_STATUS_DONE);
    StreamIo& after = Read(handle, 0x201, 0x10000);
    k.RunFor(300ms);
    EXPECT_EQ(after.Status(), HAL_STATUS_DONE);
    StreamIo& flushed = Read(handle, 0x201, 0x10000);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightSlots], 0);
    k.RunFor(1ms);
    EXPECT_EQ(flushed.finishes, 1);
    EXPECT_TRUE(flushed.Status() == HAL_STATUS_DONE || flushed.Status() == HAL_STATUS_NO_HANDLE);
    EXPECT_EQ(Close(handle), HAL_STATUS_FAILED);  // gone now
}

}  // namespace
}  // namespace chip::testing

namespace chip::testing {
namespace {

class SlotFaultExtraTest : public SlotFaultTest {};

// A second announcement of a buffer that is still waiting to be read would hand its data out twice.
TEST_F(SlotFaultExtraTest, ABufferAnnouncedTwiceIsRefused) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    k.RunFor(300ms);
    OutputChannel& ch = SlotOf(handle).outputChannels[kOutputVideo];
    ASSERT_GT(ch.ready.Count(), 0u);
    const ULONG ready = ch.ready.Count();
    std::vector<std::uint32_t> again(ch.ready.Front()->payload.begin(), ch.ready.Front()->payload.end());
    again[0] = handle;
    sim->Firmware().RaiseEvent(12, again);
    k.RunFor(1ms);
    EXPECT_EQ(LastAck().status, 2u);
    EXPECT_EQ(ch.ready.Count(), ready);
    const auto bytes = Collect(handle, 0x201, 100ms, 5s);
    EXPECT_EQ(bytes, streams->Delivered(handle, 0));
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// The firmware refuses an input buffer: the write fails, the buffer is free again, and the next write works.
TEST_F(SlotFaultExtraTest, RefusedInputBufferFailsOnlyThatWrite) {
    StreamRoutedCreateBlock b = RoutedBlock(0x1 | 0x100 | 0xC0000000 | 0x200000);
    const StreamHandle handle = CreateRouted(b);
    ASSERT_NE(handle, kNoStreamHandle);
    const InputPort& port = SlotOf(handle).inputPorts[kInputVideo];
    std::vector<std::uint8_t> data(1000, 0x47);
    streams->RefuseNext(11);
    StreamIo& refused = Write(handle, 0x1, data);
    k.RunFor(5ms);
    EXPECT_EQ(refused.finishes, 1);
    EXPECT_EQ(refused.Status(), HAL_STATUS_FAILED);
    EXPECT_EQ(port.writeIndex, 0u);
    StreamIo& next = Write(handle, 0x1, data);
    k.RunFor(5ms);
    EXPECT_EQ(next.Status(), HAL_STATUS_DONE);
    EXPECT_EQ(port.writeIndex, 1u);
    EXPECT_EQ(port.readIndex, 1u);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// A write the firmware took but had not reported used when the stream closed ends with the close instead of
// holding it forever.
TEST_F(SlotFaultExtraTest, CloseEndsAWriteTheFirmwareNeverReports) {
    hardware::FirmwareStreamsConfig slow;
    slow.inputLatency = 10s;
    streams = &sim->Chip().Install<hardware::FirmwareStreams>(slow);
    StreamRoutedCreateBlock b = RoutedBlock(0x1 | 0x100 | 0xC0000000 | 0x200000);
    const StreamHandle handle = CreateRouted(b);
    ASSERT_NE(handle, kNoStreamHandle);
    std::vector<std::uint8_t> data(1000, 0x47);
    StreamIo& w = Write(handle, 0x1, data);
    StreamIo& waiting = Write(handle, 0x1, data);
    k.RunFor(5ms);
    EXPECT_EQ(w.finishes, 0);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
    EXPECT_EQ(w.finishes, 1);
    EXPECT_EQ(w.Status(), HAL_STATUS_FAILED);
    EXPECT_EQ(waiting.finishes, 1);
    EXPECT_EQ(waiting.Status(), HAL_STATUS_FAILED);
    // The late report names a slot that is gone: refused.
    k.RunFor(11s);
    EXPECT_EQ(LastAck().status, 2u);
    EXPECT_EQ(w.finishes, 1);
}

}  // namespace
}  // namespace chip::testing
