// Every board the simulated card can be boots from cold through the driver, and answers a command.
#include <gtest/gtest.h>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/testing/firmware_card_fixture.h"
#include "hardware/chip/board_kinds.h"

namespace chip::testing {
namespace {

// Boots a simulated card of each listed board kind from cold and compares what the driver recorded
// in its context with the board description, then submits one command through the ordinary path,
// so a boot that sets its flags but cannot serve commands fails as well.
class BoardBootTest : public FirmwareCardFixture,
                      public ::testing::WithParamInterface<hardware::BoardKind> {};

TEST_P(BoardBootTest, BootsFromColdAndIdentifies) {
    const hardware::BoardDescription& board = hardware::DescribeBoard(GetParam());
    MakeCard(board.kind);
    Boot();
    EXPECT_EQ(ctx->booted, 1u);
    EXPECT_EQ(ctx->engineRunning, 1u);
    EXPECT_EQ(ctx->chipId, board.chipId);
    EXPECT_EQ(ctx->pciIds.subsystem, board.pci.subsystem);
    EXPECT_GT(ctx->pageMap.pages, 0u);

    TestBlock identify(HAL_CMD_CHIP_ACCESS, 1000);
    identify.params[0] = 9;
    // ASSERT, because the params checked below hold an answer only once the command has succeeded.
    ASSERT_EQ(HalSubmitSync(ctx, identify.get(), HalWait::Wait), STATUS_SUCCESS);
    EXPECT_EQ(identify.params[1], board.pci.vendor);
    // The answer carries the low six bits of the chip id, so an id such as 0x1000033 is reported
    // as 0x33.
    EXPECT_EQ(identify.params[3], board.chipId & 0x3F);
}

// A new board kind is tested only once it is added to this list. The names become part of the test
// names, so gtest needs them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryBoard, BoardBootTest,
    ::testing::Values(hardware::BoardKind::FirstGeneration, hardware::BoardKind::PagedDecoderNoiseFilter,
                      hardware::BoardKind::PagedDecoderNoiseFilter2, hardware::BoardKind::DualPagedDecoder,
                      hardware::BoardKind::DualPagedDecoderFlagged, hardware::BoardKind::SinglePagedDecoder,
                      hardware::BoardKind::DualCx2584x, hardware::BoardKind::DualCx2584xCrossbar,
                      hardware::BoardKind::DualCx2584xLater, hardware::BoardKind::DualCx2584xLatest,
                      hardware::BoardKind::FirstGenerationChip16, hardware::BoardKind::FirstGenerationChip48,
                      hardware::BoardKind::FirstGenerationChip50),
    [](const auto& row) { return std::string(hardware::BoardKindName(row.param)); });

}  // namespace
}  // namespace chip::testing
