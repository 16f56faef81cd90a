// The encoder's MPEG output pin and the transcoder filter on the simulated card: a program stream ffprobe
// reads, settings that outlive the filter, the transcoder's pin-kind claims and single instance, and a file
// fed through the transcoder in frames the chip consumes in part, ended by an empty frame and answered by an
// output frame with the end of the stream.

#include <gtest/gtest.h>

#include <vector>

#include "driver/ks/data_ranges.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/tests/streaming_fixture.h"
#include "hardware/media/testing/ffmpeg_tools.h"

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

}  // namespace
}  // namespace zq2avs
