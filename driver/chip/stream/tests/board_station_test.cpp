// An encoder stream of a dual-CX2584x card shows the station its channel's tuner is on: the tuner is loaded
// and tuned through the chip layer's I2C and GPIO requests, moved to another station while the stream runs,
// and FFmpeg decodes the recording; each part shows its station's test picture.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/gpio_request.h"
#include "driver/chip/bus/i2c_request.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/stream/host_pools.h"
#include "driver/chip/stream/stream_object.h"
#include "driver/chip/stream/stream_setters.h"
#include "driver/chip/testing/firmware_card_fixture.h"
#include "hardware/board/test_picture.h"
#include "hardware/board/tuner_firmware_format.h"
#include "hardware/media/testing/ffmpeg_tools.h"
#include "hardware/streams/firmware_streams.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;
namespace fw = hardware::tuner_fw;
namespace hwt = hardware::testing;

constexpr ULONG kBufferBytes = 0x10000;
constexpr ULONG kKey = 0;
// Bits 11, 13, 14 and 15. Writing levels through the whole mask sets one of them and clears the
// others in the same request.
constexpr ULONG kCxMask = 0xE800;
// Both divisions are exact: 175250000 / 15625 is 11216 (0x2BD0) and 211250000 / 15625 is 13520
// (0x34D0), so no rounding shifts the station.
constexpr std::uint16_t kStation7 = 175250000 / 15625;
constexpr std::uint16_t kStation13 = 211250000 / 15625;

// One output buffer with its completion. The stream holds pointers to both until OnBuffer runs, so
// a Buffer must not move or be freed while it is queued.
struct Buffer {
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kBufferBytes);
    StrmBufferCompletion done;
    bool finished = false;
};

// Only sets the flag; Collect looks at it after running the kernel and copies the data there. The
// cast relies on Collect having stored the Buffer's own address in callerWord.
void OnBuffer(StrmBufferCompletion* c) {
    static_cast<Buffer*>(c->callerWord)->finished = true;
}

class BoardStationTest : public FirmwareCardFixture {
  protected:
    void SetUp() override {
        MakeCard(hardware::BoardKind::DualCx2584x);
        streams = &sim->Chip().Install<hardware::FirmwareStreams>();
        Boot();
        // The mask covers bit 4 and bits 11 to 20, which include the reset bits 0x1010 and the
        // whole of kCxMask that later level writes use.
        ASSERT_EQ(Gpio(kGpioWritePins, 0x1FF810, 0x1FF810), 1);
        ASSERT_EQ(Gpio(kGpioWriteLevels, 0x1010, 0x1010), 1);  // tuner resets released
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, so ctx is checked first.
        // Streams and host pools are freed while the base fixture still has the card.
        if (ctx) {
            StreamFreeAll(ctx);
            HostPoolsFree(ctx);
        }
        FirmwareCardFixture::TearDown();
    }
    LONG Gpio(ULONG operation, ULONG mask, ULONG value) {
        GpioRequest r;
        r.operation = operation;
        r.argument = mask;
        r.thirdArgument = value;
        return HalGpioRequest(ctx, &r);
    }
    // Takes the bytes by value because the request wants a non-const pointer; the copy lives until
    // the transfer returns.
    void Write(ULONG device, std::vector<UCHAR> bytes) {
        I2cRequest r;
        r.operation = kI2cOpWrite;
        r.device = device;
        r.writeData = bytes.data();
        r.writeLength = static_cast<ULONG>(bytes.size());
        ASSERT_EQ(HalI2cTransfer(ctx, &r), 1);
    }
    // Sends the divider high byte first: 11216 ends the second write with 0x2B, 0xD0. Bit 11 stays
    // selected on return, so both callers switch kCxMask to 0x4000 afterwards.
    void Tune(std::uint16_t divider) {
        ASSERT_EQ(Gpio(kGpioWriteLevels, kCxMask, 0x0800), 1);
        Write(0xC2, {0x80, 0x02, 0x00, 0x00});
        Write(0xC2, {0x00, 0x00, static_cast<UCHAR>(divider >> 8), static_cast<UCHAR>(divider)});
    }
    void LoadTunerAndSelectIt(std::uint16_t divider) {
        ASSERT_EQ(Gpio(kGpioWriteLevels, 0x10, 0), 1);  // reset pulse of tuner 0
        ASSERT_EQ(Gpio(kGpioWriteLevels, 0x10, 0x10), 1);
        ASSERT_EQ(Gpio(kGpioWriteLevels, kCxMask, 0x0800), 1);
        // The base script goes in before the standard script, and tuning follows once both are
        // loaded.
        for (const fw::ScriptId id :
             {fw::ScriptId{fw::ScriptKind::Base, 1}, fw::ScriptId{fw::ScriptKind::Standard, 1}}) {
            for (const auto& w : fw::ScriptWrites(fw::BuildScript(id))) {
                Write(0xC2, w);
            }
        }
        Tune(divider);
        ASSERT_EQ(Gpio(kGpioWriteLevels, kCxMask, 0x4000), 1);
        Write(0x88, {0x01, 0x03, 0xD1});  // decoder 0: tuner input
    }
    // Everything is staged before StrmStart, since the stream type is accepted only while stopped.
    // The 720 by 480 size must match kWidth and kFrame in the test, which cut the decoded output
    // into frames.
    void Stage() {
        ASSERT_EQ(StrmSetQueues(ctx, 0, kKey, 32, kBufferBytes), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetDescriptors(ctx, 0, kKey, 32, 0x10000), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetMuxRate(ctx, kKey, 0), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetBitrateMode(ctx, kKey, 2), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetBitrate(ctx, kKey, 6'000'000), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetPeakBitrate(ctx, kKey, 0), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetFrameRate(ctx, kKey, 4), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetWidth(ctx, kKey, 720), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetHeight(ctx, kKey, 480), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetVideoStandard(ctx, kKey, 3), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioFormat(ctx, kKey, 2), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioBitrate(ctx, kKey, 224'000), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioSampleRate(ctx, kKey, 1), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioInputRate(ctx, kKey, 1), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioChannelMode(ctx, kKey, 0), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetStreamType(ctx, kKey, 1), STATUS_SUCCESS);
    }
    // Keeps four buffers queued for `span` of virtual time (to the end of the stream with `untilEnd`).
    void Collect(base::Duration span, bool untilEnd = false) {
        const base::Duration until = k.Clock().Now() + span;
        bool ended = false;
        // With `untilEnd` the loop stops at the end-of-stream mark, and five virtual seconds past
        // the span bound the wait if it never comes.
        while (untilEnd ? !ended && k.Clock().Now() < until + 5s : k.Clock().Now() < until) {
            while (queued.size() < 4 && !ended) {
                // Each Buffer has its own heap allocation, so its address stays valid when the
                // vector grows.
                buffers.push_back(std::make_unique<Buffer>());
                Buffer* b = buffers.back().get();
                b->done.callerWord = b;
                ASSERT_EQ(StrmQueueOutBuffer(ctx, 0, kKey, b->data.data(), kBufferBytes, OnBuffer, &b->done),
                          STATUS_SUCCESS);
                queued.push_back(b);
            }
            k.RunFor(10ms);
            // Only the front is examined, so the recording keeps queue order even if a later
            // buffer is flagged first. Buffers still queued on return are picked up by the next
            // Collect call.
            while (!queued.empty() && queued.front()->finished) {
                Buffer* b = queued.front();
                queued.pop_front();
                // Only the reported length is taken, as a buffer may be partly filled.
                recording.insert(recording.end(), b->data.begin(), b->data.begin() + b->done.length);
                ended = ended || b->done.endOfStream;
            }
        }
        if (untilEnd) {
            EXPECT_TRUE(ended);
        }
    }

    hardware::FirmwareStreams* streams = nullptr;
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::deque<Buffer*> queued;
    std::vector<std::uint8_t> recording;
};

// The bar order of a decoded frame: the channel (mod 8) whose test picture has these bars, or -1.
int BarRotation(const std::uint8_t* luma, int width) {
    const hardware::TestPicture reference(hardware::VideoStandard::Ntsc, 0);
    int best = -1;
    // The comparison below is strict, so a summed error of exactly 160 over the eight bars also
    // gives -1.
    int bestError = 8 * 20;  // more than 20 levels off on average: not a test picture
    for (int r = 0; r < 8; ++r) {
        int error = 0;
        for (int bar = 0; bar < 8; ++bar) {
            // The middle of each bar, away from blurred edges: at width 720 the samples sit at x =
            // 45, 135 and so on up to 675.
            const int x = bar * width / 8 + width / 16;
            error += std::abs(int{luma[40 * width + x]} - int{reference.BarColour((bar + r) % 8).y});
        }
        if (error < bestError) {
            bestError = error;
            best = r;
        }
    }
    return best;
}

TEST_F(BoardStationTest, TheRecordingShowsTheStationTheTunerMovesTo) {
    LoadTunerAndSelectIt(kStation7);
    Stage();
    ASSERT_EQ(StrmStart(ctx, 0, kKey), STATUS_SUCCESS);
    Collect(1500ms);
    // Retunes while the stream runs, without reloading the scripts or restaging any parameter.
    Tune(kStation13);
    ASSERT_EQ(Gpio(kGpioWriteLevels, kCxMask, 0x4000), 1);
    Collect(1500ms);
    ASSERT_EQ(StrmStop(ctx, 0, kKey), STATUS_SUCCESS);
    // Drains what the stopped stream still delivers up to its end mark, before the close.
    Collect(0s, true);
    ASSERT_EQ(StrmClose(ctx, 0, kKey), STATUS_SUCCESS);
    ASSERT_GT(recording.size(), 500'000u);

    hwt::TempFile file(".mpg");
    file.Write(recording);
    // Raw gray output has one byte per pixel and no headers, so each frame is exactly 720 * 480 =
    // 345600 bytes.
    const std::vector<std::uint8_t> gray =
        hwt::MakeWithFfmpeg("-i " + file.Path().string() + " -f rawvideo -pix_fmt gray");
    constexpr int kWidth = 720;
    constexpr std::size_t kFrame = std::size_t{kWidth} * 480;
    const std::size_t frames = gray.size() / kFrame;
    // Also keeps the fixed indexes 5 and frames - 5 below within range.
    ASSERT_GT(frames, 60u);
    std::vector<int> rotations;
    for (std::size_t f = 0; f < frames; ++f) {
        rotations.push_back(BarRotation(gray.data() + f * kFrame, kWidth));
    }
    EXPECT_EQ(rotations[5], 7) << "station 7's bars first";
    // Station 13 shows as 13 % 8 = 5. This check also catches a move that never shows, in which
    // case the last loop below would have nothing to test.
    EXPECT_EQ(rotations[frames - 5], 13 % 8) << "station 13's bars after the move";
    // Station 7 up to the move, then (after the tuner settled) station 13 to the end; nothing else.
    std::size_t at = 0;
    while (at < frames && rotations[at] == 7) {
        ++at;
    }
    EXPECT_GT(at, 30u);
    // Skips the transition, where a frame may match no picture and give -1. From the first frame
    // with rotation 5 onward, no other value is accepted.
    while (at < frames && rotations[at] != 13 % 8) {
        ++at;
    }
    for (; at < frames; ++at) {
        EXPECT_EQ(rotations[at], 13 % 8) << "frame " << at;
    }
}

}  // namespace
}  // namespace chip::testing
