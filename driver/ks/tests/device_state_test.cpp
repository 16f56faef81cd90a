// Device start and teardown, and the small routines of the device state: chip stream ids, the board type,
// host pools and the registry string reader.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/stream/host_pools.h"
#include "driver/ks/device_registry.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/chip/board_kinds.h"
#include "hardware/firmware/firmware_model.h"
#include "platform/kernel/registry.h"

namespace zq2avs {
namespace {

using hardware::BoardKind;

// For chips 48 and 50 the id has 0xEE in the top byte, the channel from bit 16 up, and channel + 2
// in the low bits when the video comes from the tuner: channel 1 gives 0xEE010003, channel 0 gives
// 0xEE000002. S-Video and composite leave the low bits 0. Chips 40 and 0x1000033 get the bare
// channel number.
TEST(ChipStreamId, FollowsTheChipAndTheChannelsVideoInput) {
    struct Case {
        ULONG chipId;
        ULONG channel;
        ULONG videoKind;
        ULONG id;
    };
    const Case cases[] = {
        {48, 1, kVideoKindTuner, 0xEE010003}, {48, 1, kVideoKindSVideo, 0xEE010000},
        {48, 0, kVideoKindTuner, 0xEE000002}, {50, 0, kVideoKindComposite, 0xEE000000},
        {50, 1, kVideoKindTuner, 0xEE010003}, {40, 1, kVideoKindTuner, 1},
        {0x1000033, 0, kVideoKindTuner, 0},   {0x1000033, 1, kVideoKindSVideo, 1},
    };
    auto chip = std::make_unique<chip::ChipContext>();
    auto state = std::make_unique<DeviceState>();
    state->chip = chip.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chipId << " channel " << c.channel << " kind " << c.videoKind);
        chip->chipId = c.chipId;
        state->inputKinds[c.channel].video = c.videoKind;
        EXPECT_EQ(ChipStreamId(state.get(), c.channel), c.id);
    }
}

// For vendor 0x1C5F, subsystems 0x2014 and 0x2015 give type 2 on channel 0 and type 1 on channel
// 1, while 0x2010 and 0x2013 give 1. Subsystems 0x2016, 0x2000 and 0 give 0, and so does 0x2014
// under vendor 0, so both words have to match.
TEST(BoardTypeFromPci, TheSelectableCrossbarVendorChoosesBySubsystem) {
    EXPECT_EQ(kSelectableCrossbarVendor, hardware::kCrossbarBoardVendorId);
    struct Case {
        USHORT subsystemVendor;
        USHORT subsystem;
        ULONG channel;
        ULONG type;
    };
    const Case cases[] = {
        {hardware::kChipVendorId, 0x2020, 0, 1},
        {0x1C5F, 0x2010, 0, 1},
        {0x1C5F, 0x2013, 1, 1},
        {0x1C5F, 0x2014, 0, 2},
        {0x1C5F, 0x2014, 1, 1},
        {0x1C5F, 0x2015, 0, 2},
        {0x1C5F, 0x2015, 1, 1},
        {0x1C5F, 0x2016, 0, 0},
        {0x1C5F, 0x2000, 0, 0},
        {0, 0x2014, 0, 0},
        {0x1C5F, 0, 0, 0},
    };
    auto chip = std::make_unique<chip::ChipContext>();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << c.subsystemVendor << ":" << c.subsystem << " channel " << c.channel);
        chip->pciIds.subsystemVendor = c.subsystemVendor;
        chip->pciIds.subsystem = c.subsystem;
        EXPECT_EQ(BoardTypeFromPci(chip.get(), nullptr, c.channel), c.type);
    }
    // Without a context and without a device there is nothing to read: no board type.
    EXPECT_EQ(BoardTypeFromPci(nullptr, nullptr, 0), 0u);
}

// ---- Device start with a failure at each step.

class DeviceStartTest : public testing::CardTest {
  protected:
    // Takes the started card's state down as a removal would, keeping the device for starts of its own.
    void StopState() {
        // Kept first, since `state` is gone after the free. The host still holds the device, so
        // the later starts run on the same one with a null context.
        device = state->device;
        DeviceStateFree(state);
        state = nullptr;
        ASSERT_EQ(device->Context, nullptr);
        ASSERT_EQ(testing::DriverPoolCount(), 0);
        resources.List[0].PartialResourceList = Sim().Card().TranslatedResources();
    }
    // A start that must fail with `expected` and leave nothing behind.
    void ExpectFailedStart(NTSTATUS expected, CM_RESOURCE_LIST* list = nullptr) {
        EXPECT_EQ(DeviceStart(device, list ? list : &resources), expected);
        EXPECT_EQ(device->Context, nullptr);
        EXPECT_EQ(testing::DriverPoolCount(), 0);
        // An armed fault that the start never reached must not hit the next case, so leftovers are
        // dropped here.
        kernel::PoolResetFaults();
    }
    void TearDown() override {
        // The card starts again once the faults are gone, and the host removes it as usual.
        if (device) {
            // `device` is set only by StopState. This last start gives the device a context again,
            // so the host's removal finds what a removal normally takes down; it also shows that
            // the failed starts left the device usable.
            EXPECT_EQ(DeviceStart(device, &resources), STATUS_SUCCESS);
            EXPECT_NE(device->Context, nullptr);
        }
        CardTest::TearDown();
    }

    PKSDEVICE device = nullptr;
    CM_RESOURCE_LIST resources;
};

TEST_F(DeviceStartTest, AFailureAtAnyStepUndoesTheStart) {
    StartCard();
    StopState();
    struct PoolCase {
        const char* what;
        ULONG tag;
    };
    // The object bag entry carries a tag outside kDriverTags: its allocation is made to fail here,
    // but ExpectFailedStart counts only the driver's own records.
    const PoolCase pools[] = {
        {"device state", kTagDeviceState},     {"chip context", chip::kTagKelm},
        {"decoder module", kTagDecoderModule}, {"tuner module", kTagTunerModule},
        {"filter slots", kTagFilterSlots},     {"encoder store", kTagEncoderStore},
        {"PID tables", kTagPidTables},         {"object bag entry", PoolTag("KsBg")},
    };
    for (const PoolCase& c : pools) {
        SCOPED_TRACE(c.what);
        kernel::PoolFailNext(c.tag, 1);
        // A failed chip context is reported as a plain STATUS_UNSUCCESSFUL; the other allocations
        // report the lack of memory.
        const NTSTATUS expected =
            c.tag == chip::kTagKelm ? STATUS_UNSUCCESSFUL : STATUS_INSUFFICIENT_RESOURCES;
        ExpectFailedStart(expected);
    }
    {
        SCOPED_TRACE("no map registers");
        kernel::SetMapRegisterGrant(0);
        ExpectFailedStart(STATUS_UNSUCCESSFUL);
        // Must be restored before the next case and before TearDown, whose start has to succeed.
        kernel::SetMapRegisterGrant(kernel::kDefaultMapRegisters);
    }
    {
        SCOPED_TRACE("no interrupt");
        // A copy is edited because later starts, TearDown's included, still need the interrupt in
        // `resources`.
        CM_RESOURCE_LIST noInterrupt = resources;
        CM_PARTIAL_RESOURCE_LIST& list = noInterrupt.List[0].PartialResourceList;
        ULONG kept = 0;
        // Closes the gap in place: `kept` never passes `i`, so no entry is overwritten before it
        // was read. With the interrupt second of three, entry 2 moves to slot 1 and `kept` ends at
        // 2.
        for (ULONG i = 0; i < list.Count; ++i) {
            if (list.PartialDescriptors[i].Type != CmResourceTypeInterrupt) {
                list.PartialDescriptors[kept++] = list.PartialDescriptors[i];
            }
        }
        ASSERT_LT(kept, list.Count);
        list.Count = kept;
        ExpectFailedStart(STATUS_DEVICE_CONFIGURATION_ERROR, &noInterrupt);
    }
    {
        SCOPED_TRACE("chip init");
        Sim().Firmware().SetBootFault(hardware::BootFault::NoBootEvent);
        ExpectFailedStart(STATUS_UNSUCCESSFUL);
        Sim().Firmware().SetBootFault(hardware::BootFault::None);
    }
}

// ---- Host pools by chip identifier.

PVOID NoCommonBuffer(PDMA_ADAPTER, ULONG, PHYSICAL_ADDRESS*, BOOLEAN) {
    return nullptr;
}

class HostPoolTest : public testing::CardTest {};

TEST_F(HostPoolTest, TheBoardsChipChoosesTheSets) {
    struct Case {
        BoardKind board;
        ULONG sets;
    };
    for (const Case c : {Case{BoardKind::DualPagedDecoder, 2}, Case{BoardKind::PagedDecoderNoiseFilter, 1},
                         Case{BoardKind::DualCx2584x, 0}}) {
        SCOPED_TRACE(c.board);
        StartCard(c.board);
        for (ULONG pool : {0u, 7u, 2u, 3u}) {
            EXPECT_EQ(chip::HostPoolSetCount(Chip(), pool), c.sets) << "pool " << pool;
        }
        // The old machine is taken down before the next StartCard, which would otherwise build the
        // new one while the old still lives. `state` points into the old one, so it is cleared
        // first.
        state = nullptr;
        machine.reset();
    }
}

TEST_F(HostPoolTest, APoolThatCannotBeMadeFailsTheSetUp) {
    StartCard(BoardKind::DualPagedDecoder);
    chip::ChipContext* c = Chip();
    // A fresh set of pools on an adapter that has no common buffers left.
    chip::HostPoolsFree(c);
    // The table and the adapter are copied and only the copies changed, so the real adapter keeps
    // working. Both copies are locals, which is why the real pointer has to be back in `c` before
    // the test ends and the teardown uses it.
    DMA_OPERATIONS operations = *c->dmaAdapter->DmaOperations;
    operations.AllocateCommonBuffer = NoCommonBuffer;
    DMA_ADAPTER failing = *c->dmaAdapter;
    failing.DmaOperations = &operations;
    PDMA_ADAPTER saved = c->dmaAdapter;
    c->dmaAdapter = &failing;
    EXPECT_EQ(DeviceCreateHostPools(c), STATUS_INSUFFICIENT_RESOURCES);
    c->dmaAdapter = saved;
}

// ---- The registry string reader.

class RegistryTest : public testing::CardTest {
  protected:
    void SetString(const wchar_t* name, const std::wstring& text) {
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, name);
        std::wstring copy = text;
        // The length counts the terminator: the 8 characters of c:\x.hex are stored as 9 wide
        // characters.
        ASSERT_EQ(ZwSetValueKey(state->softwareKey, &n, 0, REG_SZ, copy.data(),
                                static_cast<ULONG>((copy.size() + 1) * sizeof(wchar_t))),
                  STATUS_SUCCESS);
    }
    void SetDword(const wchar_t* name, ULONG value) {
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, name);
        ASSERT_EQ(ZwSetValueKey(state->softwareKey, &n, 0, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
    }
};

TEST_F(RegistryTest, ReadStringTakesTheValueOnlyWhenItFits) {
    StartCard();
    ASSERT_NE(state->softwareKey, nullptr);
    SetString(L"Path", L"c:\\x.hex");
    SetString(L"Long", L"c:\\vemba\\a-long-file-name.hex");
    SetString(L"Empty", L"");
    SetDword(L"Number", 5);
    struct Case {
        const char* name;
        ULONG capacity;
        const char* defaultText;
        ULONG answer;
        std::string text;
    };
    // Answer 1 means the value itself was taken, even an empty one; otherwise the default is
    // copied and the answer is 0. Path has 8 characters, so it needs 9 bytes. At capacity 4
    // neither it nor "dflt", which needs 5, fits, and the text stays empty.
    const Case cases[] = {
        {"Path", 64, nullptr, 1, "c:\\x.hex"},
        {"Path", 64, "dflt", 1, "c:\\x.hex"},
        {"Path", 9, "dflt", 1, "c:\\x.hex"},  // exactly fits with its terminator
        {"Path", 8, "dflt", 0, "dflt"},       // one byte short: the default stays
        {"Long", 16, "dflt", 0, "dflt"},
        {"Missing", 64, "dflt", 0, "dflt"},
        {"Missing", 64, nullptr, 0, ""},
        {"Number", 64, "dflt", 0, "dflt"},  // not a string
        {"Empty", 64, "dflt", 1, ""},
        {"Path", 4, "dflt", 0, ""},  // a default that does not fit
        {"CX2584xAudioFirmwareFilePath", 260, "", 1,
         "c:\\vemba\\cx2584x_audio.hex"},  // seeded by the manifest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " into " << c.capacity);
        std::vector<char> buffer(c.capacity, '\0');
        // Starts at a wrong value so that a reader that leaves the length unset is noticed, also
        // where the text is empty and 0 is expected.
        ULONG length = 99;
        EXPECT_EQ(
            RegReadString(state->softwareKey, c.name, buffer.data(), c.capacity, &length, c.defaultText),
            c.answer);
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(length, c.text.size());
    }
}

}  // namespace
}  // namespace zq2avs
