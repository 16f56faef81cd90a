// What keeps cards and requests apart end to end: chip commands sent past the door's own filter still run
// only when they are I2C or GPIO blocks, and from the driver's copy; a preview buffer the firmware never
// gives back outlives its pin's stop and close; two cards' board devices see only their own card's bus
// traffic; and a card that goes takes nothing of the other card's with it (decoder records and keys, tuner
// firmware records, proc-amp tables).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/core/gpio_state.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/ks/capture_automation.h"
#include "driver/ks/capture_pins.h"
#include "driver/ks/data_ranges.h"
#include "driver/ks/device_control.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/tests/e2e/door_fixture.h"
#include "hardware/board/board_model.h"
#include "hardware/streams/stream_wire.h"
#include "platform/devhost/in_process_door.h"
#include "platform/kernel/irp.h"

namespace zq2avs {
namespace {

using devhost::DevInst;
using devhost::Handle;
using hardware::BoardKind;
using testing::StreamPin;

constexpr ULONG kPreviewPin = 4;
constexpr ULONG kPreviewBytes = 691200;
constexpr ULONG kMpegOutPin = 2;

KS_DATAFORMAT_VIDEOINFOHEADER PreviewFormat() {
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    f.DataFormat = PreviewUyvyRange.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.DataFormat.SampleSize = kPreviewBytes;
    f.VideoInfoHeader = PreviewUyvyRange.VideoInfoHeader;
    f.VideoInfoHeader.bmiHeader.biWidth = 720;
    f.VideoInfoHeader.bmiHeader.biSizeImage = kPreviewBytes;
    return f;
}

struct MpegFormat {
    KSDATAFORMAT header;
    KS_MPEGVIDEOINFO2 info;
};

MpegFormat EncoderFormat() {
    MpegFormat f{};
    f.header = EncoderMpegPsRange.DataRange;
    f.header.FormatSize = sizeof f;
    f.info = EncoderMpegPsRange.VideoInfoHeader;
    return f;
}

// A chip command block as user mode fills it in.
std::vector<UCHAR> Block(ULONG command, ULONG bytes) {
    std::vector<UCHAR> b(bytes);
    chip::HalCommandBlock h{};
    h.size = bytes;
    h.command = command;
    h.status = chip::HAL_STATUS_PENDING;
    h.timeoutMs = 0xFFFFFFFF;
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

ULONG WordAt(const std::vector<UCHAR>& b, std::size_t offset) {
    ULONG v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

void SetWordAt(std::vector<UCHAR>& b, std::size_t offset, ULONG v) {
    std::memcpy(b.data() + offset, &v, sizeof v);
}

// A device control sent the way the host sends its clients' requests, but without the door's own checks.
struct PastTheDoor {
    std::vector<UCHAR> block;
    std::atomic<bool> done{false};
    IO_STATUS_BLOCK result{};

    NTSTATUS Send(PFILE_OBJECT file) {
        return kernel::SendDeviceControl(file, IOCTL_HAL_COMMAND, nullptr, 0, block.data(),
                                         static_cast<ULONG>(block.size()), UserMode,
                                         kernel::Privilege::Ordinary, [this](const IO_STATUS_BLOCK& r) {
                                             result = r;
                                             done = true;
                                         });
    }
};

class GuardDoorTest : public testing::DoorTest {
  protected:
    // A pin of the card's encoder opened on the host's side, whose file takes the device controls.
    PFILE_OBJECT HostPinFile(DevInst card) {
        std::vector<devhost::InterfaceInfo> found;
        machine->door().enumerateInterfaces(KSCATEGORY_ENCODER, found);
        for (const auto& i : found) {
            if (i.devInst == card && i.reference == FilterReferenceGuid(kKindEncoder, 1)) {
                EXPECT_EQ(machine->door().open(i.link, &hostFilter), STATUS_SUCCESS);
            }
        }
        KSPIN_CONNECT connect{};
        connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
        connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
        connect.PinId = kMpegOutPin;
        connect.Priority = {KSPRIORITY_NORMAL, 1};
        const MpegFormat format = EncoderFormat();
        std::vector<UCHAR> bytes(sizeof connect + sizeof format);
        std::memcpy(bytes.data(), &connect, sizeof connect);
        std::memcpy(bytes.data() + sizeof connect, &format, sizeof format);
        EXPECT_EQ(machine->door().createPin(hostFilter, bytes, &hostPin), STATUS_SUCCESS);
        return static_cast<devhost::InProcessDoor&>(machine->door()).connection().PinFile(hostPin);
    }
    void CloseHostFiles() {
        machine->door().close(hostPin);
        machine->door().close(hostFilter);
    }

    Handle hostFilter = 0;
    Handle hostPin = 0;
};

TEST_F(GuardDoorTest, CommandsPastTheDoorRunOnlyAsI2cOrGpio) {
    const DevInst card = AddCard();
    PFILE_OBJECT file = HostPinFile(card);
    ASSERT_NE(file, nullptr);
    const ULONG boots = Host().card(card)->Firmware().Boots();
    // Unknown, DMA, cancel, reboot and a stream close: each answered status 3 and never dispatched.
    for (ULONG command : {3u, 11u, 48u, 57u, 17u, 49u}) {
        SCOPED_TRACE(command);
        PastTheDoor call;
        call.block = Block(command, kI2cBlockBytes);
        call.Send(file);
        ASSERT_TRUE(Await([&] { return call.done.load(); }));
        EXPECT_EQ(call.result.Status, STATUS_SUCCESS);
        EXPECT_EQ(WordAt(call.block, offsetof(chip::HalCommandBlock, status)), chip::HAL_STATUS_UNSUPPORTED);
    }
    EXPECT_EQ(Host().card(card)->Firmware().Boots(), boots);  // command 57 did not reboot the chip

    // A GPIO wait whose block the caller rewrites into a reboot while it waits: the driver's copy runs, ends
    // by its time-out and is what the caller reads back.
    PastTheDoor wait;
    wait.block = Block(chip::HAL_CMD_GPIO, kGpioBlockBytes);
    SetWordAt(wait.block, offsetof(chip::GpioCommandBlock, operation), chip::kGpioWait);
    SetWordAt(wait.block, offsetof(chip::GpioCommandBlock, mask), 0x10);
    ASSERT_EQ(wait.Send(file), STATUS_PENDING);
    SetWordAt(wait.block, offsetof(chip::HalCommandBlock, command), 57);
    SetWordAt(wait.block, offsetof(chip::GpioCommandBlock, mask), 0xFFFFFFFF);
    ASSERT_TRUE(Await([&] { return wait.done.load(); }));
    EXPECT_EQ(WordAt(wait.block, offsetof(chip::HalCommandBlock, command)), chip::HAL_CMD_GPIO);
    EXPECT_EQ(WordAt(wait.block, offsetof(chip::GpioCommandBlock, mask)), 0x10u);
    EXPECT_EQ(WordAt(wait.block, offsetof(chip::HalCommandBlock, status)), chip::HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(Host().card(card)->Firmware().Boots(), boots);
    CloseHostFiles();
}

// The firmware never returns the preview buffer and refuses to close the stream: the stop gives up after its
// second, the pin and filter close, and the buffer's late completion finds a live record and frees it.
TEST_F(GuardDoorTest, APinRecordOutlivesAStopThatTimedOut) {
    hardware::FirmwareStreamsConfig stalled;
    stalled.tick = std::chrono::hours(1);
    const DevInst card = AddCard(BoardKind::DualCx2584x, stalled);
    const Handle filter = client->Open(card, kKindCapture, 1);
    StreamPin preview;
    ASSERT_EQ(client->CreateStreamPin(filter, kPreviewPin, PreviewFormat(), preview, 1), STATUS_SUCCESS);
    ASSERT_EQ(client->Run(preview.pin), STATUS_SUCCESS);
    auto frame = client->Start(preview, 0, false, {}, 0, sizeof(KS_FRAME_INFO));
    DeviceState* state = State(card);
    ASSERT_TRUE(Await([&] { return state->streams[0].previewInFlight == 1; }));
    Streams(card).RefuseNext(hardware::stream_wire::kMsgClose, 5);
    EXPECT_EQ(client->SetState(preview.pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(state->streams[0].previewInFlight, 1);  // still with the chip
    door->close(preview.pin);
    door->close(filter);
    EXPECT_EQ(state->streams[0].previewInFlight, 1);
    EXPECT_EQ(kernel::PoolLiveCount(kTagPinContext), 1);  // the pin is gone, its record is not
    ASSERT_TRUE(client->Finish(*frame));
    EXPECT_EQ(frame->status, STATUS_CANCELLED);
    // The chip gives the buffer back late; its completion lets the record go.
    ASSERT_TRUE(Await([&] { return state->streams[0].previewInFlight == 0; }));
    EXPECT_EQ(kernel::PoolLiveCount(kTagPinContext), 0);
}

// The writes a board device acknowledged.
std::size_t WritesTo(const hardware::BoardDevice& device) {
    std::size_t n = 0;
    for (const hardware::I2cTransfer& t : device.Transfers()) {
        n += t.direction == hardware::I2cDirection::Write && t.acked;
    }
    return n;
}

std::size_t WritesOnCard(hardware::SimulatedCard& sim) {
    std::size_t n = 0;
    for (const hardware::BoardDevice* d : sim.Board().Devices()) {
        n += WritesTo(*d);
    }
    return n;
}

void ClearLogs(hardware::SimulatedCard& sim) {
    for (hardware::BoardDevice* d : sim.Board().Devices()) {
        d->ClearTransfers();
    }
}

// Routing and tuning both channels of one card writes to that card's devices only.
TEST_F(GuardDoorTest, EachCardsDevicesSeeOnlyTheirOwnTraffic) {
    struct Pair {
        const char* what;
        BoardKind first, second;
    };
    for (const Pair& pair : {Pair{"two of one kind", BoardKind::DualCx2584x, BoardKind::DualCx2584x},
                             Pair{"two kinds", BoardKind::DualCx2584x, BoardKind::DualPagedDecoder}}) {
        SCOPED_TRACE(pair.what);
        const DevInst cards[2] = {AddCard(pair.first), AddCard(pair.second)};
        for (int busy = 0; busy < 2; ++busy) {
            SCOPED_TRACE(busy);
            hardware::SimulatedCard& mine = *Host().card(cards[busy]);
            hardware::SimulatedCard& other = *Host().card(cards[1 - busy]);
            ClearLogs(mine);
            ClearLogs(other);
            for (UCHAR channel : {1, 2}) {
                const Handle crossbar = client->Open(cards[busy], kKindCrossbar, channel);
                KSPROPERTY_CROSSBAR_ROUTE_S r{};
                r.IndexInputPin = 1;
                r.IndexOutputPin = 0;
                EXPECT_EQ(client
                              ->Send(crossbar, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE,
                                     KSPROPERTY_TYPE_SET, r)
                              .status,
                          STATUS_SUCCESS);
                door->close(crossbar);
                const Handle tuner = client->Open(cards[busy], kKindTuner, channel);
                KSPROPERTY_TUNER_FREQUENCY_S f{};
                f.Frequency = 175250000;
                f.TuningFlags = KS_TUNER_TUNING_EXACT;
                EXPECT_EQ(
                    client->Send(tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET, f)
                        .status,
                    STATUS_SUCCESS);
                door->close(tuner);
            }
            Pass(std::chrono::milliseconds(50));
            EXPECT_GT(WritesOnCard(mine), 0u);
            EXPECT_EQ(WritesOnCard(other), 0u);
        }
        for (DevInst card : cards) {
            EXPECT_EQ(admin->Run("remove " + std::to_string(card)), "ok");
        }
    }
}

// A card tunes and goes; the card of the same kind beside it still routes, tunes, streams and answers its
// own decoder's proc-amp range from records nothing of the first card's release touched.
TEST_F(GuardDoorTest, ACardGoingLeavesTheOtherWhole) {
    struct Pair {
        const char* what;
        BoardKind first, second;
    };
    for (const Pair& pair :
         {Pair{"CX2584x and family-D tuners", BoardKind::DualCx2584x, BoardKind::DualCx2584x},
          Pair{"paged decoders", BoardKind::DualPagedDecoder, BoardKind::DualPagedDecoder},
          Pair{"paged decoder and noise filter", BoardKind::PagedDecoderNoiseFilter,
               BoardKind::PagedDecoderNoiseFilter},
          Pair{"two kinds", BoardKind::DualPagedDecoder, BoardKind::DualCx2584x}}) {
        SCOPED_TRACE(pair.what);
        // The card that stays starts first: anything shared would hold the later card's values.
        const DevInst kept = AddCard(pair.second);
        const DevInst gone = AddCard(pair.first);
        for (DevInst card : {gone, kept}) {
            const Handle tuner = client->Open(card, kKindTuner, 1);
            KSPROPERTY_TUNER_FREQUENCY_S f{};
            f.Frequency = 175250000;
            f.TuningFlags = KS_TUNER_TUNING_EXACT;
            EXPECT_EQ(client->Send(tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET, f)
                          .status,
                      STATUS_SUCCESS);
            door->close(tuner);
        }
        ASSERT_EQ(admin->Run("remove " + std::to_string(gone)), "ok");

        const Handle crossbar = client->Open(kept, kKindCrossbar, 1);
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.IndexInputPin = 0;  // the tuner
        route.IndexOutputPin = 0;
        EXPECT_EQ(client
                      ->Send(crossbar, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE,
                             KSPROPERTY_TYPE_SET, route)
                      .status,
                  STATUS_SUCCESS);
        door->close(crossbar);
        const Handle tuner = client->Open(kept, kKindTuner, 1);
        KSPROPERTY_TUNER_FREQUENCY_S f{};
        f.Frequency = 211250000;
        f.TuningFlags = KS_TUNER_TUNING_EXACT;
        EXPECT_EQ(
            client->Send(tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET, f).status,
            STATUS_SUCCESS);
        door->close(tuner);
        hardware::BoardModel& board = Host().card(kept)->Board();
        EXPECT_TRUE(Await([&] {
            return board.Signal(0).kind == hardware::PictureKind::Station &&
                   board.Signal(0).station->frequencyHz == 211250000;
        }));

        DeviceState* state = State(kept);
        DecoderModule* decoder = state->decoder;
        LONG step = 0, minimum = 0, maximum = 0;
        ASSERT_EQ(
            decoder->slots.getProcAmpRange(decoder, 0, DECODER_PROCAMP_SHARPNESS, &step, &minimum, &maximum),
            1u);
        LONG cardMinimum = 0, cardMaximum = 0, cardStep = 0, cardDefault = 0;
        ProcAmpGetRange(&state->captureAutomation, DECODER_PROCAMP_SHARPNESS, &cardMinimum, &cardMaximum,
                        &cardStep, &cardDefault);
        EXPECT_EQ(cardMinimum, minimum);
        EXPECT_EQ(cardMaximum, maximum);

        const Handle capture = client->Open(kept, kKindCapture, 1);
        StreamPin preview;
        ASSERT_EQ(client->CreateStreamPin(capture, kPreviewPin, PreviewFormat(), preview, 1), STATUS_SUCCESS);
        ASSERT_EQ(client->Run(preview.pin), STATUS_SUCCESS);
        auto frame = client->Read(preview, 0, sizeof(KS_FRAME_INFO));
        EXPECT_EQ(frame->status, STATUS_SUCCESS);
        EXPECT_EQ(frame->header.dataUsed, kPreviewBytes);
        EXPECT_EQ(client->SetState(preview.pin, KSSTATE_STOP), STATUS_SUCCESS);
        door->close(preview.pin);
        door->close(capture);
        EXPECT_EQ(admin->Run("remove " + std::to_string(kept)), "ok");
        EXPECT_EQ(testing::DriverPoolCount(), 0);
    }
}

}  // namespace
}  // namespace zq2avs
