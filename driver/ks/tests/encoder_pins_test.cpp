// The encoder's MPEG output pin and the transcoder filter on the simulated card: a program stream ffprobe
// reads and its end, the pin's clock and its fixed format, settings that outlive the filter, the
// transcoder's pin-kind claims and single instance, its raw-video layout word, an audio output riding on the
// video output's stream, and a file fed through the transcoder in frames the chip consumes in part, ended by
// an empty frame and answered by an output frame with the end of the stream.

#include <gtest/gtest.h>

#include <vector>

#include "driver/ks/capture_pins.h"
#include "driver/ks/data_ranges.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/pin_streaming.h"
#include "driver/ks/tests/streaming_fixture.h"
#include "hardware/media/testing/ffmpeg_tools.h"
#include "platform/ks/object.h"
#include "platform/ks/pin.h"

namespace zq2avs {
namespace {

namespace hwt = hardware::testing;

struct MpegFormat {
    KSDATAFORMAT header;
    KS_MPEGVIDEOINFO2 info;
};
static_assert(sizeof(MpegFormat) == 200);

MpegFormat FormatOf(const KS_DATARANGE_MPEG2_VIDEO& range) {
    MpegFormat f{};
    f.header = range.DataRange;
    f.header.FormatSize = sizeof f;
    f.info = range.VideoInfoHeader;
    return f;
}

KSDATAFORMAT_WAVEFORMATEX_IMAGE PcmFormat(const KSDATARANGE_AUDIO& range) {
    KSDATAFORMAT_WAVEFORMATEX_IMAGE f{};
    f.DataFormat = range.DataRange;
    f.DataFormat.FormatSize = kWaveFormatExImageSize;
    f.WaveFormatEx = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    return f;
}

KS_DATAFORMAT_VIDEOINFOHEADER RawFormat(const KS_DATARANGE_VIDEO& range) {
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    f.DataFormat = range.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.VideoInfoHeader = range.VideoInfoHeader;
    return f;
}

constexpr ULONG kMpegOutPin = 2;

class EncoderPinsTest : public testing::StreamingCardTest {
  protected:
    devhost::Handle OpenEncoder(UCHAR channel) {
        return Open(FilterReferenceGuid(kKindEncoder, channel), KSCATEGORY_ENCODER);
    }
    devhost::Handle OpenTranscoder() {
        return Open(FilterReferenceGuid(kKindTranscoder, 1), KSCATEGORY_DATATRANSFORM);
    }
    NTSTATUS OpenTranscoder(devhost::Handle* h) {
        std::vector<devhost::InterfaceInfo> found;
        machine->door().enumerateInterfaces(KSCATEGORY_DATATRANSFORM, found);
        for (const auto& i : found) {
            if (i.devInst == card) {
                return machine->door().open(i.link, h);
            }
        }
        return STATUS_NOT_FOUND;
    }
    // Creates transcoder pin `id` with a format of its range.
    NTSTATUS CreateTcPin(devhost::Handle filter, ULONG id, devhost::Handle* pin) {
        switch (id) {
            case 0:
            case 6:
                return CreatePin(filter, id, FormatOf(MpegPsRange), pin);
            case 1:
            case 7:
                return CreatePin(filter, id, FormatOf(MpegTsRange), pin);
            case 2:
            case 8:
                return CreatePin(filter, id, FormatOf(MpegVideoEsRange), pin);
            case 4:
                return CreatePin(filter, id, RawFormat(TcYuy2InRange), pin);
            case 5:
                return CreatePin(filter, id, PcmFormat(TcPcmInRange), pin);
            default:
                return CreatePin(filter, id, PcmFormat(MpegAudioEsRange), pin);
        }
    }
    template <class Format>
    NTSTATUS ChangeFormat(devhost::Handle pin, Format format) {
        KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
        return machine->door()
            .ioctl(pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                   {reinterpret_cast<UCHAR*>(&format), sizeof format})
            .status;
    }
    template <class Format>
    Format CurrentFormat(devhost::Handle pin) {
        KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET};
        Format format{};
        EXPECT_EQ(
            machine->door()
                .ioctl(pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                       {reinterpret_cast<UCHAR*>(&format), sizeof format})
                .status,
            STATUS_SUCCESS);
        return format;
    }
    ULONG Property(devhost::Handle h, const GUID& set, ULONG verb, ULONG value, NTSTATUS* status = nullptr) {
        KSPROPERTY request{set, 0, verb};
        const auto r = machine->door().ioctl(h, IOCTL_KS_PROPERTY,
                                             {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                                             {reinterpret_cast<UCHAR*>(&value), sizeof value});
        if (status) {
            *status = r.status;
        }
        return value;
    }
};

TEST_F(EncoderPinsTest, MpegPinDeliversAProgramStream) {
    const devhost::Handle filter = OpenEncoder(1);
    devhost::Handle pin = 0;
    ASSERT_EQ(CreatePin(filter, kMpegOutPin, FormatOf(EncoderMpegPsRange), &pin), STATUS_SUCCESS);
    ASSERT_EQ(SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(state->streams[0].encoderState, kPinAcquired);
    ASSERT_EQ(Run(pin), STATUS_SUCCESS);  // acquire again on the way: nothing new starts
    std::vector<UCHAR> bytes;
    for (int i = 0; i < 40 && bytes.size() < 400000; ++i) {
        auto frame = Read(pin, kStreamFrameBytes);
        ASSERT_TRUE(Finish(*frame));
        ASSERT_EQ(frame->Status(), STATUS_SUCCESS);
        const auto data = frame->Data();
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    EXPECT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(state->streams[0].encoderState, 0u);
    machine->door().close(pin);
    machine->door().close(filter);
    const hwt::ProbeResult probe = hwt::Probe(bytes);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    EXPECT_NE(probe.First("video"), nullptr);
}

TEST_F(EncoderPinsTest, MpegPinEndsWithTheStreamsLastData) {
    const devhost::Handle filter = OpenEncoder(1);
    devhost::Handle pin = 0;
    ASSERT_EQ(CreatePin(filter, kMpegOutPin, FormatOf(EncoderMpegPsRange), &pin), STATUS_SUCCESS);
    ASSERT_EQ(Run(pin), STATUS_SUCCESS);
    std::vector<UCHAR> bytes;
    bool ended = false;
    ULONG lastBytes = 0;
    for (int i = 0; i < 60 && !ended; ++i) {
        if (i == 3) {
            streams->EndOpenStreams();  // the chip runs out of source: its last data carries the end
        }
        auto frame = Read(pin, kStreamFrameBytes);
        ASSERT_TRUE(Finish(*frame));
        ASSERT_EQ(frame->Status(), STATUS_SUCCESS);
        const auto data = frame->Data();
        bytes.insert(bytes.end(), data.begin(), data.end());
        lastBytes = static_cast<ULONG>(data.size());
        ended = (frame->Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0;
    }
    ASSERT_TRUE(ended);
    EXPECT_GT(lastBytes, 0u);  // the end arrives with the stream's last bytes
    EXPECT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    machine->door().close(pin);
    machine->door().close(filter);
    const hwt::ProbeResult probe = hwt::Probe(bytes);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_NE(probe.First("video"), nullptr);
}

TEST_F(EncoderPinsTest, MpegPinClockIsTheChipsClock) {
    const devhost::Handle filter = OpenEncoder(1);
    devhost::Handle pin = 0;
    ASSERT_EQ(CreatePin(filter, kMpegOutPin, FormatOf(EncoderMpegPsRange), &pin), STATUS_SUCCESS);
    std::int64_t granularity = 0, error = 0;
    ASSERT_EQ(machine->door().clock(pin, 2, &granularity, &error), STATUS_SUCCESS);
    EXPECT_EQ(granularity, 111);
    EXPECT_EQ(error, 150000);

    std::int64_t first = 0, system = 0;
    ASSERT_EQ(machine->door().clock(pin, 1, &first, &system), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<ULONGLONG>(first), chip::ChipClockRead64(state->chip) * 10);
    Host().runUntil([] { return false; }, std::chrono::milliseconds(500));
    std::int64_t later = 0;
    ASSERT_EQ(machine->door().clock(pin, 1, &later, &system), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<ULONGLONG>(later), chip::ChipClockRead64(state->chip) * 10);
    EXPECT_GT(later, first);
    machine->door().close(pin);
    machine->door().close(filter);
}

// A connected MPEG pin keeps its format: the same one again is a change on a connected pin, another picture
// matches no range of the pin.
TEST_F(EncoderPinsTest, ConnectedMpegPinKeepsItsFormat) {
    const devhost::Handle filter = OpenEncoder(1);
    devhost::Handle pin = 0;
    const MpegFormat connected = FormatOf(EncoderMpegPsRange);
    ASSERT_EQ(CreatePin(filter, kMpegOutPin, connected, &pin), STATUS_SUCCESS);
    MpegFormat wider = connected;
    wider.info.hdr.bmiHeader.biWidth += 16;
    struct Case {
        const char* what;
        MpegFormat format;
        NTSTATUS status;
    };
    for (const Case& c : {Case{"the same format", connected, STATUS_INVALID_DEVICE_STATE},
                          Case{"another width", wider, STATUS_NO_MATCH}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChangeFormat(pin, c.format), c.status);
        const MpegFormat now = CurrentFormat<MpegFormat>(pin);
        EXPECT_EQ(now.info.hdr.bmiHeader.biWidth, connected.info.hdr.bmiHeader.biWidth);
    }
    machine->door().close(pin);
    machine->door().close(filter);
}

TEST_F(EncoderPinsTest, RawVideoInputTellsTheChipItsLayout) {
    const devhost::Handle filter = OpenTranscoder();
    struct Case {
        const char* what;
        const KS_DATARANGE_VIDEO& range;
        ULONG word;
    };
    for (const Case& c : {Case{"YUY2", TcYuy2InRange, 2}, Case{"UYVY", TcUyvyInRange, 1}}) {
        SCOPED_TRACE(c.what);
        state->pidTables->rawVideoFormat[4] = 0;
        devhost::Handle pin = 0;
        ASSERT_EQ(CreatePin(filter, 4, RawFormat(c.range), &pin), STATUS_SUCCESS);
        EXPECT_EQ(state->pidTables->rawVideoFormat[4], c.word);
        machine->door().close(pin);
    }
    machine->door().close(filter);
}

// The audio elementary output beside a video elementary output starts no stream of its own: its states
// only move its own flags, and the stream stays the video output's.
TEST_F(EncoderPinsTest, AudioOutputRidesOnTheVideoOutputsStream) {
    const devhost::Handle filter = OpenTranscoder();
    devhost::Handle in = 0, video = 0, audio = 0;
    ASSERT_EQ(CreateTcPin(filter, 0, &in), STATUS_SUCCESS);
    ASSERT_EQ(CreateTcPin(filter, 8, &video), STATUS_SUCCESS);
    ASSERT_EQ(CreateTcPin(filter, 9, &audio), STATUS_SUCCESS);
    ASSERT_EQ(Run(video), STATUS_SUCCESS);
    const std::uint64_t created = streams->StreamsCreated();
    EXPECT_EQ(state->streams[4].encoderState, kPinRunning);

    ASSERT_EQ(Run(audio), STATUS_SUCCESS);
    EXPECT_EQ(streams->StreamsCreated(), created);
    EXPECT_EQ(SetState(audio, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(state->streams[4].encoderState, kPinRunning);  // the video output still runs the stream
    EXPECT_EQ(Run(audio), STATUS_SUCCESS);                   // and the audio may join it again

    EXPECT_EQ(SetState(video, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(state->streams[4].encoderState, 0u);
    for (devhost::Handle h : {audio, video, in, filter}) {
        machine->door().close(h);
    }
}

// The framework may still refuse the filter after its create ran (here its bag cannot take the claim): the
// claim goes back, and the next opening finds the transcoder free.
TEST_F(EncoderPinsTest, TranscoderRefusedByTheFrameworkLeavesNoClaim) {
    devhost::Handle h = 0;
    kernel::PoolFailNext(ks::kBagTag, 1);
    EXPECT_NE(OpenTranscoder(&h), STATUS_SUCCESS);
    kernel::PoolResetFaults();
    EXPECT_EQ(state->pidTables->filter, nullptr);
    ASSERT_EQ(OpenTranscoder(&h), STATUS_SUCCESS);
    machine->door().close(h);
    EXPECT_EQ(state->pidTables->filter, nullptr);
}

TEST_F(EncoderPinsTest, EncoderSettingsOutliveTheFilter) {
    devhost::Handle filter = OpenEncoder(1);
    NTSTATUS s;
    Property(filter, KSPROPSETID_Zq2Bitrate, KSPROPERTY_TYPE_SET, 4000000, &s);
    ASSERT_EQ(s, STATUS_SUCCESS);
    machine->door().close(filter);
    filter = OpenEncoder(1);
    EXPECT_EQ(Property(filter, KSPROPSETID_Zq2Bitrate, KSPROPERTY_TYPE_GET, 0), 4000000u);
    machine->door().close(filter);

    // The transcoder starts every opening from its defaults.
    devhost::Handle tc = OpenTranscoder();
    Property(tc, KSPROPSETID_Zq2Bitrate, KSPROPERTY_TYPE_SET, 4000000, &s);
    ASSERT_EQ(s, STATUS_SUCCESS);
    machine->door().close(tc);
    tc = OpenTranscoder();
    EXPECT_EQ(Property(tc, KSPROPSETID_Zq2Bitrate, KSPROPERTY_TYPE_GET, 0), 6000000u);
    machine->door().close(tc);
}

TEST_F(EncoderPinsTest, TranscoderIsOneInstanceAndItsPinsClaimKinds) {
    devhost::Handle filter = OpenTranscoder();
    devhost::Handle second = 0;
    // A second instance would reset the first one's settings and claims.
    EXPECT_EQ(OpenTranscoder(&second), STATUS_DEVICE_BUSY);

    struct Step {
        const char* what;
        int create;  // pin id to create, or -1
        int close;   // index into `open` to close, or -1
        NTSTATUS status;
    };
    const Step steps[] = {
        {"program stream in", 0, -1, STATUS_SUCCESS},
        {"transport stream in beside it", 1, -1, STATUS_INSUFFICIENT_RESOURCES},
        {"raw video beside a multiplexed input", 4, -1, STATUS_INSUFFICIENT_RESOURCES},
        {"close the program stream input", -1, 0, STATUS_SUCCESS},
        {"transport stream in alone", 1, -1, STATUS_SUCCESS},
        {"close the transport stream input", -1, 3, STATUS_SUCCESS},
        {"raw video in", 4, -1, STATUS_SUCCESS},
        {"video elementary in beside raw video", 2, -1, STATUS_INSUFFICIENT_RESOURCES},
        {"pcm in", 5, -1, STATUS_SUCCESS},
        {"mpeg audio in beside pcm", 3, -1, STATUS_INSUFFICIENT_RESOURCES},
        {"video elementary out", 8, -1, STATUS_SUCCESS},
        {"audio elementary out", 9, -1, STATUS_SUCCESS},
        {"program stream out beside elementary outputs", 6, -1, STATUS_INSUFFICIENT_RESOURCES},
    };
    std::vector<devhost::Handle> open;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.close >= 0) {
            auto& handle = open.at(static_cast<std::size_t>(step.close));
            EXPECT_EQ(machine->door().close(handle), STATUS_SUCCESS);
            handle = 0;
            continue;
        }
        devhost::Handle pin = 0;
        EXPECT_EQ(CreateTcPin(filter, static_cast<ULONG>(step.create), &pin), step.status);
        open.push_back(pin);
    }
    for (devhost::Handle h : open) {
        if (h) {
            machine->door().close(h);
        }
    }
    const PidTables& t = *state->pidTables;
    EXPECT_EQ(t.inputSlot1[4] | t.inputSlot2[4] | t.outputSlot1[4] | t.outputSlot2[4], 0u);
    machine->door().close(filter);
    EXPECT_EQ(OpenTranscoder(&second), STATUS_SUCCESS);
    machine->door().close(second);
}

TEST_F(EncoderPinsTest, TranscoderFeedsAFileAndEndsTheStream) {
    const auto input = hwt::MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=600:sample_rate=48000 -t 1 "
        "-c:v mpeg2video -b:v 2M -c:a mp2 -f vob");
    const devhost::Handle filter = OpenTranscoder();
    devhost::Handle in = 0, out = 0;
    ASSERT_EQ(CreateTcPin(filter, 0, &in), STATUS_SUCCESS);
    ASSERT_EQ(CreateTcPin(filter, 6, &out), STATUS_SUCCESS);
    ASSERT_EQ(Run(in), STATUS_SUCCESS);
    // Before an output started the stream, nothing is queued.
    auto early = Write(in, std::span(input).first(1000));
    Host().runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(early->Done());
    EXPECT_EQ(state->streams[4].inputTotal, 0);
    ASSERT_EQ(Run(out), STATUS_SUCCESS);

    std::vector<std::shared_ptr<ks::testing::TestFrame>> writes{early};
    for (std::size_t at = 1000; at < input.size(); at += 100000) {
        writes.push_back(
            Write(in, std::span(input).subspan(at, std::min<std::size_t>(100000, input.size() - at))));
    }
    writes.push_back(Write(in, {}, KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM));

    std::vector<UCHAR> bytes;
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
        auto frame = Read(out, kStreamFrameBytes);
        ASSERT_TRUE(Finish(*frame));
        ASSERT_EQ(frame->Status(), STATUS_SUCCESS);
        const auto data = frame->Data();
        bytes.insert(bytes.end(), data.begin(), data.end());
        ended = (frame->Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0;
    }
    EXPECT_TRUE(ended);  // the stream's last frame carries the end of the stream
    for (const auto& w : writes) {
        EXPECT_TRUE(w->Done());
        EXPECT_EQ(w->Status(), STATUS_SUCCESS);
    }
    // Some frames went to the chip more than once: it took them in part.
    EXPECT_GT(state->streams[4].inputTotal, static_cast<LONG>(writes.size()));
    EXPECT_EQ(SetState(out, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(SetState(in, KSSTATE_STOP), STATUS_SUCCESS);
    for (devhost::Handle h : {in, out, filter}) {
        machine->door().close(h);
    }
    const hwt::ProbeResult probe = hwt::Probe(bytes);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_NE(probe.First("video"), nullptr);
}

// ---- Processing and completion, with the chip's queue played by the test

// What the queue does with the buffer it is handed.
enum class Queue { CompletesInside, Refuses, Keeps };

struct QueueScript {
    Queue queue = Queue::Keeps;
    LONG status = 0;
    ULONG length = 0;
    UCHAR endOfStream = 0;
};
QueueScript gScript;
void (*gDone)(chip::StrmBufferCompletion*) = MpegBufferDone;

void CompleteKept(PinContext* p) {
    p->completion.status = gScript.status;
    p->completion.length = gScript.length;
    p->completion.endOfStream = gScript.endOfStream;
    gDone(&p->completion);
}

// Takes the buffer's reference as the real queues do; the completion gives it back.
NTSTATUS ScriptedQueue(PinContext* p) {
    if (gScript.queue == Queue::Refuses) {
        return STATUS_UNSUCCESSFUL;
    }
    p->completion.callerWord = p;
    PinContextAddRef(p);
    if (gScript.queue == Queue::CompletesInside) {
        CompleteKept(p);
    }
    return STATUS_PENDING;
}

class ProcessTableTest : public EncoderPinsTest {
  protected:
    // An acquired MPEG pin with one frame waiting: acquired pins take frames but the framework does not
    // process them, so the test's calls are the only ones.
    void SetUp() override {
        EncoderPinsTest::SetUp();
        filter = OpenEncoder(1);
        ASSERT_EQ(CreatePin(filter, kMpegOutPin, FormatOf(EncoderMpegPsRange), &pin), STATUS_SUCCESS);
        ASSERT_EQ(SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
        context = PinContextOf(static_cast<ks::Pin*>(ks::FileTarget::FromFile(PinFile(pin)))->Public());
        ASSERT_NE(context, nullptr);
        frame = Read(pin, kStreamFrameBytes);
    }
    void TearDown() override {
        machine->door().close(pin);
        machine->door().close(filter);
        EncoderPinsTest::TearDown();
    }
    NTSTATUS Process(const QueueScript& script) {
        gScript = script;
        gDone = MpegBufferDone;
        return ProcessHeldFrame(context, BufferCount::Encoder, 0, ScriptedQueue);
    }
    const ChannelStreamWords& Words() const { return state->streams[0]; }

    devhost::Handle filter = 0, pin = 0;
    PinContext* context = nullptr;
    std::shared_ptr<ks::testing::TestFrame> frame;
};

TEST_F(ProcessTableTest, EachQueueAnswerLeavesTheFrameWhereItBelongs) {
    struct Case {
        const char* what;
        QueueScript script;
        NTSTATUS answer;
        bool completed;  // the frame left the queue
        ULONG bytes;
        bool endOfStream;
    };
    const Case cases[] = {
        {"completed inside the queue call",
         {Queue::CompletesInside, 0, 1000, 0},
         STATUS_PENDING,
         true,
         1000,
         false},
        {"completed inside with the end of the stream",
         {Queue::CompletesInside, 0, 1000, 1},
         STATUS_PENDING,
         true,
         1000,
         true},
        {"refused by the queue", {Queue::Refuses}, STATUS_UNSUCCESSFUL, false, 0, false},
        {"an empty buffer", {Queue::CompletesInside, 0, 0, 0}, STATUS_PENDING, false, 0, false},
        {"an empty buffer at the end of the stream",
         {Queue::CompletesInside, 0, 0, 1},
         STATUS_PENDING,
         false,
         0,
         false},
        {"a failed buffer",
         {Queue::CompletesInside, static_cast<LONG>(0xC0000001), 1000, 0},
         STATUS_PENDING,
         false,
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (frame->Done()) {
            frame = Read(pin, kStreamFrameBytes);
        }
        const LONG submitted = Words().submitted;
        EXPECT_EQ(Process(c.script), c.answer);
        EXPECT_EQ(frame->Done(), c.completed);
        if (c.completed) {
            EXPECT_EQ(frame->Header().DataUsed, c.bytes);
            EXPECT_EQ((frame->Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0,
                      c.endOfStream);
        }
        // Nothing is held or in flight afterwards, the counters agree and only the pin's reference is left.
        EXPECT_EQ(context->heldFrame, nullptr);
        EXPECT_EQ(Words().encoderInFlight, 0);
        EXPECT_EQ(Words().submitted - submitted, c.answer == STATUS_UNSUCCESSFUL ? 0 : 1);
        EXPECT_EQ(Words().submitted, Words().completed);
        EXPECT_EQ(context->references, 1);
    }
    // The frame every refusal left at the leading edge is the one the next submission completes.
    ASSERT_FALSE(frame->Done());
    EXPECT_EQ(Process({Queue::CompletesInside, 0, 500, 0}), STATUS_PENDING);
    EXPECT_TRUE(frame->Done());
    EXPECT_EQ(frame->Header().DataUsed, 500u);
}

// One buffer per pin with the chip: a Process meanwhile asks for processing instead, and the completion
// passes that request on.
TEST_F(ProcessTableTest, AProcessWhileABufferIsOutIsPassedOnByItsCompletion) {
    EXPECT_EQ(Process({Queue::Keeps}), STATUS_PENDING);
    ASSERT_NE(context->heldFrame, nullptr);
    auto second = Read(pin, kStreamFrameBytes);
    EXPECT_EQ(Process({Queue::Keeps}), STATUS_PENDING);
    EXPECT_EQ(context->attemptProcessing, 1);
    EXPECT_EQ(Words().encoderInFlight, 1);
    EXPECT_EQ(context->references, 2);
    gScript = {Queue::Keeps, 0, 700, 0};
    CompleteKept(context);
    EXPECT_TRUE(frame->Done());
    EXPECT_EQ(frame->Header().DataUsed, 700u);
    EXPECT_EQ(context->attemptProcessing, 0);
    EXPECT_EQ(context->heldFrame, nullptr);
    EXPECT_EQ(context->references, 1);
    EXPECT_FALSE(second->Done());
    EXPECT_EQ(Process({Queue::CompletesInside, 0, 300, 0}), STATUS_PENDING);
    EXPECT_TRUE(second->Done());
}

// The transcoder's outputs end the stream with a frame of their own, empty when the chip had nothing left;
// an output frame without the end never carries the flag.
TEST_F(EncoderPinsTest, TranscoderOutputFramesCarryTheEndOnlyWhenTheChipSaysSo) {
    const devhost::Handle filter = OpenTranscoder();
    devhost::Handle in = 0, out = 0;
    ASSERT_EQ(CreateTcPin(filter, 0, &in), STATUS_SUCCESS);
    ASSERT_EQ(CreateTcPin(filter, 6, &out), STATUS_SUCCESS);
    ASSERT_EQ(SetState(out, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    PinContext* p = PinContextOf(static_cast<ks::Pin*>(ks::FileTarget::FromFile(PinFile(out)))->Public());
    ASSERT_NE(p, nullptr);
    struct Case {
        const char* what;
        ULONG bytes;
        UCHAR endOfStream;
        ULONG options;  // the frame's own flags before
        bool completed;
    };
    const Case cases[] = {
        {"data", 900, 0, KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM, true},
        {"the last data", 900, 1, 0, true},
        {"the end alone", 0, 1, 0, true},
        {"nothing", 0, 0, 0, false},
    };
    std::vector<std::shared_ptr<ks::testing::TestFrame>> frames;  // the framework's until they end
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto frame = frames.emplace_back(std::make_shared<ks::testing::TestFrame>(kStreamFrameBytes, 0));
        frame->Get().Header().OptionsFlags = c.options;
        ks::SendFrame(PinFile(out), IOCTL_KS_READ_STREAM, frame->Get());
        gScript = {Queue::CompletesInside, 0, c.bytes, c.endOfStream};
        gDone = TcOutputDone;
        EXPECT_EQ(ProcessHeldFrame(p, BufferCount::Encoder, 4, ScriptedQueue), STATUS_PENDING);
        EXPECT_EQ(frame->Done(), c.completed);
        if (c.completed) {
            EXPECT_EQ(frame->Header().DataUsed, c.bytes);
            EXPECT_EQ((frame->Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0,
                      c.endOfStream == 1);
        }
        EXPECT_EQ(p->heldFrame, nullptr);
        EXPECT_EQ(p->references, 1);
    }
    for (devhost::Handle h : {out, in, filter}) {
        machine->door().close(h);
    }
}

}  // namespace
}  // namespace zq2avs
