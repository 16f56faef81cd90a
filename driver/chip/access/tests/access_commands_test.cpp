// Memory, port and identification commands against the simulated card.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "driver/chip/access/access_commands.h"
#include "driver/chip/access/hal_mapping_table.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/testing/chip_fixture.h"
#include "driver/chip/testing/model_chip_fixture.h"
#include "hardware/chip/identification_registers.h"
#include "hardware/chip/port_range_monitor.h"
#include "platform/kernel/dma.h"

namespace chip::testing {
namespace {

// Fills result words before a command, so that a word left alone can be told from one written as
// 0.
constexpr ULONG kCanary = 0xA5A5A5A5;

// The helpers build a block, dispatch it, expect it to be finished and return it by value, so a
// test reads the status and result words from the copy. A value that is not given defaults to the
// canary, which shows whether a refused read wrote anything.
class AccessTest : public ModelChipFixture {
  protected:
    // Code 0 with (sub-operation, offset, value).
    TestBlock Access(ULONG op, ULONG offset, ULONG value = kCanary) {
        TestBlock b(HAL_CMD_CHIP_ACCESS);
        b.params[0] = op;
        b.params[1] = offset;
        b.params[2] = value;
        EXPECT_EQ(Dispatch(b), kHalFinished);
        return b;
    }
    // params[3] is the value to write or the place for the value read, so a read that succeeds
    // replaces the canary.
    TestBlock PortIo(ULONG direction, ULONG width, ULONG port, ULONG value = kCanary) {
        TestBlock b(HAL_CMD_PORT_IO);
        b.params[0] = direction;
        b.params[1] = width;
        b.params[2] = port;
        b.params[3] = value;
        EXPECT_EQ(Dispatch(b), kHalFinished);
        return b;
    }
    // Direct access to the simulated registers, to prepare or check them without going through the
    // command under test.
    hardware::RegisterFile& Regs() { return card->Chip().Registers(); }
};

class SecondGenerationAccessTest : public AccessTest {
  protected:
    // GoogleTest runs constructors before SetUp, so the choice of board is in place by then.
    SecondGenerationAccessTest() { board = hardware::BoardKind::DualCx2584x; }
};

// ---- minimum lengths ------------------------------------------------------------------------------------

struct LengthRow {
    ULONG code;
    // Smallest block size in bytes that the dispatcher passes on to the handler.
    ULONG minimum;
    // Codes 256 and 260 refuse other sub-operations, so their rows must name the right one to
    // reach HAL_STATUS_DONE.
    ULONG subOperation;
    std::array<ULONG, 14> params;  // the rest of the area holds the canary
    LONG statusAtMinimum;
};

// Each row is sent twice, one byte too short and at its exact minimum. The short block must be
// refused with its parameter area unchanged; the exact one must reach the handler, which shows in
// that handler's own status.
TEST_F(AccessTest, EveryCodeRefusesAShortBlockBeforeItsHandlerWrites) {
    // A port inside the device's range, so that the one-byte read in the HAL_CMD_PORT_IO row can
    // succeed.
    const ULONG port = ctx->portStart;
    const LengthRow rows[] = {
        {HAL_CMD_CHIP_ACCESS, 136, 0, {kAccessIdentify, 0, 0, 0}, HAL_STATUS_DONE},
        {HAL_CMD_LOAD_FIRMWARE, 152, 0, {10, 0, 10, 0}, HAL_STATUS_FAILED},
        {HAL_CMD_ALLOC_HOST_MEMORY, 136, 0, {4096, 0, 0, 0}, HAL_STATUS_FAILED},
        {HAL_CMD_FREE_HOST_MEMORY, 132, 0, {0, 0, 0x1000, 0}, HAL_STATUS_FAILED},
        {HAL_CMD_MAP_FRAME_BUFFER, 124, 0, {kCanary, 0, 0, 0}, HAL_STATUS_FAILED},
        {HAL_CMD_MAP_REGISTERS, 124, 0, {kCanary, 0, 0, 0}, HAL_STATUS_FAILED},
        {HAL_CMD_GET_PORT_BASE, 124, 0, {kCanary, 0, 0, 0}, HAL_STATUS_DONE},
        {HAL_CMD_PORT_IO, 136, 0, {kPortRead, 1, port, kCanary}, HAL_STATUS_DONE},
        {HAL_CMD_SERIAL, 196, 0, {1, 4, 0, 0}, HAL_STATUS_PORT_DISABLED},
        {HAL_CMD_CHIP_INFO, 172, kChipInfoSubOperation, {0, 0, 0, 0}, HAL_STATUS_DONE},
        {HAL_CMD_BOOT_OPTIONS, 176, kBootOptionsSubOperation, {0, 0, 0, 0}, HAL_STATUS_DONE},
    };
    for (const auto& row : rows) {
        // The sizes below are derived from the row, so the row must first agree with the
        // dispatcher's table.
        ASSERT_EQ(HalCommandLookup(row.code)->minimumBytes, row.minimum) << row.code;
        for (ULONG size : {row.minimum - 1, row.minimum}) {
            TestBlock b(row.code, 0xFFFFFFFF, size);
            // The canary goes in first and the row's fourteen words over it; words that a row does
            // not list are zero, and those past the fourteenth keep the canary.
            std::fill(std::begin(b.params), std::end(b.params), kCanary);
            std::copy(row.params.begin(), row.params.end(), b.params);
            b.header.subOperation = row.subOperation;
            // Taken after the block is filled and before it is sent, so the comparison covers the
            // whole parameter area.
            const auto before = std::to_array(b.params);
            EXPECT_EQ(Dispatch(b), kHalFinished) << row.code;
            if (size < row.minimum) {
                EXPECT_EQ(b.header.status, HAL_STATUS_BAD_PARAM) << row.code;
                EXPECT_TRUE(std::equal(std::begin(b.params), std::end(b.params), before.begin())) << row.code;
            } else {
                EXPECT_EQ(b.header.status, row.statusAtMinimum) << row.code;
            }
        }
    }
}

// ---- code 0 ---------------------------------------------------------------------------------------------

TEST_F(AccessTest, RegisterWordsInsideTheWindowOnly) {
    TestBlock w = Access(kAccessWriteRegister, 0x2000, 0x12345678);
    EXPECT_EQ(w.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(Regs().Peek(0x2000), 0x12345678u);

    // 0xFFFC is the last word of the window: 0xFFFC + 4 is 0x10000, which equals the limit and is
    // still accepted.
    Regs().Poke(0xFFFC, 0xCAFEF00D);
    TestBlock last = Access(kAccessReadRegister, 0xFFFC);
    EXPECT_EQ(last.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(last.params[2], 0xCAFEF00Du);

    TestBlock info = Access(kAccessReadRegister, kChipInfoRegister);
    EXPECT_EQ(info.params[2], Model<hardware::IdentificationRegisters>().InfoWord());

    // Past the window, straddling its end, or not a word offset: refused, nothing touched.
    Regs().RecordWrites(true);
    // 0xFFFFFFFC is the case where a 32-bit sum would wrap to 0 and look valid. 0x2002 lies well
    // inside the window and fails on alignment alone.
    for (ULONG offset : {0xFFFEu, 0x10000u, 0xFFFFFFFCu, 0x2002u}) {
        TestBlock r = Access(kAccessReadRegister, offset);
        EXPECT_EQ(r.header.status, HAL_STATUS_OUT_OF_RANGE) << std::hex << offset;
        EXPECT_EQ(r.params[2], kCanary) << std::hex << offset;
        TestBlock wr = Access(kAccessWriteRegister, offset, 1);
        EXPECT_EQ(wr.header.status, HAL_STATUS_OUT_OF_RANGE) << std::hex << offset;
    }
    // Recording began after the accepted write, so an empty record means that none of the refused
    // requests reached a register.
    EXPECT_TRUE(Regs().TakeWriteRecord().empty());
    EXPECT_EQ(Regs().Peek(0x2000), 0x12345678u);
}

TEST_F(AccessTest, FrameBufferWordsBelowMemorySizeAndInsideTheWindow) {
    // MemorySize 0 (the default): every offset is out of range.
    EXPECT_EQ(Access(kAccessReadFrameBuffer, 0).header.status, HAL_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(Access(kAccessWriteFrameBuffer, 0, 7).header.status, HAL_STATUS_OUT_OF_RANGE);

    // From here the limit is 1 MiB, so 0xFFFFC is the last word accepted: 0xFFFFC + 4 equals
    // 0x100000.
    ctx->settings.MemorySize = 0x100000;
    EXPECT_EQ(Access(kAccessWriteFrameBuffer, 0x1000, 0xDEADBEEF).header.status, HAL_STATUS_DONE);
    EXPECT_EQ(card->Chip().Memory().ReadWord(0x1000), 0xDEADBEEFu);
    TestBlock top = Access(kAccessReadFrameBuffer, 0xFFFFC);
    EXPECT_EQ(top.header.status, HAL_STATUS_DONE);
    // The first offset past the limit, then one that is both misaligned and across the end, then
    // one that is only misaligned.
    for (ULONG offset : {0x100000u, 0xFFFFEu, 0x1002u}) {
        TestBlock r = Access(kAccessReadFrameBuffer, offset);
        EXPECT_EQ(r.header.status, HAL_STATUS_OUT_OF_RANGE) << std::hex << offset;
        EXPECT_EQ(r.params[2], kCanary);
    }
    // A MemorySize beyond the mapped window does not widen it.
    ctx->settings.MemorySize = 0xFFFFFFFF;
    // With MemorySize this large the mapped length is the limit that counts: the offset equal to
    // it fails, and the word four bytes below it works.
    EXPECT_EQ(Access(kAccessReadFrameBuffer, ctx->frameBufferLength).header.status, HAL_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(Access(kAccessReadFrameBuffer, ctx->frameBufferLength - 4).header.status, HAL_STATUS_DONE);
}

TEST_F(AccessTest, IdentifyAndUnknownSubOperations) {
    TestBlock b(HAL_CMD_CHIP_ACCESS);
    b.params[0] = kAccessIdentify;
    ASSERT_EQ(Dispatch(b), kHalFinished);
    EXPECT_EQ(b.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(b.params[1], kChipPciVendorId);
    // Driver and simulated hardware each define the vendor word, and the two must agree.
    EXPECT_EQ(b.params[1], hardware::kChipVendorId);
    EXPECT_EQ(b.params[2], 0x2010u);
    EXPECT_EQ(b.params[3], card->Config().chip.chipId & 0x3F);

    // Values without a case in the handler's switch end in its default branch.
    for (ULONG op : {0u, 4u, 11u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Access(op, 0).header.status, HAL_STATUS_UNSUPPORTED) << op;
    }
}

// Code 0 answers with the first-generation device word on this board too; it is code 256 that
// tells the generations apart. The identifier loses its bits above the sixth.
TEST_F(SecondGenerationAccessTest, IdentifyMasksTheIdentifier) {
    TestBlock b = Access(kAccessIdentify, 0);
    EXPECT_EQ(b.params[3], card->Config().chip.chipId & 0x3F);
    EXPECT_EQ(b.params[2], 0x2010u);
}

// Steps that record their order and fail on demand.
std::vector<ULONG> gStepsRun;
// 0 matches no step's bit, so every step succeeds.
ULONG gFailingBit = 0;
// One function per bit: a step receives just the context, so the template argument is how it knows
// which bit to record.
template <ULONG Bit>
LONG RecordingStep(ChipContext*) {
    gStepsRun.push_back(Bit);
    return Bit == gFailingBit ? -1 : 0;
}
// The same bits as the driver's table, with steps that touch no hardware.
constexpr ReinitStep kFakeSteps[] = {{1, RecordingStep<1>}, {2, RecordingStep<2>}, {4, RecordingStep<4>}};

// The fake steps check the walk itself: order, stopping and the mask returned. The driver's own
// table is then checked for its contents, and the command for its status, without running a real
// step.
TEST_F(AccessTest, ReinitialiseRunsTheMaskedStepsInOrderAndStopsAtTheFirstFailure) {
    struct Row {
        ULONG mask;
        ULONG failing;
        ULONG left;
        std::vector<ULONG> run;
    };
    // In the row {6, 2, 6, {2}} the first requested step fails, so nothing is cleared and step 4
    // is not run. In {0xF, 2, 0xE, {1, 2}} step 1 clears its bit, step 2 fails, and 0x8 stays
    // because no step has it.
    const Row rows[] = {
        {7, 0, 0, {1, 2, 4}}, {6, 2, 6, {2}}, {5, 0, 0, {1, 4}},   {7, 1, 7, {1}},
        {7, 4, 4, {1, 2, 4}}, {0, 0, 0, {}},  {0x18, 0, 0x18, {}}, {0xF, 2, 0xE, {1, 2}},
    };
    for (const auto& row : rows) {
        // The record and the failing bit are globals shared by the rows, so each row sets them
        // afresh.
        gStepsRun.clear();
        gFailingBit = row.failing;
        EXPECT_EQ(ChipReinitialise(ctx, row.mask, kFakeSteps), row.left) << row.mask;
        EXPECT_EQ(gStepsRun, row.run) << row.mask;
    }
    // The command runs the real table: DMA engine, I2C masters, firmware start.
    const auto steps = ChipReinitSteps();
    // An assertion that ends the test, because the entries are indexed next.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].bit, 1u);
    EXPECT_EQ(steps[0].run, &DmaEngineInit);
    EXPECT_EQ(steps[1].bit, 2u);
    EXPECT_EQ(steps[1].run, &I2cMasterInit);
    // Only the bit is compared here: the function behind it sits in an unnamed namespace of
    // chip_access.cpp and cannot be named from this file.
    EXPECT_EQ(steps[2].bit, 4u);

    // Nothing requested: done, and bits that name no step come back as they were.
    TestBlock b(HAL_CMD_CHIP_ACCESS);
    b.params[0] = kAccessReinitialise;
    // 0x30 shares no bit with 0x7, so no step runs and the command still answers done.
    b.params[1] = 0x30;
    ASSERT_EQ(Dispatch(b), kHalFinished);
    EXPECT_EQ(b.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(b.params[1], 0x30u);
}

using namespace std::chrono_literals;

class FirmwareRestartTest : public ChipFixture {};

// A code-0 firmware restart rewrites the start of chip memory, so the watchdog must leave word 0 alone
// meanwhile, as it does during a boot.
TEST_F(FirmwareRestartTest, KeepsTheWatchdogOffTheFrameBuffer) {
    Boot();
    k.RunFor(1100ms);  // the watchdog runs every 15 ms from here
    bool touched = false;
    // The restart may write offset 0 itself, so an access counts only while the watchdog is marked
    // active.
    card.Fb().onAccess = [&](ULONGLONG offset) {
        touched = touched || (offset == 0 && ctx->requests.watchdogActive);
    };
    // Compared after the restart: if the watchdog had not run at all, an untouched word 0 would
    // prove nothing.
    const ULONG ticks = ctx->requests.tickCount;
    TestBlock restart(HAL_CMD_CHIP_ACCESS);
    restart.params[0] = kAccessReinitialise;
    restart.params[1] = 0x4;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, restart.get()), kHalFinished);
    card.Fb().onAccess = nullptr;
    EXPECT_EQ(restart.header.status, HAL_STATUS_DONE);
    EXPECT_GT(ctx->requests.tickCount, ticks);  // the watchdog did run meanwhile
    EXPECT_FALSE(touched);
    // Afterwards it touches the frame buffer again.
    card.Fb().onAccess = [&](ULONGLONG offset) { touched = touched || offset == 0; };
    // 20 ms is longer than the 15 ms period, so at least one watchdog run falls inside it.
    k.RunFor(20ms);
    // The hook holds a reference to the local `touched`, so it is removed before the test returns.
    card.Fb().onAccess = nullptr;
    EXPECT_TRUE(touched);
}

// ---- code 5 ---------------------------------------------------------------------------------------------

TEST_F(AccessTest, LoadFirmwareAlwaysAnswersFailed) {
    // The handler looks at none of the parameters, so the length makes no difference to the
    // answer.
    for (ULONG length : {10u, 90u, 91u}) {
        TestBlock b(HAL_CMD_LOAD_FIRMWARE);
        b.params[0] = length;
        b.params[2] = 10;
        b.params[4] = 10;
        ASSERT_EQ(Dispatch(b), kHalFinished);
        EXPECT_EQ(b.header.status, HAL_STATUS_FAILED) << length;
    }
}

// ---- codes 6 to 9 ---------------------------------------------------------------------------------------

TEST_F(AccessTest, MappingCommandsWithoutAnOwnerAnswerFailed) {
    // Without a table the handlers refuse before they allocate, which the unchanged count of live
    // buffers confirms.
    for (ULONG code : {HAL_CMD_ALLOC_HOST_MEMORY, HAL_CMD_FREE_HOST_MEMORY, HAL_CMD_MAP_FRAME_BUFFER,
                       HAL_CMD_MAP_REGISTERS}) {
        TestBlock b(code);
        // A valid size and a nonzero key, so that the missing owner is the reason for the refusal
        // and not a bad parameter.
        b.params[0] = 4096;
        b.params[2] = 0x1000;
        const int buffers = kernel::DmaBus::LiveMappings();
        ASSERT_EQ(Dispatch(b), kHalFinished);
        EXPECT_EQ(b.header.status, HAL_STATUS_FAILED) << code;
        EXPECT_EQ(kernel::DmaBus::LiveMappings(), buffers) << code;
        // The window commands clear their result word before they look at the table, so even this
        // refusal returns 0.
        if (code == HAL_CMD_MAP_FRAME_BUFFER || code == HAL_CMD_MAP_REGISTERS) {
            EXPECT_EQ(b.params[0], 0u) << code;
        }
    }
}

// With a table the commands get as far as the mapping step and fail there. The allocation must
// then give back its buffer, the window commands must return 0, and no entry may be left in use.
TEST_F(AccessTest, MappingsForAnOwnerFailAtTheMapStepAndLeaveNothingBehind) {
    HalMappingTable table;
    const int buffers = kernel::DmaBus::LiveMappings();
    TestBlock alloc(HAL_CMD_ALLOC_HOST_MEMORY);
    // Rounded up to 8192, so a buffer really is allocated before the mapping fails.
    alloc.params[0] = 5000;
    ASSERT_EQ(Dispatch(alloc, &table), kHalFinished);
    EXPECT_EQ(alloc.header.status, HAL_STATUS_FAILED);
    EXPECT_EQ(kernel::DmaBus::LiveMappings(), buffers);  // the buffer went back

    for (ULONG code : {HAL_CMD_MAP_FRAME_BUFFER, HAL_CMD_MAP_REGISTERS}) {
        TestBlock b(code);
        // Not 0 beforehand, so the 0 found afterwards was written by the handler.
        b.params[0] = kCanary;
        ASSERT_EQ(Dispatch(b, &table), kHalFinished);
        EXPECT_EQ(b.header.status, HAL_STATUS_FAILED);
        EXPECT_EQ(b.params[0], 0u);
    }
    for (const auto& e : table.entries) {
        EXPECT_EQ(e.userAddress, 0u);
    }

    // Sizes that round to nothing or past 32 bits are refused before anything is allocated.
    for (ULONG size : {0u, 0xFFFFF001u}) {
        // 0xFFFFF001 is the smallest size that fails this way: rounding up to the next 4096 bytes
        // gives 0x100000000.
        TestBlock b(HAL_CMD_ALLOC_HOST_MEMORY);
        b.params[0] = size;
        ASSERT_EQ(Dispatch(b, &table), kHalFinished);
        EXPECT_EQ(b.header.status, HAL_STATUS_BAD_PARAM) << size;
    }
    // The table is a local whose address the dispatcher has recorded, so it is released before it
    // goes out of scope.
    HalMappingTableRelease(ctx, &table);
}

// Mapping does not succeed here, so the entries are planted by hand with real buffers. One is
// freed through the command and the other by releasing the table, with the live count checked
// after each.
TEST_F(AccessTest, FreeAndReleaseGiveBackWhatTheTableHolds) {
    HalMappingTable table;
    const int buffers = kernel::DmaBus::LiveMappings();
    // Entries as a successful allocation would leave them.
    for (ULONG i = 0; i < 2; ++i) {
        ULONG bus = 0;
        PVOID host = ChipCommonBufferAlloc(ctx, 8192, &bus);
        ASSERT_NE(host, nullptr);
        // Fills slots 0 and 7 with keys 0x10000 and 0x20000. The gap shows that the release goes
        // through the whole table and does not stop at a free entry.
        table.entries[i * 7] = {nullptr, host, 0x10000u * (i + 1), nullptr, bus, 8192};
    }
    ASSERT_EQ(kernel::DmaBus::LiveMappings(), buffers + 2);

    TestBlock unknown(HAL_CMD_FREE_HOST_MEMORY);
    // Matches neither key. The refusal must also leave the caller's word as it was.
    unknown.params[2] = 0x30000;
    ASSERT_EQ(Dispatch(unknown, &table), kHalFinished);
    EXPECT_EQ(unknown.header.status, HAL_STATUS_FAILED);
    EXPECT_EQ(unknown.params[2], 0x30000u);

    TestBlock free(HAL_CMD_FREE_HOST_MEMORY);
    free.params[2] = 0x10000;
    ASSERT_EQ(Dispatch(free, &table), kHalFinished);
    EXPECT_EQ(free.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(free.params[2], 0u);
    EXPECT_EQ(table.entries[0].userAddress, 0u);
    EXPECT_EQ(table.entries[0].commonBuffer, nullptr);
    // The buffer in slot 7 is still held.
    EXPECT_EQ(kernel::DmaBus::LiveMappings(), buffers + 1);

    // The dispatcher keeps a handle of the owner; releasing the table frees the rest and forgets it.
    ASSERT_NE(std::find(ctx->requests.owners.begin(), ctx->requests.owners.end(), &table),
              ctx->requests.owners.end());
    HalMappingTableRelease(ctx, &table);
    EXPECT_EQ(kernel::DmaBus::LiveMappings(), buffers);
    EXPECT_EQ(table.entries[7].userAddress, 0u);
    EXPECT_EQ(std::find(ctx->requests.owners.begin(), ctx->requests.owners.end(), &table),
              ctx->requests.owners.end());
}

// ---- codes 42 and 49 ------------------------------------------------------------------------------------

TEST_F(AccessTest, PortBaseIsTheStartOfTheCardsPortRange) {
    TestBlock b(HAL_CMD_GET_PORT_BASE);
    ASSERT_EQ(Dispatch(b), kHalFinished);
    EXPECT_EQ(b.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(b.params[0], card->PortBase());

    // Puts the context back to its state before boot: the command must answer not ready and write
    // no result.
    ctx->booted = 0;
    TestBlock early(HAL_CMD_GET_PORT_BASE);
    early.params[0] = kCanary;
    ASSERT_EQ(Dispatch(early), kHalFinished);
    EXPECT_EQ(early.header.status, HAL_STATUS_NOT_READY);
    EXPECT_EQ(early.params[0], kCanary);
}

TEST_F(AccessTest, PortIoStaysInsideTheDevicesRangeAndAlwaysAnswers) {
    auto& ports = Model<hardware::PortRangeMonitor>();
    ports.Record(true);
    const ULONG base = card->PortBase();
    const ULONG length = card->Config().chip.portBytes;
    // The cases at the end of the range are computed from this length, so driver and model have to
    // agree on it first.
    ASSERT_EQ(ctx->portLength, length);

    TestBlock w = PortIo(kPortWrite, 4, base + 8, 0x44332211);
    EXPECT_EQ(w.header.status, HAL_STATUS_DONE);
    // The write put bytes 11 22 33 44 at offsets 8 to 11, low byte first, so two bytes from offset
    // 9 read as 0x3322.
    TestBlock r = PortIo(kPortRead, 2, base + 9);
    EXPECT_EQ(r.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(r.params[3], 0x3322u);
    // The last byte of the range. A one-byte access there ends exactly at the limit and is
    // accepted.
    card->Chip().Ports().Poke(length - 1, 1, 0x5A);
    TestBlock lastByte = PortIo(kPortRead, 1, base + length - 1);
    EXPECT_EQ(lastByte.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(lastByte.params[3], 0x5Au);
    // The monitor records offsets from the start of the range, while the command takes absolute
    // port numbers; the list also pins the order and width of each access.
    const std::vector<hardware::PortAccess> expected{
        {true, 8, 4, 0x44332211}, {false, 9, 2, 0x3322}, {false, length - 1, 1, 0x5A}};
    EXPECT_EQ(ports.Accesses(), expected);
    // Emptied, so that any access found after the next loop came from a request that should have
    // been refused.
    ports.ClearAccesses();

    struct Refused {
        ULONG direction, width, port;
    };
    // 0xFFFFFFFE with width 4 ends at 0x100000002 in the handler's 64-bit sum, so it fails as past
    // the end and does not wrap to 2. The last four rows use a valid port with a bad width or
    // direction.
    const Refused refused[] = {
        {kPortRead, 2, base + length - 1},  // straddles the end
        {kPortRead, 4, base + length},
        {kPortRead, 1, base - 1},
        {kPortWrite, 4, 0xFFFFFFFE},
        {kPortRead, 3, base},
        {kPortRead, 0, base},
        {0, 1, base},
        {3, 1, base},
    };
    for (const auto& c : refused) {
        TestBlock b = PortIo(c.direction, c.width, c.port);
        EXPECT_EQ(b.header.status, HAL_STATUS_BAD_PARAM) << c.direction << " " << c.width << " " << c.port;
        EXPECT_EQ(b.params[3], kCanary);
    }
    EXPECT_TRUE(ports.Accesses().empty());
}

// ---- codes 256 and 260 ----------------------------------------------------------------------------------

TEST_F(AccessTest, ChipInfoReportsTheChipAndTheChosenImage) {
    TestBlock b(HAL_CMD_CHIP_INFO);
    b.header.subOperation = kChipInfoSubOperation;
    // Makes the words that the command skips visible: word 8 must still hold the canary
    // afterwards.
    std::fill(std::begin(b.params), std::end(b.params), kCanary);
    ASSERT_EQ(Dispatch(b), kHalFinished);
    EXPECT_EQ(b.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(b.params[0], kChipPciVendorId);
    EXPECT_EQ(b.params[1], 0x2010u);
    EXPECT_EQ(b.params[2], card->Config().chip.revision);
    EXPECT_EQ(b.params[3], card->Config().chip.chipId);
    EXPECT_EQ(b.params[4], 1290u);
    EXPECT_EQ(b.params[5], 76u);
    EXPECT_EQ(b.params[6], 0xFFFFFFFFu);
    EXPECT_EQ(b.params[7], 0xFFFFFFFFu);
    EXPECT_EQ(b.params[8], kCanary);
    EXPECT_EQ(b.params[12], Model<hardware::IdentificationRegisters>().InfoWord());

    // Long enough for both identification words: the second fills bytes 260 to 263, so 264 bytes
    // are the least that hold it.
    std::vector<std::uint8_t> image(300, 0);
    const ULONG w256 = 0x11223344, w260 = 0x55667788;
    std::memcpy(image.data() + 256, &w256, 4);
    std::memcpy(image.data() + 260, &w260, 4);
    // The context borrows the vector's storage. The pointer and length are reset further down,
    // before the vector is destroyed.
    ctx->mips.image = image.data();
    ctx->mips.imageLength = static_cast<ULONG>(image.size());
    TestBlock after(HAL_CMD_CHIP_INFO);
    after.header.subOperation = kChipInfoSubOperation;
    ASSERT_EQ(Dispatch(after), kHalFinished);
    EXPECT_EQ(after.params[6], w256);
    EXPECT_EQ(after.params[7], w260);

    // An image too short to carry the words counts as none.
    ctx->mips.imageLength = 263;
    ASSERT_EQ(Dispatch(after), kHalFinished);
    EXPECT_EQ(after.params[6], 0xFFFFFFFFu);
    ctx->mips.image = nullptr;
    ctx->mips.imageLength = 0;

    // The sub-operation is checked before anything is written, so the canary in word 0 survives.
    for (ULONG sub : {0u, 3u, 6u}) {
        TestBlock other(HAL_CMD_CHIP_INFO);
        other.header.subOperation = sub;
        other.params[0] = kCanary;
        ASSERT_EQ(Dispatch(other), kHalFinished);
        EXPECT_EQ(other.header.status, HAL_STATUS_UNSUPPORTED) << sub;
        EXPECT_EQ(other.params[0], kCanary);
    }
}

TEST_F(SecondGenerationAccessTest, ChipInfoNamesTheSecondGeneration) {
    TestBlock b(HAL_CMD_CHIP_INFO);
    b.header.subOperation = kChipInfoSubOperation;
    ASSERT_EQ(Dispatch(b), kHalFinished);
    // The identifier on this board is above 63, which selects this device word; code 0 would still
    // answer 0x2010.
    EXPECT_EQ(b.params[1], 0x2020u);
    EXPECT_EQ(b.params[3], card->Config().chip.chipId);
}

TEST_F(AccessTest, BootOptionsAreCheckedWholeThenStored) {
    // The refused rows, and the accepted one with both flags 0, must leave the presence of both
    // groups as it was here.
    const BootOptions before = ctx->access.bootOptions;
    struct Row {
        const char* what;
        std::array<ULONG, 14> p;
        LONG status;
    };
    // In "good A, bad B" word 13 is 7, and the valid group A must not be stored either. In the
    // last row word 1 would be too large, but flag A is 0 and so it is not checked.
    const Row rows[] = {
        {"A with no low bit in word 5", {1, 1, 2, 3, 4, 0x10, 6, 0, 0, 0, 0, 0, 0, 0}, HAL_STATUS_BAD_PARAM},
        {"A word of 256", {1, 256, 2, 3, 4, 1, 6, 0, 0, 0, 0, 0, 0, 0}, HAL_STATUS_BAD_PARAM},
        {"B flag of 2", {0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0}, HAL_STATUS_BAD_PARAM},
        {"B word 12 of 4", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0}, HAL_STATUS_BAD_PARAM},
        {"good A, bad B", {1, 1, 2, 3, 4, 1, 6, 1, 0, 0, 0, 0, 0, 7}, HAL_STATUS_BAD_PARAM},
        {"bad A words ignored while absent", {0, 999, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, HAL_STATUS_DONE},
    };
    for (const auto& row : rows) {
        TestBlock b(HAL_CMD_BOOT_OPTIONS);
        b.header.subOperation = kBootOptionsSubOperation;
        std::copy(row.p.begin(), row.p.end(), b.params);
        ASSERT_EQ(Dispatch(b), kHalFinished);
        EXPECT_EQ(b.header.status, row.status) << row.what;
        EXPECT_EQ(ctx->access.bootOptions.groupA.present, before.groupA.present) << row.what;
        EXPECT_EQ(ctx->access.bootOptions.groupB.present, before.groupB.present) << row.what;
    }

    TestBlock a(HAL_CMD_BOOT_OPTIONS);
    a.header.subOperation = kBootOptionsSubOperation;
    // Values at the edge of what is accepted: 0x21 has a low bit set, and 255 is the largest word
    // allowed.
    const std::array<ULONG, 14> pa{1, 10, 20, 30, 40, 0x21, 255, 0, 0, 0, 0, 0, 0, 0};
    std::copy(pa.begin(), pa.end(), a.params);
    ASSERT_EQ(Dispatch(a), kHalFinished);
    EXPECT_EQ(a.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(ctx->access.bootOptions.groupA.present, 1u);
    // The stored words begin after the flag, so the leading 1 is not among them.
    EXPECT_EQ(ctx->access.bootOptions.groupA.words, (std::array<ULONG, 6>{10, 20, 30, 40, 0x21, 255}));
    EXPECT_EQ(ctx->access.bootOptions.groupB.present, 0u);

    // B alone keeps the A already stored.
    TestBlock bb(HAL_CMD_BOOT_OPTIONS);
    bb.header.subOperation = kBootOptionsSubOperation;
    // A flag of 5 counts as present and is stored as 1. Word 12 is at its maximum of 3.
    const std::array<ULONG, 14> pb{0, 0, 0, 0, 0, 0, 0, 5, 1, 0, 1, 0, 3, 1};
    std::copy(pb.begin(), pb.end(), bb.params);
    ASSERT_EQ(Dispatch(bb), kHalFinished);
    EXPECT_EQ(bb.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(ctx->access.bootOptions.groupB.present, 1u);
    EXPECT_EQ(ctx->access.bootOptions.groupB.words, (std::array<ULONG, 6>{1, 0, 1, 0, 3, 1}));
    EXPECT_EQ(ctx->access.bootOptions.groupA.present, 1u);

    TestBlock wrongSub(HAL_CMD_BOOT_OPTIONS);
    // Any sub-operation other than kBootOptionsSubOperation is refused before the words are read.
    wrongSub.header.subOperation = 2;
    ASSERT_EQ(Dispatch(wrongSub), kHalFinished);
    EXPECT_EQ(wrongSub.header.status, HAL_STATUS_UNSUPPORTED);

    // A settings reload (code 57's first step) forgets both groups.
    ChipSettingsLoad(ctx);
    EXPECT_EQ(ctx->access.bootOptions.groupA.present, 0u);
    EXPECT_EQ(ctx->access.bootOptions.groupB.present, 0u);
}

}  // namespace
}  // namespace chip::testing
