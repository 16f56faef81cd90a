// Creates, chaining, records, updates and closes of stream slots, and the data path's queues, on a booted
// simulated card.
#include <gtest/gtest.h>

#include <ostream>

#include "driver/chip/stream/raw_repack.h"
#include "driver/chip/stream/slot_control.h"
#include "driver/chip/stream/tests/slot_stream_fixture.h"
#include "hardware/board/test_picture.h"
#include "hardware/media/testing/ffmpeg_tools.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;
using channel_flags::Content;

// Adds a direct view of the driver's slot table and of the messages the simulated firmware
// received, so a test can compare what a caller sees with what the driver stored and sent.
class SlotControlTest : public SlotStreamFixture {
  protected:
    // The low four bits of a handle pick one of sixteen slots. The other bits are not checked, so
    // this also returns the entry of a closed or stale handle. The result refers to the live table
    // and changes with it.
    StreamSlot& SlotOf(StreamHandle h) { return ctx->slots.table[h & 0xF]; }
    // Searches from the newest message back and returns a copy of the first payload of that kind,
    // or an empty vector if there is none. Payloads are word arrays, so the tests index them with
    // byte offset / 4.
    std::vector<std::uint32_t> LastPayload(ULONG kind) {
        const auto messages = sim->Firmware().RecentMessages();
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->kind == kind) {
                return it->payload;
            }
        }
        return {};
    }
};

struct FlagsCase {
    const char* name;
    ULONG createFlags;
    ULONG outputFlags;  // word 0x008 of the create message
    ULONG stateBits;    // output channels in use
    ULONG content0;     // channel 0's content bits (0: none)
    ULONG content1;
};
// The stream is set back to decimal at the end, because std::hex would otherwise stay in force for
// whatever the test library prints next.
void PrintTo(const FlagsCase& c, std::ostream* os) {
    *os << c.name << " (create flags 0x" << std::hex << c.createFlags << ")" << std::dec;
}

class SlotCreateFlags : public SlotControlTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(SlotCreateFlags, ChannelsAndMessage) {
    const FlagsCase& c = GetParam();
    StreamCreateBlock b = EncoderBlock(c.createFlags);
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    // A reference into the slot table, read while the stream is open; the close at the end may
    // change it.
    const StreamSlot& slot = SlotOf(handle);
    // The state word also holds other bits, such as the one for how the slot was made, so the
    // output bits are masked out before the comparison.
    constexpr ULONG kOutputs =
        slot_state::kOutput0 | slot_state::kOutput1 | slot_state::kOutput2 | slot_state::kOutput3;
    EXPECT_EQ(slot.state & kOutputs, c.stateBits);
    EXPECT_TRUE(slot.state & slot_state::kMadeByCreate);
    // The content value sits in the low 16 bits of the channel flags; the bits above, such as the
    // valid-record mark, are left out.
    EXPECT_EQ(slot.outputChannels[0].flags & 0xFFFF, c.content0);
    EXPECT_EQ(slot.outputChannels[1].flags & 0xFFFF, c.content1);
    const auto p = LastPayload(8);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], kStreamFormEncoder);
    EXPECT_EQ(p[0x008 / 4], c.outputFlags);
    EXPECT_EQ(p[0x080 / 4], handle);
    EXPECT_EQ(p[0x2D8 / 4], slot.outputChannels[0].buffers.count);
    // The message must name the bus address of the very buffer that the slot holds, since this is
    // where the firmware is told to write.
    EXPECT_EQ(p[0x2E0 / 4], slot.outputChannels[0].buffers.bus[0]);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// The output word does not mirror the channels in use. AudioOnlyMultiplexed asks for audio alone
// yet occupies channels 0 and 1 with the same content, and SecondVideoBit occupies channel 0
// although its output word is zero.
INSTANTIATE_TEST_SUITE_P(
    Flags, SlotCreateFlags,
    ::testing::Values(FlagsCase{"ProgramStream", 0xC0000101, 0x200 | 0x400,
                                slot_state::kOutput0 | slot_state::kOutput1, Content(11), Content(11)},
                      FlagsCase{"Elementary", 0x1 | 0x10 | 0x100 | 0x1000, 0x800 | 0x1000,
                                slot_state::kOutput0 | slot_state::kOutput1, Content(0), Content(0)},
                      FlagsCase{"RawAndPcm", 0x1 | 0x80 | 0x100 | 0x8000, 0x80 | 0x100,
                                slot_state::kOutput0 | slot_state::kOutput1, Content(3), Content(3)},
                      FlagsCase{"Defaults", 0x1 | 0x100, 0x8000 | 0x10000,
                                slot_state::kOutput0 | slot_state::kOutput1, Content(1), Content(1)},
                      FlagsCase{"WithVbi", 0x1 | 0x4, 0x8000 | 0x20000,
                                slot_state::kOutput0 | slot_state::kOutput2, Content(1), 0},
                      FlagsCase{"AudioOnlyMultiplexed", 0x100 | 0x80000000, 0x400,
                                slot_state::kOutput0 | slot_state::kOutput1, Content(11), Content(11)},
                      FlagsCase{"SecondVideoBit", 0x2, 0, slot_state::kOutput0, Content(1), 0},
                      FlagsCase{"KindB", 0x1 | 0x40 | 0x100 | 0x4000, 0x20 | 0x40,
                                slot_state::kOutput0 | slot_state::kOutput1, Content(2), Content(2)}),
    [](const auto& row) { return std::string(row.param.name); });

struct RefusalCase {
    const char* name;
    // Plain function pointers are enough because the lambdas below capture nothing. Each one
    // alters a block that would otherwise be accepted, so the status belongs to the one rule it
    // breaks.
    void (*change)(StreamCreateBlock&);
    LONG status;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name << " (status " << c.status << ")";
}

class SlotCreateRefusal : public SlotControlTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refused creates leave nothing behind: the slot, its resources and its message unit are free again.
TEST_P(SlotCreateRefusal, StatusAndNothingLeft) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    GetParam().change(b);
    LONG status = 0;
    EXPECT_EQ(CreateEncoder(b, &status), kNoStreamHandle);
    EXPECT_EQ(status, GetParam().status);
    // Checks all the slots, since the refused create does not return a handle that would tell
    // which one it had used.
    for (const StreamSlot& s : ctx->slots.table) {
        EXPECT_EQ(s.signature, 0u);
        EXPECT_EQ(s.resources, 0u);
    }
    EXPECT_EQ(ctx->requests.inFlight[kInFlightSlots], 0);
    // Nothing was leaked: all sixteen slots can still be had.
    StreamCreateBlock ok = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(ok);
    ASSERT_NE(handle, kNoStreamHandle);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// Some rows sit right at a limit: 511 bytes is refused while another test creates a stream with
// 512. The expected status also tells which check refused: a chained create without kind B gives
// 4, one with kind B but no such stream gives 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotCreateRefusal,
    ::testing::Values(
        RefusalCase{"NoSide", [](StreamCreateBlock& b) { b.createFlags = 0x200000; }, 4},
        RefusalCase{"BufferTooSmall", [](StreamCreateBlock& b) { b.outputBufferSize = 511; }, 37},
        RefusalCase{"RecordIndex8", [](StreamCreateBlock& b) { b.videoParams[0] = 8; }, 4},
        RefusalCase{"RawTooNarrow",
                    [](StreamCreateBlock& b) {
                        b.createFlags |= 0x80;
                        b.width = 704;
                    },
                    4},
        RefusalCase{"UserDataTooLong", [](StreamCreateBlock& b) { b.userDataLength = 129; }, 4},
        RefusalCase{"ChainWithoutKindB",
                    [](StreamCreateBlock& b) { b.createFlags |= create_flags::kVideoOutputChained; }, 4},
        RefusalCase{"ChainToNothing",
                    [](StreamCreateBlock& b) {
                        b.createFlags |= create_flags::kVideoOutputChained | create_flags::kVideoKindB;
                        // The low four bits select slot 5, but no stream is open there, so the
                        // lookup of the handle has to fail.
                        b.chainedVideoHandle = 0x12345;
                    },
                    5}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SlotControlTest, FirmwareRefusalFreesTheSlot) {
    // The driver accepts this create and sends its message, kind 8; the refusal comes from the
    // simulated firmware. So the slot already holds its resources when the driver has to undo
    // them.
    streams->RefuseNext(8);
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    // Oversized dimensions are cut to 1920 by 1088 on the way to the firmware and are not a reason
    // to refuse. The refused message can still be read back, which is how the cut is checked.
    b.width = 4096;
    b.height = 2000;
    LONG status = 0;
    EXPECT_EQ(CreateEncoder(b, &status), kNoStreamHandle);
    EXPECT_EQ(status, HAL_STATUS_FAILED);
    const auto p = LastPayload(8);
    EXPECT_EQ(p[0x044 / 4], 1920u);
    EXPECT_EQ(p[0x048 / 4], 1088u);
    for (const StreamSlot& s : ctx->slots.table) {
        EXPECT_EQ(s.signature, 0u);
    }
}

TEST_F(SlotControlTest, RecordsAndRawGeometry) {
    StreamCreateBlock b = EncoderBlock(0x1 | 0x80 | 0x4 | 0x200000);
    // A raw width of 1440 serves as the spacing of the lines, at two bytes a pixel: the channel's
    // pitch becomes 2880. The picture itself stays 720 wide, and that value is written back into
    // the caller's block and sent to the firmware.
    b.width = 1440;
    b.videoParams[0] = 3;
    b.videoParams[1] = 0xABCD;
    // The smallest buffer size that gets through; one byte less is refused with status 37.
    b.outputBufferSize = 512;
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    const StreamSlot& slot = SlotOf(handle);
    EXPECT_EQ(slot.bufferSize, 512u);
    EXPECT_EQ(b.width, 720u);
    EXPECT_EQ(slot.outputChannels[0].rawPitch, 2880u);
    EXPECT_EQ(slot.outputChannels[0].rawLines, 480u);
    // Record index 3 was given for the video, so the channel's record counts as valid. Further
    // down, the block that leaves the index at its default does not get this mark on channel 0.
    EXPECT_TRUE(slot.outputChannels[0].flags & channel_flags::kRecordValid);
    EXPECT_TRUE(slot.outputChannels[2].flags & channel_flags::kRecordValid);
    const auto p = LastPayload(8);
    EXPECT_EQ(p[0x044 / 4], 720u);
    EXPECT_EQ(p[0x0A0 / 4], 3u);
    EXPECT_EQ(p[0x0A4 / 4], 0xABCDu);
    EXPECT_EQ(p[0x008 / 4] & 0x08, 0x08u);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
    // -1: copied, not valid; the VBI channel is marked valid anyway.
    StreamCreateBlock none = EncoderBlock(0x1 | 0x4);
    const StreamHandle h2 = CreateEncoder(none);
    ASSERT_NE(h2, kNoStreamHandle);
    EXPECT_FALSE(SlotOf(h2).outputChannels[0].flags & channel_flags::kRecordValid);
    EXPECT_TRUE(SlotOf(h2).outputChannels[2].flags & channel_flags::kRecordValid);
    EXPECT_EQ(Close(h2), HAL_STATUS_DONE);
}

// A slot another slot's output is chained to cannot close until that one has; the links are counted.
// Code 15: outputs reported through index rings. Without create flags 0 and 8 nothing of it runs in the
// firmware after the create, so its close releases it at once.
TEST_F(SlotControlTest, IndexRingSlot) {
    StreamCreateBlockA b{};
    // These two flags ask for video and audio output without setting create flags 0 and 8.
    b.createFlags = create_flags::kVideoAlt | create_flags::kAudioAlt;
    b.outputBufferSize = 0x10000;
    b.frameRate = 30;
    b.width = 720;
    b.height = 480;
    b.videoInputRecord[0] = b.audioInputRecord[0] = 0xFFFFFFFF;
    b.videoOutputRecord[0] = 0xFFFFFFFF;
    // Audio names a real record while the other three carry the all-ones value for none, which is
    // why channel 1's record is expected to be valid.
    b.audioOutputRecord[0] = 2;
    const LONG status = Send(b.header, HAL_CMD_STREAM_CREATE_A, sizeof b);
    ASSERT_EQ(status, HAL_STATUS_DONE);
    const StreamHandle handle = b.handle;
    const StreamSlot& slot = SlotOf(handle);
    EXPECT_TRUE(slot.state & slot_state::kMadeByCreateA);
    // The ring numbers are copied out because the slot is a reference into the table, and they are
    // still needed after the slot is closed and used again.
    const LONG ring0 = slot.outputChannels[0].indexRing;
    const LONG ring1 = slot.outputChannels[1].indexRing;
    EXPECT_GE(ring0, 0);
    EXPECT_GE(ring1, 0);
    // Bits 0 and 1 of the resource word record that the slot holds the rings of channels 0 and 1,
    // so that the close can return them.
    EXPECT_EQ(slot.resources & 0x3, 0x3u);
    EXPECT_TRUE(slot.outputChannels[1].flags & channel_flags::kRecordValid);
    const auto p = LastPayload(8);
    EXPECT_EQ(p[0], kStreamFormIndexRing);
    EXPECT_EQ(p[0x078 / 4], static_cast<ULONG>(ring0));
    EXPECT_EQ(p[0x07C / 4], static_cast<ULONG>(ring1));
    EXPECT_EQ(p[0x2DC / 4], 0x10000u);  // the block's buffer size, not a set's
    // An unchanged message count across the close shows that the driver did not talk to the
    // firmware at all.
    const auto before = sim->Firmware().MessagesReceived();
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
    EXPECT_EQ(sim->Firmware().MessagesReceived(), before);
    // The rings are free again.
    StreamCreateBlockA again = b;
    ASSERT_EQ(Send(again.header, HAL_CMD_STREAM_CREATE_A, sizeof again), HAL_STATUS_DONE);
    // Getting the same ring number again shows that the close returned it; a leaked ring would
    // make the second create take another.
    EXPECT_EQ(SlotOf(again.handle).outputChannels[0].indexRing, ring0);
    EXPECT_EQ(Close(again.handle), HAL_STATUS_DONE);
}

TEST_F(SlotControlTest, ChainingHoldsTheTargetOpen) {
    StreamCreateBlock target = EncoderBlock(0x1 | create_flags::kVideoKindB);
    const StreamHandle t = CreateEncoder(target);
    ASSERT_NE(t, kNoStreamHandle);
    // This stream is valid but lacks kind B, so it can be looked up by its handle and still has to
    // be refused as a chaining target.
    StreamCreateBlock plain = EncoderBlock(kProgramStreamFlags);
    const StreamHandle other = CreateEncoder(plain);
    // Chaining needs the target's kind-B flag.
    StreamCreateBlock bad = EncoderBlock(0x1 | create_flags::kVideoKindB | create_flags::kVideoOutputChained);
    bad.chainedVideoHandle = other;
    LONG status = 0;
    EXPECT_EQ(CreateEncoder(bad, &status), kNoStreamHandle);
    EXPECT_EQ(status, HAL_STATUS_BAD_STREAM);
    // The refused create must not leave a reference behind, or this stream could not be closed
    // later.
    EXPECT_EQ(SlotOf(other).refCount, 0u);

    StreamCreateBlock chained =
        EncoderBlock(0x1 | create_flags::kVideoKindB | create_flags::kVideoOutputChained);
    chained.chainedVideoHandle = t;
    const StreamHandle c = CreateEncoder(chained);
    ASSERT_NE(c, kNoStreamHandle);
    // Two counts rise together: one on the target slot as a whole, one on the input port that the
    // output feeds. The slot's count is the one seen to fall back to zero after the chained stream
    // closes.
    EXPECT_EQ(SlotOf(t).refCount, 1u);
    EXPECT_EQ(SlotOf(t).inputPorts[0].linkCount, 1u);
    const auto p = LastPayload(8);
    // 0x20 is the kind-B video output bit that also appears in the KindB row of the flags table;
    // 0x02 comes with the chaining.
    EXPECT_EQ(p[0x008 / 4] & 0x22, 0x22u);
    // The firmware knows the target by its own handle, so the message must carry that one and not
    // the handle the caller passed in.
    EXPECT_EQ(p[0x094 / 4], SlotOf(t).firmwareHandle);
    // The output goes to the other stream, so no output channel is in use for a reader here.
    EXPECT_FALSE(SlotOf(c).state & slot_state::kOutput0);

    // The order of the closes matters: the target is refused while the link exists, and the same
    // call succeeds once the chained stream has gone. The refused close leaves the target open and
    // usable.
    EXPECT_EQ(Close(t), HAL_STATUS_FAILED);  // 28, reported as 2
    EXPECT_EQ(Close(c), HAL_STATUS_DONE);
    EXPECT_EQ(SlotOf(t).refCount, 0u);
    EXPECT_EQ(Close(t), HAL_STATUS_DONE);
    EXPECT_EQ(Close(other), HAL_STATUS_DONE);
}

TEST_F(SlotControlTest, ReadsAreServedOneAtATimeInArrivalOrder) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    std::vector<StreamIo*> reads;
    // All eight reads are handed in before time is run on, so they can queue up and the order in
    // which they end means something.
    for (int i = 0; i < 8; ++i) {
        reads.push_back(&Read(handle, 0x201, 0x10000));
    }
    k.RunFor(2s);
    int last = -1;
    for (StreamIo* r : reads) {
        // A request must end exactly once; a second completion would touch a block that the caller
        // may already have reused.
        ASSERT_EQ(r->finishes, 1);
        EXPECT_EQ(r->Status(), HAL_STATUS_DONE);
        // The completion numbers must strictly rise along the order of arrival. Starting from -1
        // lets the first read have number 0.
        EXPECT_GT(r->order, last);
        last = r->order;
        EXPECT_TRUE(r->read.infoFlags & 0x200);  // served from the multiplexed channel
    }
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// Reads smaller than the firmware's buffers take it in parts; the part that uses a buffer up carries the
// channel's byte balance.
TEST_F(SlotControlTest, SmallReadsContinueWhereTheLastStopped) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    const auto bytes = Collect(handle, 0x201, 500ms, 5s, 4, 4000);
    // The pieces, joined in order, must equal what the firmware delivered on channel 0, so no byte
    // is lost or repeated where one read stops inside a buffer and the next goes on.
    EXPECT_EQ(bytes, streams->Delivered(handle, 0));
    int partial = 0;
    for (const auto& io : ios) {
        if (io->Status() == HAL_STATUS_DONE && io->read.length == 4000) {
            ++partial;
        }
    }
    // Makes sure that many reads really were filled to their 4000 bytes; with few of them the
    // comparison above would say little about reads that split a buffer.
    EXPECT_GT(partial, 10);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

TEST_F(SlotControlTest, ReadAndWriteRefusals) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    // No kind bit.
    EXPECT_EQ(Read(handle, 0x400, 64).Status(), HAL_STATUS_BAD_PARAM);
    // A buffer at an address ending in 8.
    {
        // The request is put together by hand because it needs a bus address 8 bytes into its
        // storage. The 128 bytes leave room for that offset plus the 64 bytes of the read.
        auto io = std::make_unique<StreamIo>();
        io->data.resize(128);
        const ULONG misaligned = DmaHostBufferAttach(ctx, io->data.data() + 8, 64);
        StreamReadBlock& r = io->read;
        r.header.command = HAL_CMD_STREAM_READ;
        r.header.size = sizeof r;
        r.header.timeoutMs = 5000;
        r.handle = handle;
        r.bufferFlags = 0x201;
        r.bufferAddress = misaligned;
        r.length = 64;
        HalDispatchCommand(ctx, 0, nullptr, &r.header);
        // The status is read straight after the dispatch, without running time on: the address is
        // checked before anything is queued.
        EXPECT_EQ(r.header.status, HAL_STATUS_BAD_BUFFER);
        // The mapping must be released before the request goes out of scope, since it points into
        // that request's storage.
        DmaHostBufferRelease(ctx, misaligned);
    }
    // A stale handle, and a channel the stream does not have.
    EXPECT_EQ(Read(handle ^ 0x100, 0x201, 64).Status(), HAL_STATUS_BAD_STREAM);
    EXPECT_EQ(Read(handle, 0x10000, 64).Status(), HAL_STATUS_PORT_DISABLED);
    // Writes to an encoder: no input port; an empty write without the end mark.
    std::vector<std::uint8_t> data(100);
    EXPECT_EQ(Write(handle, 0x1, data).Status(), HAL_STATUS_FAILED);
    EXPECT_EQ(Write(handle, 0x1, {}).Status(), HAL_STATUS_FAILED);
    // A read that would have to wait, sent as one that does not.
    StreamIo& now = Read(handle, 0x201, 0x10000, 1);
    // The request has to end inside the call itself. With no data to give, it reports a timeout
    // and a length of zero and does not stay in the queue.
    EXPECT_TRUE(now.synchronous);
    EXPECT_EQ(now.Status(), HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(now.read.length, 0u);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

// 32 descriptors per channel: an output event beyond them is refused. The end of the stream reaches the
// reader once; later reads end with status 36.
TEST_F(SlotControlTest, DescriptorChainAndEndOfStream) {
    // Audio carried in the multiplex without video: the firmware gets no buffers and sends nothing itself.
    StreamCreateBlock b = EncoderBlock(0x100 | 0x80000000);
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    // The events are built by hand as 42 words. They carry the stream's handle and a channel mask,
    // so the number of descriptors on channel 1 depends on this test alone.
    std::vector<std::uint32_t> payload(0xA8 / 4);
    payload[0] = handle;
    payload[1] = 0x8;                // channel 1
    payload[0x44 / 4] = 1;           // end of stream, no data
    payload[0x30 / 4] = 0xFFFFFFFF;  // no time stamp
    payload[0x34 / 4] = 0xFFFFFFFF;
    // One more event than the channel has descriptors for.
    for (int i = 0; i < 33; ++i) {
        sim->Firmware().RaiseEvent(12, payload);
    }
    k.RunFor(20ms);
    const auto acks = sim->Firmware().EventAcks();
    ASSERT_GE(acks.size(), 33u);
    // Looks at the last 33 answers, since earlier events may have been acknowledged before them.
    // The first 32 must be accepted with 1 and the last refused with 2.
    for (std::size_t i = acks.size() - 33; i < acks.size() - 1; ++i) {
        EXPECT_EQ(acks[i].status, 1u);
    }
    EXPECT_EQ(acks.back().status, 2u);
    EXPECT_EQ(SlotOf(handle).outputChannels[1].ready.Count(), 32u);
    // Stays at 1 although 32 accepted events carried the mark: it notes that the end was seen and
    // does not count how often.
    EXPECT_EQ(SlotOf(handle).endOfStreamSeen, 1u);

    // Audio reads of the audio elementary kind are served by channel 1.
    StreamIo& first = Read(handle, 0x2, 0x1000);
    StreamIo& second = Read(handle, 0x2, 0x1000);
    k.RunFor(1ms);
    EXPECT_EQ(first.Status(), HAL_STATUS_DONE);
    // The mark arrives as a successful read without data, so a reader has to look at the flags and
    // not take a zero length for a failure.
    EXPECT_EQ(first.read.length, 0u);
    EXPECT_TRUE(first.read.infoFlags & read_flags::kEndOfStream);
    EXPECT_TRUE(first.read.infoFlags & 0x2);
    // 31 more end marks are still queued, but they are not handed out one by one; the stream
    // counts as ended after the first.
    EXPECT_EQ(second.Status(), HAL_STATUS_END_OF_STREAM);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
}

TEST_F(SlotControlTest, CloseFlushesQueuedReads) {
    // The same flags as in the descriptor test. The firmware sends nothing for such a stream, so
    // the reads below stay queued until the close.
    StreamCreateBlock b = EncoderBlock(0x100 | 0x80000000);
    const StreamHandle handle = CreateEncoder(b);
    std::vector<StreamIo*> reads;
    for (int i = 0; i < 3; ++i) {
        reads.push_back(&Read(handle, 0x202, 0x1000));
    }
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
    for (StreamIo* r : reads) {
        EXPECT_EQ(r->finishes, 1);
        // The reads must have ended by the time the close returns, with a status that tells the
        // reader its stream is gone and not that data failed.
        EXPECT_EQ(r->Status(), HAL_STATUS_NO_HANDLE);
    }
}

// Raw 4:2:2 frames written to a routed stream reach the firmware in the chip's plane layout: it encodes
// them back into pictures. Each write reports the bytes its port buffer could take.
TEST_F(SlotControlTest, RawInputIsRepackedAndCapped) {
    StreamRoutedCreateBlock narrow = RoutedBlock(0x1 | route_flags::kRawVideoInput | 0x40000000 | 0x200000);
    narrow.videoInFormat = 6;
    narrow.inWidth = 704;
    narrow.inHeight = 480;
    LONG status = 0;
    EXPECT_EQ(CreateRouted(narrow, &status), kNoStreamHandle);
    EXPECT_EQ(status, HAL_STATUS_FAILED);

    StreamRoutedCreateBlock b = narrow;
    // Starts from the refused block and changes its width to 720 and its pixel order, so the same
    // request now passes. The earlier refusal reports the general failure status, not the
    // parameter status that the encoder create gives for a narrow raw picture.
    b.inWidth = 720;
    b.videoInVariant = 1;  // UYVY
    const StreamHandle handle = CreateRouted(b, &status);
    ASSERT_NE(handle, kNoStreamHandle)
        << status << " refused by the firmware: " << streams->RefusedMessages();
    // 65536 / 720 gives 91 lines, cut to 88, at a stride of 1024: 90,112 bytes.
    const ULONG capacity = SlotOf(handle).inputPorts[0].buffers.size;
    EXPECT_EQ(capacity, 88u * 1024);

    // One byte less than 32 lines of 720 bytes, the least that a raw write must bring.
    std::vector<std::uint8_t> tooShort(32 * 720 - 1);
    EXPECT_EQ(Write(handle, buffer_flags::kRawVideo, tooShort).Status(), HAL_STATUS_SHORT_DATA);

    const hardware::TestPicture picture(hardware::VideoStandard::Ntsc, 2);
    std::vector<std::uint8_t> frames;
    // One 720 by 480 picture at two bytes a pixel.
    std::vector<std::uint8_t> frame(691'200);
    for (int f = 0; f < 4; ++f) {
        picture.Render(f, hardware::PixelLayout::Uyvy, frame);
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    // The loop moves on by what the write reports, not by what it offered. The frames are joined
    // in one run, so a write can finish one picture and begin the next.
    for (std::size_t at = 0; at < frames.size();) {
        StreamIo& w = Write(handle, buffer_flags::kRawVideo, std::span(frames).subspan(at));
        k.RunFor(2ms);
        // The port buffer of 90,112 bytes holds exactly 22 converted pairs of 4096 bytes, which is
        // where the limit on the source bytes comes from.
        ASSERT_EQ(w.Status(), HAL_STATUS_DONE);
        // At most 22 line pairs fit a buffer (63,360 bytes); the rest is offered again.
        EXPECT_LE(w.write.length, 22u * 2880);
        // Whole line pairs are taken, so the next write starts on a pair boundary and the fields
        // do not change places.
        EXPECT_EQ(w.write.length % 2880, 0u);
        // A write that took nothing would leave the offset unchanged, and the loop would not end.
        EXPECT_GT(w.write.length, 0u);
        at += w.write.length;
        if (at == frames.size()) {
            break;
        }
    }
    // The firmware received whole 4096-byte chunks, so no pair was handed over in part.
    EXPECT_EQ(streams->Find(handle)->InputBytes() % 4096, 0u);
    // An empty write is accepted here because it carries the end mark; the encoder test shows one
    // without the mark being refused. It must come before the collecting, so that the firmware can
    // finish the last picture.
    Write(handle, buffer_flags::kRawVideo | buffer_flags::kEndOfStream, {});
    const auto bytes = Collect(handle, 0x201, 1h, 10s);
    EXPECT_EQ(streams->Find(handle)->Pictures(), 4u);
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
    // The simulated firmware's own picture count is checked first. Probing the collected bytes
    // then shows from the outside that they form a readable video stream with the same four
    // frames.
    const auto probe = hardware::testing::Probe(bytes, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->frames, 4);
}

}  // namespace
}  // namespace chip::testing
