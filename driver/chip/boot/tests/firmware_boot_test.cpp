// Cold boots of simulated cards through the firmware start, and the boot's answers to firmware faults.
#include <gtest/gtest.h>

#include "driver/chip/boot/firmware_images.h"
#include "driver/chip/boot/firmware_start.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/settings_file.h"
#include "driver/chip/testing/firmware_card_fixture.h"

namespace chip::testing {
namespace {

using hardware::BoardKind;
using hardware::BootFault;
using hardware::FirmwareState;
using hardware::ImageVerdict;
using hardware::fw_image::ImageKind;
using namespace std::chrono_literals;

class FirmwareBoot : public FirmwareCardFixture {};

struct ColdBootCase {
    const char* name;
    BoardKind board;
    ULONG clockMode;
    ImageKind image;
    ULONG dramSize;
};

TEST_F(FirmwareBoot, CardsBootFromColdWithTheImageOfTheirGenerationAndMemory) {
    const ColdBootCase cases[] = {
        {"first generation", BoardKind::FirstGeneration, 0, ImageKind::Gen1, 0},
        {"second generation", BoardKind::DualCx2584x, 0, ImageKind::Gen2, 64u << 20},
        {"second generation, 16 MB", BoardKind::DualPagedDecoderFlagged, 11, ImageKind::Gen2Small, 16u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCard(c.board);
        k.BoundRunTime(10s);
        const auto start = k.Clock().Now();
        ASSERT_EQ(ChipInit(ctx, c.clockMode, nullptr), STATUS_SUCCESS);
        RecordProperty(c.name, std::to_string((k.Clock().Now() - start) / 1ms) + " ms virtual");
        k.Exec().ClearHangBound();

        EXPECT_EQ(ctx->booted, 1u);
        EXPECT_EQ(ctx->engineRunning, 1u);
        EXPECT_EQ(Fw().State(), FirmwareState::Running);
        EXPECT_EQ(Fw().LastVerdict(), ImageVerdict::Accepted);
        EXPECT_EQ(Fw().DownloadAttempts(), 1u);
        const hardware::BootRecord boot = Fw().LastBoot();
        EXPECT_EQ(boot.image, c.image);
        EXPECT_EQ(boot.clockMode, ctx->activeClockMode);
        EXPECT_EQ(boot.coreKhz, ctx->coreClockKhz);
        EXPECT_EQ(boot.dramSize, ctx->dramSize);
        if (c.dramSize != 0) {
            EXPECT_EQ(ctx->dramSize, c.dramSize);
        }
        EXPECT_EQ(boot.registerBus, static_cast<ULONG>(ctx->registersPhysical));
        EXPECT_EQ(ChipRead(ctx, mips_reg::kAnswer), hardware::FirmwareModelConfig{}.answerWord);

        // The layout follows the region the firmware reported, and the settings words carry it.
        const ULONG region = Fw().RegionOffset();
        const ChipSettings& s = ctx->settings;
        EXPECT_EQ(s.DmaDescriptListOffset, region);
        EXPECT_EQ(s.DmaEncryptDescriptListOffset, region + 2112);
        EXPECT_EQ(s.MipsComListSize, region + 4224);              // parameter area
        EXPECT_EQ(s.MipsHostComEnableInterrupt, region + 10224);  // message ring
        EXPECT_EQ(s.FbMemoryPoolOffset % 4096, 0u);
        EXPECT_EQ(s.FbMemoryPoolOffset + s.FbMemoryPoolSize, region + Fw().RegionSize());
        EXPECT_EQ(ctx->pageMap.base, reinterpret_cast<ULONG_PTR>(ctx->frameBuffer) + s.FbMemoryPoolOffset);
        EXPECT_EQ(ctx->mips.ring.count, 64u);
        EXPECT_EQ(ctx->frameBufferPage, 0u);
        EXPECT_EQ(ChipRead(ctx, 0x43C) & 0x7F00, 0u);
        EXPECT_EQ(ChipRead(ctx, 0x418) & 0x200, 0x200u);  // mailbox interrupt on
        ULONG w256 = 0;
        ULONG w260 = 0;
        ASSERT_TRUE(FirmwareImageIdentification(ctx, &w256, &w260));
        EXPECT_EQ(w256, hardware::fw_image::SpecOf(c.image).word256);
        EXPECT_EQ(w260, hardware::fw_image::SpecOf(c.image).word260);
    }
}

TEST_F(FirmwareBoot, BootOptionGroupsReachTheBootBlock) {
    MakeCard(BoardKind::FirstGeneration);
    ChipSettingsLoad(ctx);  // clears the options: set them after
    ctx->access.bootOptions.groupB = {1, {1, 0, 1, 0, 3, 1}};
    ASSERT_EQ(BootChip(ctx), 0);
    const hardware::BootRecord boot = Fw().LastBoot();
    EXPECT_FALSE(boot.groupA.has_value());
    ASSERT_TRUE(boot.groupB.has_value());
    EXPECT_EQ((*boot.groupB)[4], 3u);
}

struct FaultCase {
    const char* name;
    BootFault fault;
};

// Every firmware fault fails the start the same way: ten attempts with the bring-up phase 0, 3, 1, 3, ...,
// then a failed boot that leaves the chip halted and not booted.
TEST_F(FirmwareBoot, EachBootFaultEndsAfterTenFirmwareAttempts) {
    const FaultCase cases[] = {
        {"no answer", BootFault::NoAnswer},
        {"wrong read-back", BootFault::WrongReadBack},
        {"no boot event", BootFault::NoBootEvent},
        {"event 7", BootFault::BootFailedEvent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCard(BoardKind::FirstGeneration);
        RecordPhases();
        Fw().SetBootFault(c.fault);
        phases.clear();
        k.BoundRunTime(60s);
        EXPECT_EQ(ChipInit(ctx, 0, nullptr), STATUS_IO_DEVICE_ERROR);  // retries used up
        k.Exec().ClearHangBound();
        EXPECT_EQ(phases, (std::vector<ULONG>{0, 3, 1, 3, 1, 3, 1, 3, 1, 3}));
        EXPECT_EQ(ctx->firmwareRetries, 10u);
        EXPECT_EQ(ctx->bootRetries, 10u);
        EXPECT_EQ(ctx->booted, 0u);
        EXPECT_EQ(ctx->engineRunning, 0u);
        EXPECT_EQ(ctx->mips.ring.count, 0u);
        EXPECT_EQ(ChipRead(ctx, 0x05C), 0xF8u);  // halted
        EXPECT_NE(Fw().State(), FirmwareState::Running);
    }
}

TEST_F(FirmwareBoot, AFailedBootLeavesOneFirmwareAttemptForTheNext) {
    MakeCard(BoardKind::FirstGeneration);
    Fw().SetBootFault(BootFault::NoBootEvent);
    ASSERT_NE(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Fw().DownloadAttempts(), 10u);

    EXPECT_EQ(BootChip(ctx), -1);
    EXPECT_EQ(Fw().DownloadAttempts(), 11u);  // exactly one more

    // The one attempt left succeeds: the counters start again from zero.
    Fw().SetBootFault(BootFault::None);
    EXPECT_EQ(BootChip(ctx), 0);
    EXPECT_EQ(Fw().DownloadAttempts(), 12u);
    EXPECT_EQ(ctx->firmwareRetries, 0u);
    EXPECT_EQ(ctx->bootRetries, 0u);
    EXPECT_EQ(ctx->booted, 1u);
}

TEST_F(FirmwareBoot, AFirmwareThatFailsTwiceBootsOnTheThirdAttempt) {
    MakeCard(BoardKind::DualCx2584x);
    RecordPhases();
    Fw().SetBootFault(BootFault::NoAnswer, 2);
    ASSERT_EQ(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(phases, (std::vector<ULONG>{0, 3, 1}));
    EXPECT_EQ(ctx->firmwareRetries, 0u);
    EXPECT_EQ(Fw().Boots(), 1u);
}

TEST_F(FirmwareBoot, AHungDramSequencerFailsEveryAttemptThoughMemoryWorks) {
    hardware::SimulatedCardOptions options;
    options.dram.dramNeedsInit = false;  // the memory test alone would pass
    MakeCard(BoardKind::FirstGeneration, options);
    sim->Dram().SetHung(true);
    k.BoundRunTime(120s);
    EXPECT_EQ(ChipInit(ctx, 0, nullptr), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(ctx->bootRetries, 100u);
    EXPECT_EQ(ctx->booted, 0u);
    EXPECT_EQ(Fw().DownloadAttempts(), 0u);  // never reached the firmware
}

// The region comes from the chip: one that leaves the window, or cannot hold the areas, fails the start
// before the driver writes there.
TEST_F(FirmwareBoot, AReportedRegionOutsideTheWindowFailsTheStart) {
    struct RegionCase {
        const char* name;
        BoardKind board;
        ULONG offset;
        ULONG size;
    } cases[] = {
        {"past the first-generation window", BoardKind::FirstGeneration, 0x1F00000, 0x200000},
        {"past the second-generation page", BoardKind::DualCx2584x, 0x10000, 0x100000},
        {"wrapping", BoardKind::FirstGeneration, 0xFFFFF000, 0x2000},
        {"too small for the ring", BoardKind::FirstGeneration, 0x100000, 10224 + 89087},
        {"not word aligned", BoardKind::FirstGeneration, 0x100002, 0x100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCard(c.board);
        Fw().SetRegion(c.offset, c.size);
        EXPECT_NE(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(ctx->firmwareRetries, 10u);
        EXPECT_EQ(ctx->mips.ring.count, 0u);
        EXPECT_EQ(ctx->settings.MipsHostComEnableInterrupt, kDefaultMipsHostComEnableInterrupt);
        EXPECT_EQ(ctx->settings.DmaDescriptListOffset, kDefaultDmaDescriptListOffset);
    }
}

TEST_F(FirmwareBoot, SettingsSizesThatDoNotFitTheRegionFailTheStart) {
    MakeCard(BoardKind::DualCx2584x);
    ChipSettingsLoad(ctx);
    ctx->settings.DmaEnableInterrupt = 0x100000;  // a ring larger than the page
    EXPECT_EQ(BootChip(ctx), -1);
    EXPECT_EQ(ctx->engineRunning, 0u);

    // Start kind 0 builds the ring from the settings as they stand: refused past the window too.
    MakeCard(BoardKind::FirstGeneration);
    ASSERT_EQ(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);
    ctx->settings.MipsHostComEnableInterrupt = ctx->frameBufferLength - 2 * kMipsUnitBytes + 4;
    ctx->settings.DmaEnableInterrupt = 2 * kMipsUnitBytes;
    EXPECT_EQ(FirmwareStart(ctx, "x", "", 0, kStartNoCores, 0), -1);
    EXPECT_EQ(ctx->mips.ring.count, 0u);
    ctx->settings.MipsHostComEnableInterrupt = ctx->frameBufferLength - 2 * kMipsUnitBytes;
    EXPECT_EQ(FirmwareStart(ctx, "x", "", 0, kStartNoCores, 0), 0);
    EXPECT_EQ(ctx->mips.ring.count, 2u);
}

TEST_F(FirmwareBoot, StartKindsZeroAndFourSkipTheHandshake) {
    MakeCard(BoardKind::FirstGeneration);
    ASSERT_EQ(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);
    const ULONG boots = Fw().Boots();

    // Kind 4: cores released, no waits, no ring (the last one is gone with its firmware); the firmware boots
    // on its own and nobody answers it.
    EXPECT_EQ(FirmwareStart(ctx, "x", "", 0, kStartWithoutHandshake, 0), 0);
    EXPECT_EQ(ctx->mips.ring.count, 0u);
    EXPECT_EQ(MipsMessageAlloc(ctx, 4), nullptr);
    EXPECT_EQ(ChipRead(ctx, 0x418) & 0x200, 0u);
    // Kind 0: nothing released; the ring from the settings layout (89088 bytes: 64 units).
    EXPECT_EQ(FirmwareStart(ctx, "x", "", 0, kStartNoCores, 0), 0);
    EXPECT_EQ(ctx->mips.ring.count, 64u);
    EXPECT_EQ(ctx->mips.ring.chipBase, ctx->settings.MipsHostComEnableInterrupt);
    EXPECT_EQ(Fw().State(), FirmwareState::Stopped);
    EXPECT_EQ(Fw().Boots(), boots);
    EXPECT_EQ(FirmwareStart(ctx, "x", "", 0, 5, 0), -1);  // no such kind
}

TEST_F(FirmwareBoot, NoPathOrNoDriverInitStartsNothing) {
    MakeCard(BoardKind::FirstGeneration);
    ASSERT_EQ(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);
    const ULONG attempts = Fw().DownloadAttempts();
    EXPECT_EQ(FirmwareStart(ctx, "", "", 0, kStartCore1, 0), 0);
    EXPECT_EQ(ctx->engineRunning, 0u);  // the reset stopped the firmware that ran
    EXPECT_EQ(Fw().DownloadAttempts(), attempts + 1);
    ctx->settings.DoDriverChipInit = 0;
    EXPECT_EQ(FirmwareStart(ctx, "x", "", 0, kStartCore1, 0), 0);
    EXPECT_EQ(Fw().DownloadAttempts(), attempts + 1);  // not even the reset pulse
}

TEST_F(FirmwareBoot, AFirmwareFileIsLoadedOnlyWhenItFitsAndOpens) {
    MakeCard(BoardKind::FirstGeneration);
    ASSERT_EQ(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);
    ULONG length = 0;
    EXPECT_EQ(FirmwareFileLoad(ctx, "c:\\vemba\\missing.bin", 0, &length), -1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(FirmwareStart(ctx, "c:\\vemba\\missing.bin", "", 0, kStartCore1, 1), -1);
    EXPECT_EQ(ctx->engineRunning, 0u);
}

// Codes 57 and 59 with work that never drains: a bounded wait, then busy, and the chip runs on untouched.
TEST_F(FirmwareBoot, RebootAndClockModeRefuseWhileWorkStaysInFlight) {
    MakeCard(BoardKind::FirstGeneration);
    Boot();
    const ChipSettings running = ctx->settings;
    const ULONG attempts = Fw().DownloadAttempts();
    InterlockedIncrement(&ctx->requests.inFlight[kInFlightDma]);  // a transfer that never ends

    k.BoundRunTime(10s);
    TestBlock reboot(HAL_CMD_REBOOT);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, reboot.get()), kHalFinished);
    EXPECT_EQ(reboot.header.status, HAL_STATUS_BUSY);

    TestBlock clock(HAL_CMD_CLOCK_MODE);
    clock.params[0] = 8;
    clock.params[1] = 0;
    HalDispatchCommand(ctx, 0, nullptr, clock.get());
    EXPECT_EQ(clock.header.status, HAL_STATUS_NOT_READY);
    k.Exec().ClearHangBound();

    EXPECT_EQ(ctx->booted, 1u);
    EXPECT_EQ(ctx->engineRunning, 1u);
    EXPECT_EQ(Fw().DownloadAttempts(), attempts);
    EXPECT_EQ(ctx->settings.MipsHostComEnableInterrupt, running.MipsHostComEnableInterrupt);
    EXPECT_EQ(ctx->settings.DmaDescriptListOffset, running.DmaDescriptListOffset);
    EXPECT_EQ(ctx->settings.Power_Mode, running.Power_Mode);

    // A housekeeping pass that never ends holds code 59 at the boot's own bounded wait.
    InterlockedDecrement(&ctx->requests.inFlight[kInFlightDma]);
    HalTimersStop(ctx);  // no real pass may end the one the test holds open
    ctx->requests.housekeepingActive = 1;
    k.BoundRunTime(10s);
    TestBlock clock2(HAL_CMD_CLOCK_MODE);
    clock2.params[0] = 8;
    HalDispatchCommand(ctx, 0, nullptr, clock2.get());
    k.Exec().ClearHangBound();
    EXPECT_EQ(clock2.header.status, HAL_STATUS_BUSY);
    EXPECT_EQ(ctx->settings.Power_Mode, running.Power_Mode);
    EXPECT_EQ(ctx->booted, 1u);
    ctx->requests.housekeepingActive = 0;
}

TEST_F(FirmwareBoot, ClockModeAfterAFailedBootLeavesTheChipNotBooted) {
    MakeCard(BoardKind::FirstGeneration);
    Boot();
    Fw().SetBootFault(BootFault::NoBootEvent);
    TestBlock clock(HAL_CMD_CLOCK_MODE);
    clock.params[0] = 8;
    clock.params[1] = 0;
    HalDispatchCommand(ctx, 0, nullptr, clock.get());
    EXPECT_EQ(clock.header.status, HAL_STATUS_FAILED);
    EXPECT_EQ(ctx->booted, 0u);
    EXPECT_EQ(ctx->engineRunning, 0u);

    // Every command is refused until a boot succeeds.
    TestBlock again(HAL_CMD_CLOCK_MODE);
    again.params[1] = 1;
    HalDispatchCommand(ctx, 0, nullptr, again.get());
    EXPECT_EQ(again.header.status, HAL_STATUS_NOT_READY);
}

TEST_F(FirmwareBoot, RebootByCodeFiftySevenRunsTheHandshakeAgain) {
    MakeCard(BoardKind::DualCx2584x);
    Boot();
    TestBlock reboot(HAL_CMD_REBOOT);
    HalDispatchCommand(ctx, 0, nullptr, reboot.get());
    EXPECT_EQ(reboot.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(Fw().Boots(), 2u);
    EXPECT_EQ(ctx->engineRunning, 1u);
}

// Handlers of the last boot are gone before the new firmware starts, so no event of it can reach them.
TEST_F(FirmwareBoot, EventHandlersAreClearedBeforeTheFirmwareStarts) {
    MakeCard(BoardKind::FirstGeneration);
    Boot();
    ASSERT_EQ(MipsEventRegister(
                  ctx, [](ChipContext*, MipsEventRecord*, ULONG, ULONG) {}, 9),
              0);
    std::vector<bool> clearedAtStart;
    sim->Chip().Registers().AddWriteHook(mips_reg::kMipsReset, [&](const hardware::RegisterWrite& w) {
        if (w.value & mips_reg::kMipsResetBit) {
            clearedAtStart.push_back(ctx->mips.handlers[9].load() == nullptr);
        }
    });
    ASSERT_EQ(BootChip(ctx), 0);
    EXPECT_EQ(clearedAtStart, std::vector<bool>{true});
    EXPECT_EQ(ctx->mips.handlers[9].load(), nullptr);
}

TEST(FirmwareImages, TheEmbeddedDataHoldsTheThreeImagesWithTheirLengths) {
    for (const auto& spec : hardware::fw_image::kImages) {
        const auto id = static_cast<FirmwareImageId>(spec.kind);
        const auto image = FirmwareImageEmbedded(id);
        ASSERT_TRUE(image.has_value()) << spec.name;
        EXPECT_EQ(image->size(), spec.length);
        ULONG w256 = 0;
        std::memcpy(&w256, image->data() + 256, 4);
        EXPECT_EQ(w256, spec.word256) << spec.name;
    }
    EXPECT_EQ(FirmwareImageFor(40, 0), FirmwareImageId::Gen1);
    EXPECT_EQ(FirmwareImageFor(63, 16u << 20), FirmwareImageId::Gen1);
    EXPECT_EQ(FirmwareImageFor(64, 16u << 20), FirmwareImageId::Gen2Small);
    EXPECT_EQ(FirmwareImageFor(0x1000033, 32u << 20), FirmwareImageId::Gen2);

    // A damaged length word is never followed into the data.
    std::vector<UCHAR> data(kEmbeddedFirmwareData, kEmbeddedFirmwareData + kEmbeddedFirmwareBytes);
    data[930'976] ^= 1;
    EXPECT_FALSE(FirmwareImageFind(data, FirmwareImageId::Gen2).has_value());
    data.resize(1000);
    EXPECT_FALSE(FirmwareImageFind(data, FirmwareImageId::Gen1).has_value());
}

}  // namespace
}  // namespace chip::testing
