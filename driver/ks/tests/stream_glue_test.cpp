// The stream start and stop glue on a started card: preview sizing, the transcoder routing record, the
// routing sent again after a power change and the retried close.

#include <memory>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/stream/stream_object.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/stream_glue.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/streams/firmware_streams.h"

namespace zq2avs {
namespace {

// Calls the start and stop glue and the routing builder directly on hand-made filter and pin
// objects, with no framework opening or connecting them. A test plants its inputs in the shared
// device `state`, such as the video standard, power flags or claimed pin kinds, and then makes the
// call. It judges the result by the returned status, by what was left in `state` and by the stream
// object looked up by key. `state` lasts for the whole test, so a looped case sets up again what
// it reads back.
class StreamGlueTest : public testing::CardTest {
  protected:
    void SetUp() override {
        StartCard();
        Sim().Chip().Install<hardware::FirmwareStreams>();
    }

    // A capture filter of channel `index` as the framework hands it to the pins.
    KSFILTER CaptureFilter(ULONG index) {
        KSFILTER f{};
        f.Descriptor = index == 0 ? &CaptureFilter1 : &CaptureFilter2;
        f.Context = &state->filterSlots[index];
        state->filterSlots[index].streamKey = index;
        return f;
    }
    KSFILTER Transcoder() {
        KSFILTER f{};
        f.Descriptor = &TranscoderFilter;
        f.Context = state->pidTables;
        state->pidTables->channelIndex = kTranscoderIndex;
        return f;
    }
    // The pin borrows `state` and is not tied to a filter. That is why the filter is passed
    // separately to the ForFilter calls, and why plain StreamStart refuses such a pin.
    std::unique_ptr<PinContext> Pin(ULONG key, ULONG kind) {
        auto p = std::make_unique<PinContext>();
        p->device = state;
        p->streamKey = key;
        p->streamKind = kind;
        return p;
    }
};

// Sizing is judged by its side effects more than by the start's status: the picture size and rate
// land in encoderParams, the queue size in the stream object. Standard 0x1 with kind 0x06 gives
// 720x480, rate code 4 and a queue of 0x120000 bytes.
TEST_F(StreamGlueTest, APreviewIsSizedByItsChannelsStandard) {
    struct Case {
        ULONG standard;
        ULONG kind;
        ULONG height;
        ULONG frameRateCode;
        ULONG queueBytes;
        bool starts;
    };
    const Case cases[] = {
        {0x1, 0x06, 480, 4, 0x120000, true},     // NTSC-M: code 3
        {0x2, 0x02, 480, 4, 0x120000, true},     // NTSC-M-J: code 2
        {0x200, 0x14, 480, 4, 0x120000, true},   // PAL-M: code 8
        {0x10, 0x06, 576, 3, 0x120000, true},    // PAL-B: code 5
        {0x10, 0x04, 0, 0, 0x10000, true},       // not a picture stream: left alone
        {0x800, 0x02, 576, 3, 0x120000, false},  // PAL-60: the chip has no code for it
    };
    KSFILTER filter = CaptureFilter(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "standard " << c.standard << " kind " << c.kind);
        state->videoStandard[0] = c.standard;
        // Zeroed for each case: kind 0x04 expects untouched parameters and would otherwise read
        // the 576 lines of the case before it.
        state->encoderParams[0] = EncoderParams{};
        auto pin = Pin(0x100, c.kind);
        // The chip takes the stream only once its parameters are staged; the sizing comes before.
        const NTSTATUS started = StreamStartForFilter(pin.get(), &filter);
        if (!c.starts) {
            EXPECT_EQ(started, STATUS_UNSUCCESSFUL);
        }
        EXPECT_EQ(pin->streamHandle, ChipStreamId(state, 0));
        EXPECT_EQ(state->encoderParams[0].height, c.height);
        EXPECT_EQ(state->encoderParams[0].frameRateCode, c.frameRateCode);
        EXPECT_EQ(state->encoderParams[0].width, c.height ? 720u : 0u);
        // The object must be found even after the PAL-60 start has failed. The case before it left
        // a queue of 0x10000, so reading 0x120000 shows that sizing ran before the refusal.
        chip::StreamObjectRef object = chip::StreamLookup(Chip(), 0x100);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->create.outputBufferSize, c.queueBytes);
        EXPECT_EQ(state->filterSlots[0].streamKey, 0u);
        object.Reset();
        if (NT_SUCCESS(started)) {
            EXPECT_EQ(StreamStopForFilter(pin.get(), &filter), STATUS_SUCCESS);
        }
    }
}

// The status tells the refusals apart: powerDown answers STATUS_DEVICE_NOT_READY, a pin without
// its filter or a set Power_Mode answers STATUS_UNSUCCESSFUL. Each power flag is cleared before
// the next step, so one cause is tested at a time.
TEST_F(StreamGlueTest, AStartRefusesWithoutPinOrPower) {
    KSFILTER filter = CaptureFilter(0);
    auto pin = Pin(0x100, 0x06);
    EXPECT_EQ(StreamStart(pin.get()), STATUS_UNSUCCESSFUL);  // no pin
    EXPECT_EQ(StreamStop(pin.get()), STATUS_UNSUCCESSFUL);
    state->powerDown = 1;
    EXPECT_EQ(StreamStartForFilter(pin.get(), &filter), STATUS_DEVICE_NOT_READY);
    state->powerDown = 0;
    Chip()->settings.Power_Mode = 1;
    EXPECT_EQ(StreamStartForFilter(pin.get(), &filter), STATUS_UNSUCCESSFUL);
    Chip()->settings.Power_Mode = 0;
    EXPECT_FALSE(chip::StreamLookup(Chip(), 0x100));  // nothing reached the chip
}

TEST_F(StreamGlueTest, TheFirstStartAfterAPowerChangeSendsTheRoutingAgain) {
    KSFILTER filter = CaptureFilter(0);
    state->reapplyRouting[0] = 1;
    state->reapplyRouting[1] = 1;
    auto pin = Pin(0x100, 0x06);
    const NTSTATUS started = StreamStartForFilter(pin.get(), &filter);
    // The flag must be clear whether or not the start succeeded; the start's status is not a
    // condition here.
    EXPECT_EQ(state->reapplyRouting[0], 0u);
    EXPECT_EQ(state->reapplyRouting[1], 1u);  // the other channel's stays for its own start
    if (NT_SUCCESS(started)) {
        EXPECT_EQ(StreamStopForFilter(pin.get(), &filter), STATUS_SUCCESS);
    }
}

// The first slot on either side shapes the record: in1 = 2 with out1 = 7 gives state 3 and mode 2.
// It is also the one case here that sets psFormatOverride to 1 and does not keep the staged value.
TEST_F(StreamGlueTest, TheTranscoderRoutingFollowsTheClaimedPins) {
    struct Case {
        const char* name;
        ULONG in1, in2, out1, out2, rawFormat;
        NTSTATUS status;
        ULONG state, mode, psFormatOverride;
        ULONG videoIn, audioIn;    // inFormat of the entries
        ULONG videoOut, audioOut;  // outMedia of the entries
        bool timestamps;
    };
    constexpr ULONG kStaged = chip::kRoutingKeepStaged;
    const Case cases[] = {
        // Refusals first: nothing of the stream exists before them.
        {"no input", 0, 0, 7, 0, 0, STATUS_UNSUCCESSFUL, 0, 0, 0, 0, 0, 0, 0, false},
        {"no such kind", 11, 0, 7, 0, 0, STATUS_UNSUCCESSFUL, 0, 0, 0, 0, 0, 0, 0, false},
        {"program stream in and out", 1, 0, 7, 0, 0, STATUS_SUCCESS, 2, 2, kStaged, 2, 2, 1, 2, false},
        {"transport stream in and out", 2, 0, 8, 0, 0, STATUS_SUCCESS, 3, 3, kStaged, 2, 2, 1, 2, false},
        {"transport in, program out", 2, 0, 7, 0, 0, STATUS_SUCCESS, 3, 2, 1, 2, 2, 1, 2, false},
        {"program in, transport out", 1, 0, 8, 0, 0, STATUS_SUCCESS, 2, 3, kStaged, 2, 2, 1, 2, true},
        {"raw YUY2 and PCM in", 3, 4, 7, 0, 2, STATUS_SUCCESS, 4, 2, kStaged, 6, 5, 1, 2, false},
        {"raw UYVY in, video out", 3, 0, 9, 0, 1, STATUS_SUCCESS, 4, 1, kStaged, 7, 0, 1, 0, false},
        {"elementary in and out", 5, 6, 9, 10, 0, STATUS_SUCCESS, 1, 1, kStaged, 2, 2, 1, 2, false},
    };
    PidTables& p = *state->pidTables;
    const ULONG i = kTranscoderIndex;
    // These values differ from the defaults, so the checks can tell where they are used. The
    // timestamp pair must appear just for program in and transport out, and 0x900 just for a
    // transport output. The audio PID stays unset and must come out as its default.
    p.timestampMode[i] = 2;
    p.initialTimestamp[i] = 0x123456789ull;
    p.videoPidOut[i][0] = 0x900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.inputSlot1[i] = c.in1;
        p.inputSlot2[i] = c.in2;
        p.outputSlot1[i] = c.out1;
        p.outputSlot2[i] = c.out2;
        p.rawVideoFormat[i] = c.rawFormat;
        chip::StreamRouting r{};
        r.entries[1].sourceRef = 0xDEAD;  // nothing of an earlier record survives
        EXPECT_EQ(BuildRoutingRecord(state, &r, i), c.status);
        if (c.status != STATUS_SUCCESS) {
            EXPECT_FALSE(chip::StreamLookup(Chip(), i));  // refused before anything reached the chip
            continue;
        }
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.psFormatOverride, c.psFormatOverride);
        // The record has two entries even for one stream: with video alone the audio entry is
        // still there, its inFormat and outMedia 0.
        EXPECT_EQ(r.entryCount, 2u);
        EXPECT_EQ(r.entries[0].inFormat, c.videoIn);
        EXPECT_EQ(r.entries[1].inFormat, c.audioIn);
        EXPECT_EQ(r.entries[0].outMedia, c.videoOut);
        EXPECT_EQ(r.entries[1].outMedia, c.audioOut);
        const bool transportIn = c.in1 == 2;
        EXPECT_EQ(r.entries[0].inRef, transportIn ? kDefaultVideoPid : 0u);
        EXPECT_EQ(r.entries[1].inRef, transportIn ? kDefaultAudioPid : 0u);
        const bool transportOut = c.out1 == 8;
        EXPECT_EQ(r.entries[0].sourceRef, transportOut ? 0x900u : 0u);
        EXPECT_EQ(r.entries[1].sourceRef, transportOut ? kDefaultAudioPid : 0u);
        EXPECT_EQ(r.entries[0].timestampMode, c.timestamps ? 2u : 0u);
        EXPECT_EQ(r.entries[0].initialTimestamp.Get(), c.timestamps ? 0x123456789ull : 0u);
    }
}

// The close of a stream whose slot will not go is tried five times in all.
LONG gCloseCalls = 0;
// Takes the place of the close handler. It finishes the command at once but with a failed status,
// so the caller sees a completed refusal. The count is a global because a plain function pointer
// carries no state.
LONG RefuseClose(chip::ChipContext*, ULONG, chip::HalMappingTable*, chip::HalCommandBlock* block) {
    ++gCloseCalls;
    block->status = chip::HAL_STATUS_FAILED;
    return chip::kHalFinished;
}

TEST_F(StreamGlueTest, AStopTriesTheCloseFiveTimes) {
    KSFILTER filter = Transcoder();
    chip::StreamObjectRef object = chip::StreamLookupOrCreate(Chip(), kTranscoderIndex);
    ASSERT_TRUE(object);
    object->handle = 0x55;  // as if its slot were open
    gCloseCalls = 0;
    chip::HalSetHandlerOverride(chip::HAL_CMD_STREAM_CLOSE, RefuseClose);
    auto pin = Pin(kTranscoderIndex, 9);
    // An expectation and not an assertion, so a failure here still reaches the next line, which
    // removes the override before it can refuse other closes.
    EXPECT_EQ(StreamStopForFilter(pin.get(), &filter), STATUS_UNSUCCESSFUL);
    chip::HalSetHandlerOverride(chip::HAL_CMD_STREAM_CLOSE, nullptr);
    EXPECT_EQ(gCloseCalls, kStreamCloseAttempts);
    object->handle = 0;
}

}  // namespace
}  // namespace zq2avs
