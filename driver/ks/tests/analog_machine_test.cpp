// The analogue sets through the device host's door on simulated cards: routes drive each board's decoder,
// a refused route changes nothing, the adapter library's frequency record tunes, a route on a card held
// in D3 gives up in bounded time, the debug set serves privileged doors only and within the card's bounds,
// and two cards with different decoders answer their own proc-amp ranges.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "driver/ks/analog_properties.h"
#include "driver/ks/analog_routes.h"
#include "driver/ks/capture_automation.h"
#include "driver/ks/guids.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/board/board_model.h"
#include "hardware/chip/board_kinds.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {
namespace {

using devhost::DevInst;
using devhost::Handle;
using devhost::IoctlResult;
using devhost::testing::Machine;
using hardware::BoardKind;

// Gives the interface category a filter kind is looked up under. Any kind other than the three
// named, kKindCapture among them, falls to the capture category.
const GUID& CategoryOf(UCHAR kind) {
    switch (kind) {
        case kKindTuner:
            return KSCATEGORY_TVTUNER;
        case kKindTvAudio:
            return KSCATEGORY_TVAUDIO;
        case kKindCrossbar:
            return KSCATEGORY_CROSSBAR;
        default:
            return KSCATEGORY_CAPTURE;
    }
}

// Picks the filter by two keys: the card's instance, because a machine can hold several cards, and
// the reference GUID, which is derived from kind and channel. Without a match it records a test
// failure and returns 0 instead of stopping the test. The caller closes the handle.
Handle OpenFilter(Machine& m, DevInst card, UCHAR kind, UCHAR channel) {
    std::vector<devhost::InterfaceInfo> found;
    EXPECT_EQ(m.door().enumerateInterfaces(CategoryOf(kind), found), STATUS_SUCCESS);
    for (const auto& i : found) {
        if (i.devInst == card && i.reference == FilterReferenceGuid(kind, channel)) {
            Handle h = 0;
            EXPECT_EQ(m.door().open(i.link, &h), STATUS_SUCCESS);
            return h;
        }
    }
    ADD_FAILURE() << "no filter of kind " << int{kind};
    return 0;
}

// A published record sent as the proxies send it: the whole record as the request and as the data.
template <class Record>
IoctlResult Send(Machine& m, Handle h, const GUID& set, ULONG id, ULONG verb, Record& record) {
    // The header is filled in here, so callers set only the payload fields, and one record can be
    // sent again with another id or verb.
    record.Property = {set, id, verb};
    // The reply is written into record, so the request is a separate copy that the answer cannot
    // overwrite.
    const Record request = record;
    return m.door().ioctl(h, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                          {reinterpret_cast<UCHAR*>(&record), sizeof record});
}

// In these tests output 0 carries video and output 1 audio. Only the status is returned, so that a
// test can expect a refusal as easily as a success.
NTSTATUS Route(Machine& m, Handle crossbar, ULONG input, ULONG output) {
    KSPROPERTY_CROSSBAR_ROUTE_S r{};
    r.IndexInputPin = input;
    r.IndexOutputPin = output;
    return Send(m, crossbar, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET, r)
        .status;
}

// Asks the filter instead of looking into the device state, so it checks what a client would see.
// The output goes in as IndexOutputPin and the answer comes back in IndexInputPin.
ULONG Routed(Machine& m, Handle crossbar, ULONG output) {
    KSPROPERTY_CROSSBAR_ROUTE_S r{};
    r.IndexOutputPin = output;
    EXPECT_EQ(Send(m, crossbar, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_GET, r)
                  .status,
              STATUS_SUCCESS);
    return r.IndexInputPin;
}

// The bytes of the acknowledged writes a board chip saw (its reads depend on when a poll ran).
std::vector<std::vector<std::uint8_t>> WritesTo(const hardware::BoardDevice& chip) {
    std::vector<std::vector<std::uint8_t>> writes;
    for (const hardware::I2cTransfer& t : chip.Transfers()) {
        if (t.direction == hardware::I2cDirection::Write && t.acked) {
            writes.push_back(t.bytes);
        }
    }
    return writes;
}

// On every board with a decoder, routing composite through the crossbar sends what the decoder module sends
// for that input, and the channel then shows the input's picture.
TEST(AnalogInHost, ARouteDrivesEachBoardsDecoder) {
    Machine m(testing::DriverOptions());
    for (const hardware::BoardDescription& board : hardware::kBoards) {
        SCOPED_TRACE(board.name);
        devhost::CardSpec spec;
        spec.board = board.kind;
        const DevInst card = m.addCard(spec);
        ASSERT_EQ(m.host().cardState(card), devhost::CardState::Started);
        DeviceState* state = testing::StateOf(m.host(), card);
        hardware::BoardModel& model = m.host().card(card)->Board();
        hardware::BoardDevice* chip = model.Decoder(0);
        // Filter channels count from 1 but the arrays of the state and the board model count from
        // 0, so the filter of channel 1 goes with Decoder(0), Signal(0) and inputKinds[0].
        const Handle crossbar = OpenFilter(m, card, kKindCrossbar, 1);
        if (!chip) {
            // The crossbar filter can be opened on a board without a decoder too, but a video
            // route on it has to fail.
            EXPECT_EQ(Route(m, crossbar, 1, 0), STATUS_UNSUCCESSFUL) << "no decoder takes the route";
        } else {
            // The transfer log also holds what was sent before this point. Without the clear,
            // those writes would end up in routed and the comparison below would fail.
            chip->ClearTransfers();
            ASSERT_EQ(Route(m, crossbar, 1, 0), STATUS_SUCCESS);
            const std::vector<std::vector<std::uint8_t>> routed = WritesTo(*chip);
            EXPECT_FALSE(routed.empty());
            // Crossbar input 0 is the tuner, so input 1 is the decoder's INPUT2 and input 2 its
            // INPUT3.
            EXPECT_EQ(model.Signal(0).kind, hardware::PictureKind::Input2);
            EXPECT_EQ(state->inputKinds[0].video, kVideoKindComposite);
            chip->ClearTransfers();
            DecoderModule* decoder = state->decoder;
            // Selects the same input directly on the module, whose slots answer 1 for success, and
            // expects the same bytes in the same order. This relies on setVideoInput writing to
            // the chip even when the input is already selected: a module that skipped unchanged
            // inputs would leave the second list empty.
            ASSERT_EQ(decoder->slots.setVideoInput(decoder, 0, DECODER_VIDEO_INPUT2, 0), 1u);
            EXPECT_EQ(WritesTo(*chip), routed);
        }
        // The handle is closed before the card goes, so the removal runs with no filter open, and
        // the next board starts on a machine without this card.
        m.door().close(crossbar);
        EXPECT_EQ(m.host().removeCard(card), STATUS_SUCCESS);
    }
}

// Fixture for tests on a single card. A test calls StartCard first and then opens its filters
// through Open, which remembers the handles so that they are closed even when an ASSERT leaves the
// test early.
class AnalogCardTest : public testing::CardTest {
  protected:
    Handle Open(UCHAR kind, UCHAR channel = 1) {
        const Handle h = OpenFilter(*machine, card, kind, channel);
        opened.push_back(h);
        return h;
    }
    void TearDown() override {
        // Closing goes through machine, which belongs to the base fixture, so it has to happen
        // before CardTest::TearDown.
        for (Handle h : opened) {
            machine->door().close(h);
        }
        CardTest::TearDown();
    }

    std::vector<Handle> opened;
};

TEST_F(AnalogCardTest, ARefusedRouteLeavesRouteAndRouteKindsAsTheyWere) {
    StartCard();
    const Handle crossbar = Open(kKindCrossbar);
    hardware::BoardDevice* chip = Sim().Board().Decoder(0);
    // Both outputs first get an input other than 0, so that a reset to the default would show up
    // just as a wrongly accepted route would.
    ASSERT_EQ(Route(*machine, crossbar, 2, 0), STATUS_SUCCESS);
    ASSERT_EQ(Route(*machine, crossbar, 4, 1), STATUS_SUCCESS);
    // The count is large so that both of the next routes meet a decoder chip that does not
    // acknowledge. NackNext(0) then drops what is left of it, because the last route of this test
    // needs a chip that answers.
    chip->NackNext(1000);
    EXPECT_EQ(Route(*machine, crossbar, 1, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Route(*machine, crossbar, 3, 1), STATUS_UNSUCCESSFUL);
    chip->NackNext(0);
    // A refused route must leave four places in agreement: the crossbar's answer, the state's
    // inputKinds, the decoder module's channel and the picture on the board. If the module's
    // cached input alone had moved, sending the cached routing again after a power change would
    // switch the picture to an input that was refused.
    EXPECT_EQ(Routed(*machine, crossbar, 0), 2u);
    EXPECT_EQ(Routed(*machine, crossbar, 1), 4u);
    EXPECT_EQ(state->inputKinds[0].video, kVideoKindSVideo);
    EXPECT_EQ(state->inputKinds[0].audio, kAudioKindLine);
    EXPECT_EQ(state->decoder->channels[0].videoInput, DECODER_VIDEO_INPUT3);
    EXPECT_EQ(state->decoder->channels[0].audioRoute, DECODER_AUDIO_LINE);
    EXPECT_EQ(Sim().Board().Signal(0).kind, hardware::PictureKind::Input3);
    // A good route after the refusals shows that the failure did not leave the crossbar stuck on
    // its old input.
    EXPECT_EQ(Route(*machine, crossbar, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(state->decoder->channels[0].videoInput, DECODER_VIDEO_TUNER);
    // No station has been tuned here, so the test only asks that the picture is no longer that of
    // Input3.
    EXPECT_NE(Sim().Board().Signal(0).kind, hardware::PictureKind::Input3);
}

// The adapter library sends the frequency record as instance data behind a bare header and as the data:
// an 80-byte request whose record sits 24 bytes late, and the 56-byte record as the data.
TEST_F(AnalogCardTest, TheAdaptersFrequencyRecordTunes) {
    StartCard();
    const Handle tuner = Open(kKindTuner);
    // The picture checked below is the one the decoder shows, so the tuner has to be its selected
    // input before a station can appear there.
    ASSERT_EQ(Route(*machine, Open(kKindCrossbar), 0, 0), STATUS_SUCCESS);
    constexpr ULONG kHertz = 175250000;
    // The first 24 bytes are the record's own KSPROPERTY and stay zero. The payload follows it,
    // with the frequency at byte 24, the tuning flags at 32 and the country at 48.
    UCHAR record[56] = {};
    auto put = [&](std::size_t at, ULONG v) { std::memcpy(record + at, &v, sizeof v); };
    put(24, kHertz);
    put(32, KS_TUNER_TUNING_EXACT);
    put(48, 1);
    // 24 bytes of header plus the 56-byte record make 80, which moves the frequency from byte 24
    // to byte 48 of the request. A handler that read the request at the usual offset would find
    // the zeros of the nested header and tune to 0 Hz.
    UCHAR request[80] = {};
    const KSPROPERTY header{PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET};
    std::memcpy(request, &header, sizeof header);
    std::memcpy(request + sizeof header, record, sizeof record);
    const IoctlResult r = machine->door().ioctl(tuner, IOCTL_KS_PROPERTY, request, record);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(state->tuner->tuners[0].frequency, kHertz);
    EXPECT_EQ(state->tuner->tuners[0].country, 1u);
    // The tuner locks after its settling time.
    EXPECT_TRUE(
        machine->runUntil([&] { return Sim().Board().Signal(0).kind == hardware::PictureKind::Station; }));
    const hardware::ChannelSignal signal = Sim().Board().Signal(0);
    // This has to be an ASSERT, because signal.station is dereferenced next and is only meaningful
    // for a station picture.
    ASSERT_EQ(signal.kind, hardware::PictureKind::Station);
    EXPECT_EQ(signal.station->frequencyHz, kHertz);

    KSPROPERTY_TUNER_FREQUENCY_S now{};
    ASSERT_EQ(
        Send(*machine, tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_GET, now).status,
        STATUS_SUCCESS);
    EXPECT_EQ(now.Frequency, kHertz);
    EXPECT_EQ(now.TuningFlags, KS_TUNER_TUNING_EXACT);
}

TEST_F(AnalogCardTest, ARouteOnACardHeldInD3GivesUpWithinItsBound) {
    StartCard();
    const Handle crossbar = Open(kKindCrossbar);
    ASSERT_EQ(Host().setDevicePower(card, PowerDeviceD3), STATUS_SUCCESS);
    // Times are taken from the host's clock on both sides of the call, so the difference is the
    // time the route spent waiting for power.
    const auto start = Host().clock().Now();
    EXPECT_EQ(Route(*machine, crossbar, 1, 0), STATUS_DEVICE_NOT_READY);
    const auto waited = Host().clock().Now() - start;
    // Both bounds matter: a refusal given at once would fail the lower one, and a wait without end
    // the upper one. The extra 500 ms leaves room for the request itself.
    EXPECT_GE(waited, std::chrono::milliseconds(kPowerGateWaitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(kPowerGateWaitMs + 500));
    // The route that timed out was not recorded, so output 0 still answers input 0. The card is
    // still in D3 here, so this also shows that reading a route does not need power.
    EXPECT_EQ(Routed(*machine, crossbar, 0), 0u);
    ASSERT_EQ(Host().setDevicePower(card, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(Route(*machine, crossbar, 1, 0), STATUS_SUCCESS);
}

TEST_F(AnalogCardTest, CaptureSetsThroughTheFilter) {
    StartCard();
    // Channel 2 is index 1 in the state and the decoder. A handler that always worked on the first
    // channel would fail the checks on videoStandard[1] and channels[1] at the end.
    const Handle capture = Open(kKindCapture, 2);
    KSPROPERTY_VIDEODECODER_CAPS_S caps{};
    ASSERT_EQ(Send(*machine, capture, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS,
                   KSPROPERTY_TYPE_GET, caps)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(caps.StandardsSupported, 0xD27F3u);
    EXPECT_EQ(caps.HSyncPerVSync, 6u);
    KSPROPERTY_VIDEODECODER_STATUS_S status{};
    ASSERT_EQ(Send(*machine, capture, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS,
                   KSPROPERTY_TYPE_GET, status)
                  .status,
              STATUS_SUCCESS);
    DecoderModule* decoder = state->decoder;
    USHORT lines = 0;
    // The decoder may have no line count to give and then answers 0. The status property still
    // succeeds in that case and must report 0 lines.
    const ULONG counted = decoder->slots.getLineCount(decoder, 1, &lines);
    EXPECT_EQ(status.NumberOfLines, counted ? lines : 0u);
    KSPROPERTY_VIDEOPROCAMP_S amp{};
    amp.Value = 100;
    ASSERT_EQ(Send(*machine, capture, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST,
                   KSPROPERTY_TYPE_SET, amp)
                  .status,
              STATUS_SUCCESS);
    // Cleared so that the 100 checked below can only come from the driver and not from the record
    // just sent.
    amp = {};
    ASSERT_EQ(Send(*machine, capture, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST,
                   KSPROPERTY_TYPE_GET, amp)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(amp.Value, 100);
    // The Set went out with Flags 0, yet the Get has to report manual control.
    EXPECT_EQ(amp.Flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
    KSPROPERTY_VIDEODECODER_S standard{};
    standard.Value = KS_AnalogVideo_PAL_B;
    EXPECT_EQ(Send(*machine, capture, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                   KSPROPERTY_TYPE_SET, standard)
                  .status,
              STATUS_SUCCESS);
    // The standard is kept twice, in the device state and in the decoder module's channel, and one
    // Set has to update both.
    EXPECT_EQ(state->videoStandard[1], KS_AnalogVideo_PAL_B);
    EXPECT_EQ(state->decoder->channels[1].videoStandard, static_cast<LONG>(KS_AnalogVideo_PAL_B));
}

// ---- Debug set

// A debug Get: the property header, then the access record and four spare bytes.
IoctlResult DebugGet(Machine& m, Handle h, ULONG id, analog::DebugAccess access, std::vector<UCHAR>& reply) {
    // 24 bytes of property header, 16 of access record and 4 spare make 44.
    UCHAR request[44] = {};
    const KSPROPERTY header{KSPROPSETID_Zq2Debug, id, KSPROPERTY_TYPE_GET};
    std::memcpy(request, &header, sizeof header);
    std::memcpy(request + sizeof header, &access, sizeof access);
    // The size of reply is the output length the driver sees, so a test picks the buffer size
    // through the vector it passes.
    return m.door().ioctl(h, IOCTL_KS_PROPERTY, request, reply);
}

// Unlike in a Get, the access record of a Set travels in the data buffer, in front of the bytes to
// write. Its place in the request behind the header stays zero.
IoctlResult DebugSet(Machine& m, Handle h, ULONG id, analog::DebugAccess access, std::vector<UCHAR> bytes) {
    const KSPROPERTY header{KSPROPSETID_Zq2Debug, id, KSPROPERTY_TYPE_SET};
    std::vector<UCHAR> data(sizeof access);
    std::memcpy(data.data(), &access, sizeof access);
    data.insert(data.end(), bytes.begin(), bytes.end());
    // Pads the data to at least 20 bytes, the 16-byte record and one 4-byte word. The length
    // inside access is left as given, so a test can claim more bytes than it sends.
    data.resize(std::max<std::size_t>(data.size(), 20));
    UCHAR request[44] = {};
    std::memcpy(request, &header, sizeof header);
    return m.door().ioctl(h, IOCTL_KS_PROPERTY, request, data);
}

TEST_F(AnalogCardTest, DebugRequestsAreRefusedOnAnOrdinaryDoor) {
    StartCard();
    const Handle capture = Open(kKindCapture);
    std::vector<UCHAR> reply(64);
    // The accesses in this test are one aligned word each, with enough buffer for it, so the
    // denial comes from the kind of door and not from a bounds check.
    const analog::DebugAccess reg{7, analog::kDebugKindRegister, 4, chip::reg::kChipId};
    EXPECT_EQ(DebugGet(*machine, capture, KSPROPERTY_ZQ2DEBUG_REGISTER, reg, reply).status,
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(DebugSet(*machine, capture, KSPROPERTY_ZQ2DEBUG_REGISTER, reg, {0, 0, 0, 0}).status,
              STATUS_ACCESS_DENIED);
    const analog::DebugAccess mem{7, analog::kDebugKindMemory, 4, 0};
    EXPECT_EQ(DebugGet(*machine, capture, KSPROPERTY_ZQ2DEBUG_MEMORY, mem, reply).status,
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(DebugSet(*machine, capture, KSPROPERTY_ZQ2DEBUG_MEMORY, mem, {1, 2, 3, 4}).status,
              STATUS_ACCESS_DENIED);
}

TEST(AnalogInHost, DebugRequestsOnAPrivilegedDoorStayWithinTheCard) {
    devhost::HostOptions options = testing::DriverOptions();
    // The options are handed to the Machine's constructor, so the flag has to be set before m is
    // built.
    options.privilegedDoor = true;
    Machine m(options);
    const DevInst card = m.addCard({});
    ASSERT_EQ(m.host().cardState(card), devhost::CardState::Started);
    chip::ChipContext* c = testing::StateOf(m.host(), card)->chip;
    const Handle capture = OpenFilter(m, card, kKindCapture, 1);
    const ULONG R = KSPROPERTY_ZQ2DEBUG_REGISTER;
    const ULONG M = KSPROPERTY_ZQ2DEBUG_MEMORY;

    // Registers: length 6 reads two words and answers 24 bytes.
    std::vector<UCHAR> reply(64, 0xEE);
    IoctlResult r =
        DebugGet(m, capture, R, {0x1234, analog::kDebugKindRegister, 6, chip::reg::kChipId}, reply);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // The length is rounded up to whole words, 6 to 8, and the 16-byte access record comes back in
    // front of the data: 16 + 8 = 24.
    EXPECT_EQ(r.information, 24u);
    analog::DebugAccess head{};
    std::memcpy(&head, reply.data(), sizeof head);
    EXPECT_EQ(head.tag, 0x1234u);
    EXPECT_EQ(head.kind, analog::kDebugKindRegister);
    ULONG word = 0;
    std::memcpy(&word, reply.data() + 16, 4);
    EXPECT_EQ(word, c->chipId);

    // Bounds: misaligned, past the window, a reply buffer too small, the wrong kind.
    const ULONG window = c->registersLength;
    EXPECT_EQ(DebugGet(m, capture, R, {0, analog::kDebugKindRegister, 4, 2}, reply).status,
              STATUS_INVALID_PARAMETER);
    // The start, window - 4, is still inside, but 8 bytes from there would end 4 past the window.
    // The check has to cover the end of the access and not just its offset.
    EXPECT_EQ(DebugGet(m, capture, R, {0, analog::kDebugKindRegister, 8, window - 4}, reply).status,
              STATUS_INVALID_PARAMETER);
    // 0xFFFFFFFC + 4 wraps to 0 in 32 bits, so a bounds check that added offset and length in a
    // ULONG would accept this one.
    EXPECT_EQ(DebugGet(m, capture, R, {0, analog::kDebugKindRegister, 4, 0xFFFFFFFC}, reply).status,
              STATUS_INVALID_PARAMETER);
    std::vector<UCHAR> small(20);
    // The access itself is valid, but its answer takes 16 + 8 = 24 bytes and small has 20. That
    // gets a status of its own, apart from the bounds errors.
    EXPECT_EQ(DebugGet(m, capture, R, {0, analog::kDebugKindRegister, 8, 0}, small).status,
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(DebugGet(m, capture, R, {0, analog::kDebugKindMemory, 4, 0}, reply).status,
              STATUS_INVALID_PARAMETER);
    // A Set whose length runs past the data it sent.
    EXPECT_EQ(
        DebugSet(m, capture, R, {0, analog::kDebugKindRegister, 64, chip::reg::kChipId}, {0, 0, 0, 0}).status,
        STATUS_INVALID_PARAMETER);

    // Memory: length 0 answers the header only; a write reads back; the end of memory is the bound.
    const ULONG top = c->dramSize ? c->dramSize : c->frameBufferLength;
    r = DebugGet(m, capture, M, {9, analog::kDebugKindMemory, 0, 0}, reply);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 16u);
    const std::vector<UCHAR> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    // 8 bytes from top - 8 end exactly at top, the last access that must still be accepted.
    ASSERT_EQ(DebugSet(m, capture, M, {9, analog::kDebugKindMemory, 8, top - 8}, bytes).status,
              STATUS_SUCCESS);
    r = DebugGet(m, capture, M, {9, analog::kDebugKindMemory, 8, top - 8}, reply);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 24u);
    EXPECT_EQ(std::vector<UCHAR>(reply.begin() + 16, reply.begin() + 24), bytes);
    // The same offset with length 16 would end 8 bytes past the end of memory.
    EXPECT_EQ(DebugGet(m, capture, M, {9, analog::kDebugKindMemory, 16, top - 8}, reply).status,
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DebugSet(m, capture, M, {9, analog::kDebugKindMemory, 4, top - 2}, {1, 2, 3, 4}).status,
              STATUS_INVALID_PARAMETER);
    // Here the data falls short: the record claims 100 bytes and only 4 follow it, so honouring
    // the length would read beyond the request's buffer.
    EXPECT_EQ(DebugSet(m, capture, M, {9, analog::kDebugKindMemory, 100, 0}, {1, 2, 3, 4}).status,
              STATUS_INVALID_PARAMETER);
    m.door().close(capture);
}

// ---- Proc-amp tables per card

struct Range {
    NTSTATUS status;
    KSPROPERTY_STEPPING_LONG stepping;
};

// The answer to a basic support request is three records in a row: the description, a members
// header and the stepping range. Only the last is returned, together with the status.
Range ProcAmpRange(Machine& m, Handle capture, ULONG id) {
    KSPROPERTY request{PROPSETID_VIDCAP_VIDEOPROCAMP, id, KSPROPERTY_TYPE_BASICSUPPORT};
    // Room for exactly one stepping range. The buffer starts zeroed, so after a failed request the
    // copied range is all zeros and the caller has to look at status first.
    std::vector<UCHAR> reply(sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                             sizeof(KSPROPERTY_STEPPING_LONG));
    Range out{};
    out.status = m.door()
                     .ioctl(capture, IOCTL_KS_PROPERTY,
                            {reinterpret_cast<const UCHAR*>(&request), sizeof request}, reply)
                     .status;
    std::memcpy(&out.stepping,
                reply.data() + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER),
                sizeof out.stepping);
    return out;
}

TEST(AnalogInHost, CardsWithDifferentDecodersAnswerTheirOwnProcAmpRanges) {
    Machine m(testing::DriverOptions());
    devhost::CardSpec paged;
    paged.board = BoardKind::DualPagedDecoder;
    const DevInst a = m.addCard(paged);
    const DevInst b = m.addCard({});
    for (DevInst card : {a, b}) {
        SCOPED_TRACE(card);
        ASSERT_EQ(m.host().cardState(card), devhost::CardState::Started);
        DecoderModule* decoder = testing::StateOf(m.host(), card)->decoder;
        const Handle capture = OpenFilter(m, card, kKindCapture, 1);
        for (ULONG id = 0; id < 5; ++id) {
            LONG step = 0, minimum = 0, maximum = 0;
            // The decoder module numbers its controls from 1 and the KS property ids start at 0,
            // hence id + 1. The expected range is asked from the card's own module, so no limits
            // are written into the test.
            ASSERT_EQ(decoder->slots.getProcAmpRange(decoder, 0, id + 1, &step, &minimum, &maximum), 1u);
            const Range r = ProcAmpRange(m, capture, id);
            ASSERT_EQ(r.status, STATUS_SUCCESS) << id;
            EXPECT_EQ(r.stepping.Bounds.SignedMinimum, minimum) << id;
            EXPECT_EQ(r.stepping.Bounds.SignedMaximum, maximum) << id;
            EXPECT_EQ(static_cast<LONG>(r.stepping.SteppingDelta), step) << id;
        }
        m.door().close(capture);
    }
    // The two decoders differ, so the cards' answers do.
    LONG sharpest[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Handle capture = OpenFilter(m, i == 0 ? a : b, kKindCapture, 2);
        sharpest[i] =
            ProcAmpRange(m, capture, KSPROPERTY_VIDEOPROCAMP_SHARPNESS).stepping.Bounds.SignedMaximum;
        m.door().close(capture);
    }
    // Without this the loop above would prove little: if both decoders had equal ranges, two cards
    // sharing one table would pass it too.
    EXPECT_NE(sharpest[0], sharpest[1]);

    // A control a card's decoder cannot take leaves that card's set: requests for it find no item.
    ProcAmpRetireControl(&testing::StateOf(m.host(), b)->captureAutomation, DECODER_PROCAMP_HUE);
    const Handle capture = OpenFilter(m, b, kKindCapture, 1);
    KSPROPERTY_VIDEOPROCAMP_S amp{};
    EXPECT_EQ(
        Send(m, capture, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE, KSPROPERTY_TYPE_GET, amp)
            .status,
        STATUS_NOT_FOUND);
    // Brightness still answers, so retiring hue removes that one item and leaves the rest of the
    // set in place.
    EXPECT_EQ(Send(m, capture, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                   KSPROPERTY_TYPE_GET, amp)
                  .status,
              STATUS_SUCCESS);
    m.door().close(capture);
}

}  // namespace
}  // namespace zq2avs
