// Stream objects end to end on a booted simulated card: the calls the KS layer makes, from sizing and staging
// through start, a stream of buffers, stop, end of stream and close, for an encoder stream and for a routed
// stream fed by writes. ffprobe checks what came back.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/stream/host_pools.h"
#include "driver/chip/stream/stream_object.h"
#include "driver/chip/stream/stream_setters.h"
#include "driver/chip/testing/firmware_card_fixture.h"
#include "hardware/media/testing/ffmpeg_tools.h"
#include "hardware/streams/firmware_streams.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;
namespace hwt = hardware::testing;

// Used both for the size staged with StrmSetQueues and for every output buffer queued, so the
// stream and its buffers agree.
constexpr ULONG kBufferBytes = 0x10000;

// One caller buffer and its completion record.
struct CallerBuffer {
    // The 0xEE fill makes bytes that the card did not write stand out when the output is compared
    // with what the firmware delivered.
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kBufferBytes, 0xEE);
    StrmBufferCompletion done;
    // Counts callbacks, so a test can tell a buffer that never came back (0) from one handed back
    // twice (2).
    int completions = 0;
};

// Filled by OnBuffer in completion order and drained by the tests. The pointers belong to the
// fixture's buffers, so SetUp clears whatever an earlier test left here.
std::deque<CallerBuffer*> gFinished;

// Finds the buffer through the callerWord that NewBuffer stored, so the routine fits only records
// made there.
void OnBuffer(StrmBufferCompletion* c) {
    auto* b = static_cast<CallerBuffer*>(c->callerWord);
    ++b->completions;
    gFinished.push_back(b);
}

// Runs the stream calls against a booted simulated card with the firmware's stream model
// installed, and checks at the end that objects, pool entries and host buffers are all given back.
class StreamEndToEndTest : public FirmwareCardFixture {
  protected:
    void SetUp() override {
        MakeCard(hardware::BoardKind::DualCx2584x);
        streams = &sim->Chip().Install<hardware::FirmwareStreams>();
        Boot();
        ASSERT_TRUE(ctx->engineRunning);
        gFinished.clear();
        // Taken after the boot, so the comparison in TearDown covers just what the test's streams
        // allocated.
        objects = kernel::PoolLiveCount(kTagStreamObject);
        pools = kernel::PoolLiveCount(kTagStreamPool);
    }
    void TearDown() override {
        // With no context there is nothing to free or to count, but the base fixture still has to
        // be torn down.
        if (ctx) {
            // Frees the streams of a test that ended early; the counts mean something only after
            // that.
            StreamFreeAll(ctx);
            EXPECT_EQ(kernel::PoolLiveCount(kTagStreamObject), objects);
            EXPECT_EQ(kernel::PoolLiveCount(kTagStreamPool), pools);
            EXPECT_EQ(DmaHostBuffersInUse(ctx), 0u);
            HostPoolsFree(ctx);
        }
        FirmwareCardFixture::TearDown();
    }

    // Each buffer has its own heap block, so its address holds while the vector grows. They are
    // kept until the fixture goes, because the driver holds pointers to the data and to the
    // completion record while a buffer is queued.
    CallerBuffer* NewBuffer() {
        buffers.push_back(std::make_unique<CallerBuffer>());
        CallerBuffer* b = buffers.back().get();
        b->done.callerWord = b;
        return b;
    }

    // The staging a stream start does: queues, multiplex rate, the encoder parameters, the stream type.
    void Stage(ULONG key, bool routed) {
        // The queue sizing has to come before the routing: StrmSetQueues after StrmSetRouting
        // turns the stream back into a plain create.
        ASSERT_EQ(StrmSetQueues(ctx, 0, key, 32, kBufferBytes), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetDescriptors(ctx, 0, key, 32, 0x10000), STATUS_SUCCESS);
        if (routed) {
            StreamRouting r{};
            r.state = 2;  // program-stream input
            r.mode = 2;   // program-stream output
            // Leaves the value to the staged setters instead of fixing it in the routing; for the
            // video entry's outMode that is the bitrate mode set below.
            r.psFormatOverride = kRoutingKeepStaged;
            r.entryCount = 2;
            // Media 1 is video and media 2 is audio; a routing with two entries of one media is
            // refused.
            r.entries[0] = {.media = 1, .inFormat = 2, .outMode = kRoutingKeepStaged, .kind = 1};
            r.entries[1] = {.media = 2, .inFormat = 2, .outMode = kRoutingKeepStaged, .kind = 1};
            ASSERT_EQ(StrmSetRouting(ctx, &r, key), STATUS_SUCCESS);
        }
        ASSERT_EQ(StrmSetMuxRate(ctx, key, 0), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetBitrateMode(ctx, key, 2), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetBitrate(ctx, key, 4'000'000), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetPeakBitrate(ctx, key, 0), STATUS_SUCCESS);
        // The argument is a code and not a rate: 4 is read back by ffprobe as 30000/1001. In the
        // same way sample rate 1 below comes back as 48000.
        ASSERT_EQ(StrmSetFrameRate(ctx, key, 4), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetWidth(ctx, key, 720), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetHeight(ctx, key, 480), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetVideoStandard(ctx, key, 3), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioFormat(ctx, key, 2), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioBitrate(ctx, key, 224'000), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioSampleRate(ctx, key, 1), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioInputRate(ctx, key, 1), STATUS_SUCCESS);
        ASSERT_EQ(StrmSetAudioChannelMode(ctx, key, 0), STATUS_SUCCESS);
        // A routed stream has its output form from the routing's mode, so the stream type is
        // staged for the plain stream alone.
        if (!routed) {
            ASSERT_EQ(StrmSetStreamType(ctx, key, 1), STATUS_SUCCESS);
        }
    }

    // Keeps `depth` main-output buffers queued and takes the data of each finished one, in order, until one
    // reports the end of the stream; `stopAfter`: StrmStop once that much virtual time has passed.
    std::vector<std::uint8_t> Collect(ULONG key, base::Duration stopAfter, base::Duration bound,
                                      int depth = 4) {
        std::vector<std::uint8_t> out;
        std::deque<CallerBuffer*> queued;
        // Both limits are measured in virtual time, which moves on in RunFor below.
        const base::Duration start = k.Clock().Now();
        bool stopped = false;
        bool ended = false;
        while (!ended && k.Clock().Now() - start < bound) {
            while (static_cast<int>(queued.size()) < depth) {
                CallerBuffer* b = NewBuffer();
                // Buffers must still be accepted after StrmStop, up to the one that reports the
                // end, so a refusal inside this loop is a failure.
                if (StrmQueueOutBuffer(ctx, 0, key, b->data.data(), kBufferBytes, OnBuffer, &b->done) !=
                    STATUS_SUCCESS) {
                    // ASSERT macros need a function that returns void, so the failure is recorded
                    // by hand and the data so far is returned.
                    ADD_FAILURE() << "buffer refused before the end of the stream";
                    return out;
                }
                queued.push_back(b);
            }
            k.RunFor(10ms);
            while (!gFinished.empty()) {
                CallerBuffer* b = gFinished.front();
                gFinished.pop_front();
                EXPECT_EQ(b, queued.front()) << "buffers come back in the order they were queued";
                queued.pop_front();
                EXPECT_EQ(b->done.status, 0u);
                // Takes just the reported length; what lies behind it in the buffer is not stream
                // data.
                out.insert(out.end(), b->data.begin(), b->data.begin() + b->done.length);
                // Stays set once seen, so another buffer finished in the same 10 ms step cannot
                // clear it.
                ended = ended || b->done.endOfStream;
            }
            // Stops once and goes on collecting, because the remaining data and the end mark
            // arrive after the stop. A stopAfter beyond the bound means no stop at all, as in the
            // routed test with 1 h against 20 s.
            if (!stopped && k.Clock().Now() - start >= stopAfter) {
                stopped = true;
                EXPECT_EQ(StrmStop(ctx, 0, key), STATUS_SUCCESS);
            }
        }
        EXPECT_TRUE(ended) << "no end of stream within the bound";
        if (stopped) {
            // A stopped stream whose end came back takes no more main-output buffers; the queued ones come
            // back at the close.
            CallerBuffer* late = NewBuffer();
            EXPECT_EQ(StrmQueueOutBuffer(ctx, 0, key, late->data.data(), kBufferBytes, OnBuffer, &late->done),
                      STATUS_UNSUCCESSFUL);
        }
        // The refused late buffer is not among these; the count is what a close still has to hand
        // back.
        pendingAtEnd = queued.size();
        return out;
    }

    hardware::FirmwareStreams* streams = nullptr;
    std::vector<std::unique_ptr<CallerBuffer>> buffers;
    std::size_t pendingAtEnd = 0;
    std::int64_t objects = 0;
    std::int64_t pools = 0;
};

TEST_F(StreamEndToEndTest, EncoderStreamFromStartToClose) {
    constexpr ULONG kKey = 0;
    Stage(kKey, false);
    ASSERT_EQ(StrmStart(ctx, 0, kKey), STATUS_SUCCESS);
    // The lookup's reference ends with this statement. The handle is kept as a number, because it
    // is needed after the close has freed the object.
    const StreamHandle handle = StreamHandleOf(StreamLookup(ctx, kKey).Get());
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(streams->IsOpen(handle));

    const auto bytes = Collect(kKey, 3s, 10s);
    // 4 Mbit/s of video over the 3 s before the stop is about 1.5 MB, so one million bytes leaves
    // room for the start-up.
    ASSERT_GT(bytes.size(), 1'000'000u);
    EXPECT_EQ(bytes, streams->Delivered(handle, 0)) << "exactly what the firmware delivered, in order, once";

    const std::size_t before = gFinished.size();
    ASSERT_EQ(StrmClose(ctx, 0, kKey), STATUS_SUCCESS);
    EXPECT_FALSE(streams->IsOpen(handle));
    EXPECT_EQ(gFinished.size() - before, pendingAtEnd) << "every queued buffer is handed back by the close";
    for (const auto& b : buffers) {
        // At most once and not exactly once, since the late buffer that Collect offered was
        // refused and gets no callback.
        EXPECT_LE(b->completions, 1);
    }
    EXPECT_EQ(StreamLookup(ctx, kKey).Get(), nullptr);
    EXPECT_EQ(StrmClose(ctx, 0, kKey), STATUS_UNSUCCESSFUL);

    const hwt::ProbeResult probe = hwt::Probe(bytes, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "mpeg2video");
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 480);
    EXPECT_EQ(video->frameRate, "30000/1001");
    const auto* audio = probe.First("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->sampleRate, 48000);
}

// The device stop with a stream running: the watchdog's stream pass no longer walks queues that point into
// the objects once they are freed, and every buffer the caller queued comes back, once, as failed.
TEST_F(StreamEndToEndTest, StoppingTheChipWithAStreamRunningHandsEveryBufferBack) {
    constexpr ULONG kKey = 0;
    Stage(kKey, false);
    ASSERT_EQ(StrmStart(ctx, 0, kKey), STATUS_SUCCESS);
    // Streams on with eight buffers queued, past the watchdog's first passes.
    std::deque<CallerBuffer*> queued;
    const base::Duration start = k.Clock().Now();
    while (k.Clock().Now() - start < 1500ms) {
        while (queued.size() < 8) {
            CallerBuffer* b = NewBuffer();
            ASSERT_EQ(StrmQueueOutBuffer(ctx, 0, kKey, b->data.data(), kBufferBytes, OnBuffer, &b->done),
                      STATUS_SUCCESS);
            queued.push_back(b);
        }
        k.RunFor(10ms);
        for (; !gFinished.empty(); gFinished.pop_front()) {
            ASSERT_EQ(gFinished.front(), queued.front());
            EXPECT_EQ(gFinished.front()->done.status, 0u);
            queued.pop_front();
        }
    }
    // The refill comes before the 10 ms step, so eight here also means that the last step finished
    // no buffer. The counts after the stop rest on this number.
    ASSERT_EQ(queued.size(), 8u);
    ASSERT_EQ(ChipStop(ctx), STATUS_SUCCESS);
    ASSERT_EQ(gFinished.size(), 8u) << "every queued buffer comes back";
    for (CallerBuffer* b : gFinished) {
        EXPECT_EQ(b->done.status, kStrmBufferFailed);
    }
    for (const auto& b : buffers) {
        // Exactly once here, as this test has no refused buffer.
        EXPECT_EQ(b->completions, 1);
    }
    EXPECT_EQ(StreamObjectCount(ctx), 0u);
    EXPECT_EQ(DmaHostBuffersInUse(ctx), 0u);
    k.RunFor(100ms);  // watchdog passes after the stop touch nothing that is gone
    EXPECT_EQ(gFinished.size(), 8u);
}

TEST_F(StreamEndToEndTest, RoutedStreamTranscodesWhatTheHostWrites) {
    constexpr ULONG kKey = 4;
    // The input is 352x288 while 720x480 is staged, so the size ffprobe reports at the end shows
    // that the stream was encoded anew and not passed through.
    const auto input = hwt::MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=600:sample_rate=48000 -t 2 "
        "-c:v mpeg2video -b:v 2M -c:a mp2 -f vob");
    Stage(kKey, true);
    ASSERT_EQ(StrmStart(ctx, 4, kKey), STATUS_SUCCESS);
    const StreamHandle handle = StreamHandleOf(StreamLookup(ctx, kKey).Get());
    ASSERT_NE(handle, 0u);

    // The file goes in as writes; each reports what the slot took, and the rest follows in the next one.
    std::size_t at = 0;
    while (at < input.size()) {
        CallerBuffer* b = NewBuffer();
        const auto n = static_cast<ULONG>(std::min<std::size_t>(100'000, input.size() - at));
        b->data.assign(input.begin() + static_cast<std::ptrdiff_t>(at),
                       input.begin() + static_cast<std::ptrdiff_t>(at + n));
        ASSERT_EQ(StrmQueueInBuffer(ctx, kKey, b->data.data(), n, 0, OnBuffer, &b->done), STATUS_SUCCESS);
        // Waits for each write, because the next offset depends on how many bytes this one took.
        ASSERT_TRUE(k.RunUntil([&] { return b->completions == 1; }, 1s));
        // Writes and output buffers finish into the same list, and Collect expects to find its own
        // buffers there.
        gFinished.clear();
        ASSERT_EQ(b->done.status, 0u);
        // A write that took nothing would also keep this loop from ever ending.
        ASSERT_GT(b->done.length, 0u);
        ASSERT_LE(b->done.length, n);
        at += b->done.length;
    }
    CallerBuffer* marker = NewBuffer();
    // The end of the input is a write of its own, with no data, length 0 and the end mark 1, sent
    // after the last byte was taken.
    ASSERT_EQ(StrmQueueInBuffer(ctx, kKey, nullptr, 0, 1, OnBuffer, &marker->done), STATUS_SUCCESS);
    ASSERT_TRUE(k.RunUntil([&] { return marker->completions == 1; }, 1s));
    gFinished.clear();
    EXPECT_EQ(marker->done.status, 0u);
    EXPECT_EQ(marker->done.endOfStream, 1);

    const auto bytes = Collect(kKey, 1h, 20s);
    EXPECT_EQ(bytes, streams->Delivered(handle, 0));
    // The remainder of a partly taken write was offered again, so equality shows that no byte was
    // lost or counted twice.
    EXPECT_EQ(streams->Find(handle)->InputBytes(), input.size());
    ASSERT_EQ(StrmClose(ctx, 0, kKey), STATUS_SUCCESS);

    const hwt::ProbeResult probe = hwt::Probe(bytes, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 480);
    EXPECT_NE(probe.First("audio"), nullptr);
}

}  // namespace
}  // namespace chip::testing
