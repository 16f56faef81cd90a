// The driver in the device host: every board starts and goes away with nothing left behind, its filters are
// published under the installation's names, two cards keep their own capture tables, and power changes
// reboot the chip with the gate shut until a reboot succeeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/ks/capture_automation.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/stream_glue.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/chip/board_kinds.h"
#include "hardware/firmware/firmware_model.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {
namespace {

using devhost::CardState;
using devhost::DevInst;
using devhost::testing::Machine;
using hardware::BoardKind;

// The interfaces of one card in a category.
std::vector<devhost::InterfaceInfo> InterfacesOf(Machine& m, DevInst card, const GUID& category) {
    // The enumeration covers the whole host, so the loop keeps what has this card's device
    // instance and counts stay right when a machine holds two cards. A failed enumeration does not
    // stop the test: the caller then gets an empty list and its own size check fails.
    std::vector<devhost::InterfaceInfo> all;
    EXPECT_EQ(m.door().enumerateInterfaces(category, all), STATUS_SUCCESS);
    std::vector<devhost::InterfaceInfo> mine;
    for (auto& i : all) {
        if (i.devInst == card) {
            mine.push_back(i);
        }
    }
    return mine;
}

// Reads the pin factory count the way user mode would: open the interface link, send one property
// get, close. The ioctl's status is not checked, but pins starts at 0, so a request that writes
// nothing comes back as a count no caller expects.
ULONG PinCount(Machine& m, const std::string& link) {
    devhost::Handle filter = 0;
    EXPECT_EQ(m.door().open(link, &filter), STATUS_SUCCESS);
    KSPROPERTY request{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
    ULONG pins = 0;
    m.door().ioctl(filter, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                   {reinterpret_cast<UCHAR*>(&pins), sizeof pins});
    m.door().close(filter);
    return pins;
}

TEST(DriverInHost, EveryBoardStartsAndGoesAwayCleanly) {
    Machine m(testing::DriverOptions());
    ASSERT_EQ(m.loadStatus(), STATUS_SUCCESS);
    // One machine serves the whole loop, so the boards come and go under a driver that stays
    // loaded. Whatever one board leaves behind would be charged to the pool count taken after its
    // own removal.
    for (const hardware::BoardDescription& board : hardware::kBoards) {
        SCOPED_TRACE(board.kind);
        devhost::CardSpec spec;
        spec.board = board.kind;
        const DevInst card = m.addCard(spec);
        ASSERT_NE(card, 0u);
        ASSERT_EQ(m.host().cardState(card), CardState::Started) << std::hex << m.host().startStatus(card);
        // The state is read before removeCard and not touched after it. The two ASSERTs before it
        // guard the lookup: a card that did not start would make the checks on its chip
        // meaningless.
        DeviceState* state = testing::StateOf(m.host(), card);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->chip->chipId, board.chipId);
        // Channel 1's crossbar has ten pins only on the selectable-crossbar board.
        const auto crossbars = InterfacesOf(m, card, KSCATEGORY_CROSSBAR);
        ASSERT_EQ(crossbars.size(), 2u);
        // Only channel 1's filter is compared with this value; the other one must show 7 on any
        // board. The reference GUID tells them apart, so the test does not depend on the order in
        // which the host lists them.
        const ULONG expected = board.kind == BoardKind::DualCx2584xCrossbar ? 10 : 7;
        for (const auto& x : crossbars) {
            EXPECT_EQ(PinCount(m, x.link),
                      x.reference == FilterReferenceGuid(kKindCrossbar, 1) ? expected : 7u);
        }
        EXPECT_EQ(m.host().removeCard(card), STATUS_SUCCESS);
        EXPECT_EQ(testing::DriverPoolCount(), 0);
    }
}

TEST(DriverInHost, FiltersCarryTheInstallationsNames) {
    Machine m(testing::DriverOptions());
    const DevInst card = m.addCard({});
    ASSERT_EQ(m.host().cardState(card), CardState::Started);
    std::vector<std::string> capture;
    // The capture category lists four filters for a default card. rfind with position 0 can match
    // only at the start of a name, so the count below is a prefix test: two names carry it, and
    // the other two are found by the total alone.
    for (const auto& i : InterfacesOf(m, card, KSCATEGORY_CAPTURE)) {
        capture.push_back(i.friendlyName);
    }
    // User mode counts a card's channels by the prefix: the capture-only filters do not carry it.
    EXPECT_EQ(std::count_if(capture.begin(), capture.end(),
                            [](const std::string& n) { return n.rfind("Kelm Zq2 Capture", 0) == 0; }),
              2);
    EXPECT_EQ(capture.size(), 4u);
    const auto tuners = InterfacesOf(m, card, KSCATEGORY_TVTUNER);
    ASSERT_EQ(tuners.size(), 2u);
    // These two names are looked up by constant through the door rather than through a filter of
    // the card, so they check what is registered in the host for pin names.
    EXPECT_EQ(m.door().categoryName(kMpegOutName), "PS Out");
    EXPECT_EQ(m.door().categoryName(kTranscoderPinNames[4]), "YUV Input");
}

// The basic-support range and the default of the sharpness control, as a capture filter of the card answers.
struct SharpnessRange {
    LONG maximum = 0;
    LONG defaultValue = 0;
};

// Asks the same property twice, first for its range and then for its default. Both answers put
// their payload behind a description and a members header, so one buffer and one offset serve
// both. at(0) throws if the card has no capture filter, which ends the test instead of opening a
// bad link.
SharpnessRange SharpnessOf(Machine& m, DevInst card) {
    const auto capture = InterfacesOf(m, card, KSCATEGORY_CAPTURE);
    devhost::Handle filter = 0;
    EXPECT_EQ(m.door().open(capture.at(0).link, &filter), STATUS_SUCCESS);
    SharpnessRange out;
    KSPROPERTY request{PROPSETID_VIDCAP_VIDEOPROCAMP, 4, KSPROPERTY_TYPE_BASICSUPPORT};
    std::vector<UCHAR> reply(sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                             sizeof(KSPROPERTY_STEPPING_LONG));
    auto r = m.door().ioctl(filter, IOCTL_KS_PROPERTY,
                            {reinterpret_cast<const UCHAR*>(&request), sizeof request}, reply);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    KSPROPERTY_STEPPING_LONG range;
    std::memcpy(&range, reply.data() + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER),
                sizeof range);
    // The maximum is saved before the second request, because that request reuses the reply buffer
    // and overwrites the stepping range.
    out.maximum = range.Bounds.SignedMaximum;
    // Set and item stay as they are and only the flags change, so both answers describe the same
    // control.
    request.Flags = KSPROPERTY_TYPE_DEFAULTVALUES;
    r = m.door().ioctl(filter, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                       reply);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    std::memcpy(&out.defaultValue,
                reply.data() + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER),
                sizeof(LONG));
    m.door().close(filter);
    return out;
}

TEST(DriverInHost, TwoCardsKeepTheirOwnProcAmpTables) {
    Machine m(testing::DriverOptions());
    devhost::CardSpec paged;
    paged.board = hardware::BoardKind::DualPagedDecoder;
    // Both cards are the same board and start with the same decoder, so a table shared between
    // them would not show by itself. The test has to change one card's table by hand to tell them
    // apart.
    const DevInst a = m.addCard(paged);
    const DevInst b = m.addCard(paged);
    ASSERT_EQ(m.host().cardState(a), CardState::Started);
    ASSERT_EQ(m.host().cardState(b), CardState::Started);
    // What card a's decoder start would write for another decoder.
    ProcAmpSetRange(&testing::StateOf(m.host(), a)->captureAutomation, DECODER_PROCAMP_SHARPNESS, 0, 15, 1,
                    8);
    // Card b keeps what its own decoder answered at start.
    DecoderModule* decoder = testing::StateOf(m.host(), b)->decoder;
    // The expected values for card b come from its decoder module and not from constants, so the
    // comparison checks that the property answers what the decoder reports.
    LONG step = 0, minimum = 0, maximum = 0, def = 0;
    ASSERT_EQ(
        decoder->slots.getProcAmpRange(decoder, 0, DECODER_PROCAMP_SHARPNESS, &step, &minimum, &maximum), 1u);
    ASSERT_EQ(decoder->slots.getProcAmpDefault(decoder, 0, DECODER_PROCAMP_SHARPNESS, &def), 1u);
    const SharpnessRange ofA = SharpnessOf(m, a);
    const SharpnessRange ofB = SharpnessOf(m, b);
    EXPECT_EQ(ofA.maximum, 15);
    EXPECT_EQ(ofA.defaultValue, 8);
    EXPECT_EQ(ofB.maximum, maximum);
    EXPECT_EQ(ofB.defaultValue, def);
    // Keeps the test meaningful: card a was given 15, so card b's own maximum has to differ from
    // it. Were both 15, a shared table would pass the checks above.
    EXPECT_EQ(maximum, 7);
}

// ---- Power.

class PowerTest : public testing::CardTest {
  protected:
    void SetUp() override { StartCard(); }
    // The gate is open while its event is signalled. KeReadStateEvent only looks at the state, so
    // asking does not let a waiter through or reset the event.
    bool GateOpen() { return KeReadStateEvent(&Chip()->powerGate) != 0; }
};

TEST_F(PowerTest, D3AndBackRebootsTheChipEachTime) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Taken before the card goes to D3, because the chip boots on the way down as well as on
        // the way up. The expected count is therefore two higher for one full round.
        const ULONG boots = Sim().Firmware().Boots();
        ASSERT_EQ(Host().setDevicePower(card, PowerDeviceD3), STATUS_SUCCESS);
        EXPECT_EQ(Chip()->settings.Power_Mode, 1u);
        EXPECT_EQ(Chip()->lowPower, 1u);
        EXPECT_FALSE(GateOpen());
        EXPECT_EQ(state->powerDown, 1u);
        ASSERT_EQ(Host().setDevicePower(card, PowerDeviceD0), STATUS_SUCCESS);
        EXPECT_EQ(Chip()->settings.Power_Mode, 6u);
        EXPECT_EQ(Chip()->lowPower, 0u);
        EXPECT_TRUE(GateOpen());
        EXPECT_EQ(state->powerDown, 0u);
        EXPECT_EQ(Sim().Firmware().Boots(), boots + 2);  // one boot at clock mode 1, one at mode 6
        for (ULONG flag : state->reapplyRouting) {
            EXPECT_EQ(flag, 1u);
        }
        // Cleared by hand so that the second round proves its own return to D0 set the flags.
        // Without this the ones left from the first round would satisfy the check.
        std::fill(std::begin(state->reapplyRouting), std::end(state->reapplyRouting), 0u);
    }
}

TEST_F(PowerTest, AFailedReturnToD0KeepsTheGateShut) {
    ASSERT_EQ(Host().setDevicePower(card, PowerDeviceD3), STATUS_SUCCESS);
    // The fault is set after the card has reached D3, whose own boot must succeed. It then strikes
    // the boot of the return to D0.
    Sim().Firmware().SetBootFault(hardware::BootFault::NoBootEvent);
    // The status is deliberately not looked at: what matters is the state left behind, which must
    // still be that of a powered-down card.
    Host().setDevicePower(card, PowerDeviceD0);
    EXPECT_EQ(Chip()->lowPower, 1u);
    EXPECT_FALSE(GateOpen());
    EXPECT_EQ(state->powerDown, 1u);
    EXPECT_EQ(state->reapplyRouting[0], 0u);  // the decoder was left alone
    // The filter and the pin are bare structures on the stack with just the fields set here, so no
    // stream is opened through the host. The start has to be turned down because the card is not
    // powered up.
    KSFILTER filter{};
    filter.Descriptor = &CaptureFilter1;
    PinContext pin{};
    pin.device = state;
    pin.streamKey = 0x100;
    pin.streamKind = 0x06;
    EXPECT_EQ(StreamStartForFilter(&pin, &filter), STATUS_DEVICE_NOT_READY);

    // The next power cycle whose return to D0 boots opens the gate again.
    Sim().Firmware().SetBootFault(hardware::BootFault::None);
    // The card is sent to D3 again although it never left the low-power state, so the driver must
    // accept a second power-down after a failed wake.
    ASSERT_EQ(Host().setDevicePower(card, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_FALSE(GateOpen());
    ASSERT_EQ(Host().setDevicePower(card, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(Chip()->lowPower, 0u);
    EXPECT_TRUE(GateOpen());
    EXPECT_EQ(state->powerDown, 0u);
}

TEST_F(PowerTest, QueriesAreRefusedWhileTheChipIsBusy) {
    PKSDEVICE device = state->device;
    // The argument that varies is the system state being left. A busy engine refuses the step out
    // of PowerSystemWorking but not one out of PowerSystemSleeping1, while a query for removal is
    // refused either way.
    auto leaveWorking = [&](SYSTEM_POWER_STATE from) {
        return DeviceQueryPower(device, nullptr, PowerDeviceD3, PowerDeviceD0, PowerSystemSleeping1, from,
                                PowerActionSleep);
    };
    EXPECT_EQ(leaveWorking(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(DeviceQueryRemove(device, nullptr), STATUS_SUCCESS);
    for (ULONG engine : {chip::kInFlightI2c, chip::kInFlightDma}) {
        SCOPED_TRACE(engine);
        // The count is planted by hand and no real transfer runs. It goes back to 0 at the end of
        // the loop body, so the second engine is tested alone and the card is idle when the
        // fixture takes it down.
        Chip()->requests.inFlight[engine] = 1;  // a segment or a transfer under way
        EXPECT_EQ(leaveWorking(PowerSystemWorking), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(leaveWorking(PowerSystemSleeping1), STATUS_SUCCESS);
        EXPECT_EQ(DeviceQueryRemove(device, nullptr), STATUS_UNSUCCESSFUL);
        Chip()->requests.inFlight[engine] = 0;
    }
}

TEST(DriverModule, TheHostLoadsTheDriverByItsEntryPoint) {
    devhost::HostOptions options = testing::DriverOptions();
    // With no entry function given, the host has to load the module and find the entry point
    // itself. The rest is a short form of the start and removal checks above, run through the
    // built binary.
    options.driver.entry = nullptr;
    options.driver.module = ZQ2AVS_MODULE;
    Machine m(std::move(options));
    ASSERT_EQ(m.loadStatus(), STATUS_SUCCESS);
    const DevInst card = m.addCard({});
    ASSERT_EQ(m.host().cardState(card), CardState::Started) << std::hex << m.host().startStatus(card);
    EXPECT_EQ(InterfacesOf(m, card, KSCATEGORY_CAPTURE).size(), 4u);
    EXPECT_EQ(m.host().removeCard(card), STATUS_SUCCESS);
    EXPECT_EQ(testing::DriverPoolCount(), 0);
}

}  // namespace
}  // namespace zq2avs
