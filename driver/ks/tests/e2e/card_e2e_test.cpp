// The driver end to end through the device host's socket door, as user mode reaches it: every board starts,
// publishes its filters and goes; crossbar routes reach the decoder; a tune with its notices reaches the
// tuner, the data service and the decoder; the capture pins stream pictures, captions and the station's tone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/ks/capture_pins.h"
#include "driver/ks/data_ranges.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/tests/e2e/door_fixture.h"
#include "driver/ks/tests/vbi_slicer.h"
#include "hardware/board/board_model.h"
#include "hardware/chip/board_kinds.h"

namespace zq2avs {
namespace {

using devhost::DevInst;
using devhost::Handle;
using hardware::BoardKind;
using testing::DriverPoolCount;
using testing::StreamPin;

// These are indexes into the capture filter's pins; the analogue video pin's medium is looked up
// in the filter's descriptors with the same number.
constexpr ULONG kAnalogVideoPin = 0;
constexpr ULONG kPreviewPin = 4;
constexpr ULONG kPcmPin = 5;
constexpr ULONG kVbiPin = 6;
// 720 x 480 pixels at 2 bytes each.
constexpr ULONG kPreviewBytes = 691200;
constexpr UCHAR kChannel7 = 7;
constexpr ULONG kChannel7Hz = 175250000;

// The writes a board chip acknowledged (its reads depend on when a poll ran).
std::vector<std::vector<std::uint8_t>> WritesTo(const hardware::BoardDevice& chip) {
    std::vector<std::vector<std::uint8_t>> writes;
    for (const hardware::I2cTransfer& t : chip.Transfers()) {
        if (t.direction == hardware::I2cDirection::Write && t.acked) {
            writes.push_back(t.bytes);
        }
    }
    return writes;
}

// Turns a data range into the one concrete format the tests ask for. The copied header still
// carries the size of a range, so FormatSize is set again; width and image size are fixed to 720
// and 691200 bytes, and the rest, height included, comes from the range.
KS_DATAFORMAT_VIDEOINFOHEADER PreviewFormat(const KS_DATARANGE_VIDEO& range) {
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    f.DataFormat = range.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.DataFormat.SampleSize = kPreviewBytes;
    f.VideoInfoHeader = range.VideoInfoHeader;
    f.VideoInfoHeader.bmiHeader.biWidth = 720;
    f.VideoInfoHeader.bmiHeader.biSizeImage = kPreviewBytes;
    return f;
}

// The sampling is taken from the driver's VBI range as it stands; only the size has to change from
// that of a range to that of a format.
KS_DATAFORMAT_VBIINFOHEADER VbiFormat() {
    KS_DATAFORMAT_VBIINFOHEADER f{};
    f.DataFormat = VbiRange.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.VBIInfoHeader = VbiRange.VBIInfoHeader;
    return f;
}

// Adds crossbar, tuner and notice requests to the door fixture. Handles taken through its Open are
// remembered and closed in TearDown, newest first; a test that removes its card itself uses
// client->Open and closes the handle before the removal.
class CardDoorTest : public testing::DoorTest {
  protected:
    Handle Open(DevInst card, UCHAR kind, UCHAR channel = 1) {
        const Handle h = client->Open(card, kind, channel);
        opened.push_back(h);
        return h;
    }
    NTSTATUS Route(Handle crossbar, ULONG input, ULONG output) {
        KSPROPERTY_CROSSBAR_ROUTE_S r{};
        r.IndexInputPin = input;
        r.IndexOutputPin = output;
        return client
            ->Send(crossbar, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET, r)
            .status;
    }
    // Asks which input feeds `output`. The input index starts at 0, which is also a real input, so
    // the status check is what tells a failed query from a route to input 0.
    ULONG Routed(Handle crossbar, ULONG output) {
        KSPROPERTY_CROSSBAR_ROUTE_S r{};
        r.IndexOutputPin = output;
        EXPECT_EQ(
            client
                ->Send(crossbar, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_GET, r)
                .status,
            STATUS_SUCCESS);
        return r.IndexInputPin;
    }
    NTSTATUS Tune(Handle tuner, ULONG hertz) {
        KSPROPERTY_TUNER_FREQUENCY_S f{};
        f.Frequency = hertz;
        f.TuningFlags = KS_TUNER_TUNING_EXACT;
        return client->Send(tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET, f)
            .status;
    }
    // Sends the notice's bytes as a stream request on the analogue video pin and waits for it to
    // come back. A request that does not finish gives STATUS_TIMEOUT; otherwise the answer is the
    // request's own status.
    NTSTATUS Notice(StreamPin& analog, ULONG flags) {
        const KS_TVTUNER_CHANGE_INFO notice{flags, 1, 1, kChannel7};
        auto end = client->Start(analog, 0, true, {reinterpret_cast<const UCHAR*>(&notice), sizeof notice}, 0,
                                 0, sizeof notice);
        return client->Finish(*end) ? end->status : STATUS_TIMEOUT;
    }
    void CloseAll() {
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
            door->close(*it);
        }
        opened.clear();
    }
    void TearDown() override {
        CloseAll();
        DoorTest::TearDown();
    }

    std::vector<Handle> opened;
};

TEST_F(CardDoorTest, EveryBoardStartsPublishesItsFiltersAndGoesWithNothingLeft) {
    const std::set<std::string> published = {
        "Kelm Zq2 Capture",   "Kelm Zq2 Capture 2", "Kelm Zq2 Raw Video",  "Kelm Zq2 Raw Video 2",
        "Kelm Zq2 Encoder",   "Kelm Zq2 Encoder 2", "Kelm Zq2 Transcoder", "Kelm Zq2 Tuner",
        "Kelm Zq2 Tuner 2",   "Kelm Zq2 TVAudio",   "Kelm Zq2 TVAudio 2",  "Kelm Zq2 CrossBar",
        "Kelm Zq2 CrossBar 2"};
    for (const hardware::BoardDescription& board : hardware::kBoards) {
        SCOPED_TRACE(board.name);
        const DevInst card = AddCard(board.kind);
        ASSERT_NE(card, 0u);
        std::set<std::string> names;
        // A filter may be listed under more than one category; the set keeps a name once, and the
        // comparison fails on missing as well as on extra names.
        for (const GUID* category : {&KSCATEGORY_CAPTURE, &KSCATEGORY_ENCODER, &KSCATEGORY_DATATRANSFORM,
                                     &KSCATEGORY_TVTUNER, &KSCATEGORY_TVAUDIO, &KSCATEGORY_CROSSBAR}) {
            for (const auto& i : client->Interfaces(card, *category)) {
                names.insert(i.friendlyName);
            }
        }
        EXPECT_EQ(names, published);
        // Channel 1's crossbar has ten pins only on the board maker's boards that select it by subsystem.
        for (UCHAR channel : {1, 2}) {
            // Opened past Open() and closed by hand, since the card is removed inside this loop
            // and no handle to it should outlast that.
            const Handle crossbar = client->Open(card, kKindCrossbar, channel);
            ULONG pins = 0;
            EXPECT_EQ(
                client->Word(crossbar, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &pins),
                STATUS_SUCCESS);
            EXPECT_EQ(pins, channel == 1 && board.kind == BoardKind::DualCx2584xCrossbar ? 10u : 7u);
            door->close(crossbar);
        }
        EXPECT_EQ(admin->Run("remove " + std::to_string(card)), "ok");
        EXPECT_EQ(DriverPoolCount(), 0);
        EXPECT_TRUE(client->Interfaces(card, KSCATEGORY_CAPTURE).empty());
    }
}

// Each route of channel 1's crossbar sends the decoder's sequence for that input, and Route Get reports it.
TEST_F(CardDoorTest, CrossbarRoutesReachTheDecoderAndReadBack) {
    for (BoardKind kind : {BoardKind::DualCx2584x, BoardKind::DualPagedDecoder}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const DevInst card = AddCard(kind);
        hardware::BoardDevice* decoder = Host().card(card)->Board().Decoder(0);
        ASSERT_NE(decoder, nullptr);
        const Handle crossbar = client->Open(card, kKindCrossbar);
        struct Row {
            ULONG input, output;
            hardware::PictureKind shows;
        };
        // Output 0 is the video output and output 1 the audio output. Input 0 is the tuner, which
        // shows no signal because nothing has been tuned here; in the two audio rows `shows` is
        // not looked at.
        const Row rows[] = {{1, 0, hardware::PictureKind::Input2},
                            {2, 0, hardware::PictureKind::Input3},
                            {0, 0, hardware::PictureKind::NoSignal},
                            {4, 1, hardware::PictureKind::NoSignal},
                            {3, 1, hardware::PictureKind::NoSignal}};
        for (const Row& r : rows) {
            SCOPED_TRACE(r.input);
            // Emptied before each route, so the writes found afterwards belong to that route
            // alone.
            decoder->ClearTransfers();
            ASSERT_EQ(Route(crossbar, r.input, r.output), STATUS_SUCCESS);
            EXPECT_FALSE(WritesTo(*decoder).empty());
            EXPECT_EQ(Routed(crossbar, r.output), r.input);
            if (r.output == 0) {
                EXPECT_EQ(Host().card(card)->Board().Signal(0).kind, r.shows);
            }
        }
        door->close(crossbar);
        EXPECT_EQ(admin->Run("remove " + std::to_string(card)), "ok");
    }
}

// A tune as a graph does it: BEGIN on the analogue video pin, the frequency through the tuner set, END. The
// tuner's bytes go out, the data service pauses and resumes, the decoder's tuning hooks run, and the preview
// shows the station.
TEST_F(CardDoorTest, ATuneWithItsNoticesReachesTunerDecoderAndPicture) {
    const DevInst card = AddCard();
    hardware::BoardModel& board = Host().card(card)->Board();
    DeviceState* state = State(card);
    // The decoder must be on the tuner's input before the tune, or the station would not show in
    // the preview.
    ASSERT_EQ(Route(Open(card, kKindCrossbar), 0, 0), STATUS_SUCCESS);
    const Handle tuner = Open(card, kKindTuner);
    const Handle capture = Open(card, kKindCapture);
    StreamPin analog, preview, vbi;
    const KSPIN_DESCRIPTOR& analogPin = CaptureFilter1.PinDescriptors[kAnalogVideoPin].PinDescriptor;
    ASSERT_EQ(
        client->CreateStreamPin(capture, kAnalogVideoPin, AnalogVideoRange, analog, 1, &analogPin.Mediums[0]),
        STATUS_SUCCESS);
    ASSERT_EQ(client->CreateStreamPin(capture, kPreviewPin, PreviewFormat(PreviewYuy2Range), preview, 2),
              STATUS_SUCCESS);
    ASSERT_EQ(client->CreateStreamPin(capture, kVbiPin, VbiFormat(), vbi, 1), STATUS_SUCCESS);
    for (Handle pin : {preview.pin, vbi.pin, analog.pin}) {
        ASSERT_EQ(client->Run(pin), STATUS_SUCCESS);
    }
    // Taken before the tune, as the picture the later frame has to differ from. It is copied out,
    // so it does not depend on the read's buffer staying unchanged.
    auto before = client->Read(preview, 0);
    ASSERT_EQ(before->status, STATUS_SUCCESS);
    const std::vector<std::uint8_t> noSignal(client->Data(preview, *before).begin(),
                                             client->Data(preview, *before).end());

    hardware::BoardDevice* decoder = board.Decoder(0);
    hardware::FirmwareTunerModel* tunerChip = board.FirmwareTuner(0);
    ASSERT_NE(tunerChip, nullptr);
    const ULONG channel = DecoderChannelFromIndex(state, 0);
    decoder->ClearTransfers();
    ASSERT_EQ(Notice(analog, KS_TVTUNER_CHANGE_BEGIN_TUNE), STATUS_SUCCESS);
    EXPECT_EQ(state->dataService[channel], 1u);
    const auto atBegin = WritesTo(*decoder);
    // The next VBI frame carries the notice.
    auto lines = client->Read(vbi, 0, sizeof(KS_VBI_FRAME_INFO));
    ASSERT_EQ(lines->status, STATUS_SUCCESS);
    KS_VBI_FRAME_INFO info;
    // Checked before the copy, which would read past the end of a shorter answer.
    ASSERT_GE(lines->extended.size(), sizeof info);
    std::memcpy(&info, lines->extended.data(), sizeof info);
    EXPECT_TRUE(info.dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE);
    EXPECT_EQ(info.TvTunerChangeInfo.dwChannel, kChannel7);

    tunerChip->ClearTransfers();
    ASSERT_EQ(Tune(tuner, kChannel7Hz), STATUS_SUCCESS);
    EXPECT_FALSE(WritesTo(*tunerChip).empty());
    decoder->ClearTransfers();
    ASSERT_EQ(Notice(analog, KS_TVTUNER_CHANGE_END_TUNE), STATUS_SUCCESS);
    EXPECT_EQ(state->dataService[channel], 0u);
    // One of the two notices causing decoder writes is enough, so the check fails only if both
    // lists are empty. The writes at BEGIN were saved above because the decoder's list has been
    // cleared since.
    EXPECT_FALSE(atBegin.empty() && WritesTo(*decoder).empty()) << "the decoder's tuning hooks ran";

    ASSERT_TRUE(client->Await([&] { return board.Signal(0).kind == hardware::PictureKind::Station; }));
    EXPECT_EQ(board.Signal(0).station->channel, kChannel7);
    // 100 ms is about three frame periods of 33.37 ms, time for pictures from before the tune to
    // pass.
    Pass(std::chrono::milliseconds(100));
    auto after = client->Read(preview, 1);
    ASSERT_EQ(after->status, STATUS_SUCCESS);
    ASSERT_EQ(after->header.dataUsed, kPreviewBytes);
    EXPECT_FALSE(std::ranges::equal(client->Data(preview, *after), noSignal));
    for (Handle pin : {analog.pin, vbi.pin, preview.pin}) {
        EXPECT_EQ(client->SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    }
}

// A tuned card: channel 1's crossbar on the tuner, the tuner on channel 7.
class TunedCardTest : public CardDoorTest {
  protected:
    // The route and the tune go first, and the capture filter is opened only once the station
    // shows, so a test creates its pins on a picture that is already there. The crossbar and tuner
    // handles stay open until TearDown.
    void SetUp() override {
        CardDoorTest::SetUp();
        card = AddCard();
        ASSERT_EQ(Route(Open(card, kKindCrossbar), 0, 0), STATUS_SUCCESS);
        ASSERT_EQ(Tune(Open(card, kKindTuner), kChannel7Hz), STATUS_SUCCESS);
        hardware::BoardModel& board = Host().card(card)->Board();
        ASSERT_TRUE(client->Await([&] { return board.Signal(0).kind == hardware::PictureKind::Station; }));
        capture = Open(card, kKindCapture);
    }
    DevInst card = 0;
    Handle capture = 0;
};

TEST_F(TunedCardTest, PreviewFramesInBothLayoutsAFramePeriodApart) {
    for (const KS_DATARANGE_VIDEO* range : {&PreviewUyvyRange, &PreviewYuy2Range}) {
        SCOPED_TRACE(range == &PreviewUyvyRange ? "UYVY" : "YUY2");
        StreamPin preview;
        ASSERT_EQ(client->CreateStreamPin(capture, kPreviewPin, PreviewFormat(*range), preview, 2),
                  STATUS_SUCCESS);
        ASSERT_EQ(client->Run(preview.pin), STATUS_SUCCESS);
        std::vector<LONGLONG> times;
        for (std::uint32_t i = 0; i < 4; ++i) {
            auto frame = client->Read(preview, i % 2, sizeof(KS_FRAME_INFO));
            ASSERT_EQ(frame->status, STATUS_SUCCESS);
            ASSERT_EQ(frame->header.dataUsed, kPreviewBytes);
            // 333667 units of 100 ns are 33.3667 ms, one frame at about 29.97 frames a second.
            EXPECT_EQ(frame->header.duration, 333667);
            EXPECT_TRUE(frame->header.optionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
            times.push_back(frame->header.presentationTime);
        }
        for (std::size_t i = 1; i < times.size(); ++i) {
            const LONGLONG step = times[i] - times[i - 1];
            // Whole frame periods apart (the reads may skip a frame between them), each within a tick.
            const double periods = static_cast<double>(step) / 333667.0;
            // The lower bound is needed because a step of 0 would round to 0 periods and pass the
            // next check. A skipped frame is fine: 667334 / 333667 = 2.0. The 0.01 allows about
            // 3337 units, a third of a millisecond.
            EXPECT_GE(periods, 0.99) << i;
            EXPECT_NEAR(periods, std::round(periods), 0.01) << i;
        }
        EXPECT_EQ(client->SetState(preview.pin, KSSTATE_STOP), STATUS_SUCCESS);
        door->close(preview.pin);
    }
}

TEST_F(TunedCardTest, VbiCaptionsAreTheStationsAndPcmFollowsTheAudioRoute) {
    // Used as it stands when the decoder module has no routine to report its rate. The PCM format
    // and the tone measurement below both use this number, so a wrong rate would shift the
    // measured frequency.
    ULONG rate = 48000;
    DecoderModule* m = State(card)->decoder;
    if (m->slots.getAudioSampleRate) {
        m->slots.getAudioSampleRate(m, DecoderChannelFromIndex(State(card), 0), &rate);
    }
    KSDATAFORMAT_WAVEFORMATEX_IMAGE pcmFormat{};
    pcmFormat.DataFormat = PcmOutRange.DataRange;
    pcmFormat.DataFormat.FormatSize = kWaveFormatExImageSize;
    // Stereo at 16 bits makes 4 bytes a sample pair, so 48000 Hz needs 192000 bytes a second.
    pcmFormat.WaveFormatEx = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    StreamPin preview, vbi, pcm;
    ASSERT_EQ(client->CreateStreamPin(capture, kPreviewPin, PreviewFormat(PreviewYuy2Range), preview, 1),
              STATUS_SUCCESS);
    ASSERT_EQ(client->CreateStreamPin(capture, kVbiPin, VbiFormat(), vbi, 1), STATUS_SUCCESS);
    ASSERT_EQ(client->CreateStreamPin(capture, kPcmPin, pcmFormat, pcm, 1), STATUS_SUCCESS);
    for (Handle pin : {preview.pin, vbi.pin, pcm.pin}) {
        ASSERT_EQ(client->Run(pin), STATUS_SUCCESS);
    }
    auto picture = client->Start(preview, 0, false);  // keeps the channel's stream busy meanwhile

    std::string text;
    for (int i = 0; i < 12; ++i) {
        auto frame = client->Read(vbi, 0, sizeof(KS_VBI_FRAME_INFO));
        ASSERT_EQ(frame->status, STATUS_SUCCESS);
        ASSERT_EQ(frame->header.dataUsed, kVbiFrameBytes);
        KS_VBI_FRAME_INFO info;
        ASSERT_GE(frame->extended.size(), sizeof info);
        std::memcpy(&info, frame->extended.data(), sizeof info);
        // Only frames flagged as field 1 are sliced, so the text is not mixed with data from the
        // other field.
        if (info.dwFrameFlags & KS_VBI_FLAG_FIELD1) {
            const auto data = client->Data(vbi, *frame);
            text += testing::SliceCaptions({data.begin(), data.end()});
        }
    }
    // An empty text would be found in any string, so a minimum length comes first. The row of
    // repeats is there because reading may start in the middle of a word: "07 CH07 " is found as
    // well.
    ASSERT_GE(text.size(), 8u);
    EXPECT_NE(std::string("CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 ").find(text),
              std::string::npos)
        << text;

    // The tone: the left channel's rising zero crossings over a fifth of a second of samples, from the
    // frames read after `skip` frames (those that may still carry the sound before a route).
    const auto toneHz = [&](int skip) {
        std::vector<std::int16_t> left;
        // Skipped frames add no samples, so the loop goes on until a fifth of a second is gathered
        // after them: 9600 samples at 48000 Hz.
        for (int read = 0; left.size() < rate / 5; ++read) {
            auto frame = client->Read(pcm, 0);
            EXPECT_EQ(frame->status, STATUS_SUCCESS);
            EXPECT_GT(frame->header.dataUsed, 0u);
            if (frame->status != STATUS_SUCCESS || frame->header.dataUsed == 0) {
                // A failed or empty read ends the measurement, since the loop might otherwise
                // never gather enough; 0 Hz then fails the comparison outside.
                return 0.0;
            }
            if (read < skip) {
                continue;
            }
            const auto data = client->Data(pcm, *frame);
            // A sample pair is 4 bytes with the left channel first; the right one is stepped over,
            // and an incomplete pair at the end is left out.
            for (std::size_t i = 0; i + 3 < data.size(); i += 4) {
                std::int16_t sample;
                std::memcpy(&sample, data.data() + i, sizeof sample);
                left.push_back(sample);
            }
        }
        int rising = 0;
        for (std::size_t i = 1; i < left.size(); ++i) {
            // A period counts once, at the step from below zero to zero or above.
            rising += left[i - 1] < 0 && left[i] >= 0;
        }
        // Crossings per sample times samples per second: 200 crossings in 9600 samples at 48000 Hz
        // give 1000 Hz. One crossing more or less shifts the result by 5 Hz, so the tolerance of
        // 20 covers about four.
        return rising * static_cast<double>(rate) / static_cast<double>(left.size());
    };
    EXPECT_NEAR(toneHz(0), hardware::TestTone(kChannel7).FrequencyHz(), 20.0);

    // The crossbar's audio output on the line input (4), then back on the tuner's sound (3).
    const Handle crossbar = Open(card, kKindCrossbar);
    ASSERT_EQ(Route(crossbar, 4, 1), STATUS_SUCCESS);
    EXPECT_NEAR(toneHz(4), hardware::TestTone::LineInput().FrequencyHz(), 20.0);
    ASSERT_EQ(Route(crossbar, 3, 1), STATUS_SUCCESS);
    EXPECT_NEAR(toneHz(4), hardware::TestTone(kChannel7).FrequencyHz(), 20.0);
    for (Handle pin : {pcm.pin, vbi.pin, preview.pin}) {
        EXPECT_EQ(client->SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    }
    // This request was started before the captions were read; it is collected last, after the pins
    // were stopped, and must have finished by then rather than stay outstanding.
    EXPECT_TRUE(client->Finish(*picture));
}

}  // namespace
}  // namespace zq2avs
