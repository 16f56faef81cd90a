// Members run against the simulated chip's clock and DRAM block through the kernel's register accessors, as
// the chip layer runs them: the DRAM must come up, with the size the member records, and a chip whose
// sequencer hangs must fail the member in bounded time.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "driver/bringup/boot_script.h"
#include "driver/bringup/first_generation_rows.h"
#include "driver/bringup/second_generation_rows.h"
#include "hardware/chip/card.h"
#include "hardware/chip/clock_dram_sequencer.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace bringup::testing {
namespace {

using namespace std::chrono_literals;
using hardware::BoardKind;
using hardware::Card;
using hardware::CardConfig;
using hardware::ClockDramSequencer;

constexpr ULONGLONG kTick100ns = 100000;  // 10 ms

// The host a chip layer gives the scripts, over the card's mapped windows.
class MappedChipHost final : public BootScriptHost {
  public:
    MappedChipHost(Card& card, kernel::testing::DeterministicKernel& k) : k_(k) {
        PHYSICAL_ADDRESS regs{}, fb{};
        regs.QuadPart = static_cast<LONGLONG>(card.RegisterWindowAddress());
        fb.QuadPart = static_cast<LONGLONG>(card.FrameBufferAddress());
        fbLength_ = card.FrameBufferLength();
        regs_ = static_cast<volatile ULONG*>(MmMapIoSpace(regs, 0x10000, MmNonCached));
        fb_ = static_cast<volatile UCHAR*>(MmMapIoSpace(fb, fbLength_, MmNonCached));
    }
    ~MappedChipHost() override {
        MmUnmapIoSpace(const_cast<ULONG*>(regs_), 0x10000);
        MmUnmapIoSpace(const_cast<UCHAR*>(fb_), fbLength_);
    }
    MappedChipHost(const MappedChipHost&) = delete;
    MappedChipHost& operator=(const MappedChipHost&) = delete;

    ULONG ReadRegister(ULONG offset) override { return READ_REGISTER_ULONG(regs_ + offset / 4); }
    void WriteRegister(ULONG offset, ULONG value) override {
        WRITE_REGISTER_ULONG(regs_ + offset / 4, value);
    }
    ULONG ReadFrameBuffer(ULONG offset) override {
        return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(fb_ + offset));
    }
    void WriteFrameBuffer(ULONG offset, ULONG value) {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(fb_ + offset), value);
    }
    // HalDelayTicks: until count + 1 tick boundaries of the 10 ms tick clock have passed.
    void DelayTicks(ULONG count) override {
        const ULONGLONG target = KeQueryInterruptTime() / kTick100ns + count + 1;
        const ULONGLONG now = KeQueryInterruptTime();
        k_.RunFor(std::chrono::nanoseconds((target * kTick100ns - now) * 100));
        ++delays_;
    }
    void SelectFrameBufferPage(ULONG page) override {
        WriteRegister(0x43C, (ReadRegister(0x43C) & ~0x7F00u) | ((page & 0x7F) << 8));
        currentPage = page;
    }

    // The boot's memory test: eight words at 256..284.
    bool MemoryTest() {
        for (ULONG k = 0; k < 32; k += 4) {
            WriteFrameBuffer(256 + k, 0xBADF00DA + k);
        }
        for (ULONG k = 0; k < 32; k += 4) {
            if (ReadFrameBuffer(256 + k) != 0xBADF00DA + k) {
                return false;
            }
        }
        return true;
    }

    ULONG currentPage = 3;

  private:
    kernel::testing::DeterministicKernel& k_;
    volatile ULONG* regs_ = nullptr;
    volatile UCHAR* fb_ = nullptr;
    ULONG fbLength_ = 0;
    ULONG delays_ = 0;
};

struct Board {
    ULONG chipId;
    std::size_t mb;
};

CardConfig ConfigFor(const Board& b) {
    CardConfig config =
        CardConfig::ForBoard(b.chipId < 64 ? BoardKind::FirstGeneration : BoardKind::DualCx2584x);
    config.chip.chipId = b.chipId;
    config.chip.dramBytes = b.mb << 20;
    return config;
}

// One cold boot attempt through a real member: the script, then the memory test.
struct BootOutcome {
    LONG result;
    BootScriptParams params;
    bool memoryTest;
    hardware::ClockDramState chip;
};

class BringupOnModel : public ::testing::Test {
  protected:
    BootOutcome Boot(const Board& b, ULONG mode, ULONG bootState = 0, bool hung = false) {
        Card card(ConfigFor(b));
        auto& dram = card.Chip().Install<ClockDramSequencer>();
        dram.SetHung(hung);
        MappedChipHost host(card, k_);
        BootOutcome out{};
        const auto member = BootScriptSelect(b.chipId);
        EXPECT_TRUE(member.has_value());
        out.params.chipId = b.chipId;
        out.params.activeClockMode = mode;
        out.params.boardFlag = b.chipId == 48 || b.chipId == 0x1000005 ? 1 : 0;
        // A full bring-up first when the attempt under test is a quick one.
        if (bootState >= 2) {
            out.params.bootState = 0;
            EXPECT_EQ(member->run(host, out.params), kBootScriptOk);
        }
        out.params.bootState = bootState;
        k_.BoundRunTime(10s);  // a script that never ends fails here
        out.result = member->run(host, out.params);
        out.memoryTest = host.MemoryTest();
        out.chip = dram.State();
        pageAfter_ = host.currentPage;
        return out;
    }

    kernel::testing::DeterministicKernel k_;
    ULONG pageAfter_ = 0;
};

TEST_F(BringupOnModel, FirstGenerationColdBoot) {
    // Identifier 40 in the working mode after the boot's remap (6 -> 11): half width, half the DRAM.
    BootOutcome o = Boot({40, 64}, 11);
    EXPECT_EQ(o.result, kBootScriptOk);
    EXPECT_TRUE(o.memoryTest);
    EXPECT_TRUE(o.chip.controllerEnabled);
    EXPECT_EQ(o.chip.dram, hardware::DramInitState::Ready);
    EXPECT_EQ(o.params.coreClockKhz, 148500u);
    EXPECT_EQ(o.params.dramSize, 32u << 20);
    EXPECT_EQ(o.chip.usableBytes, o.params.dramSize);
    EXPECT_TRUE(o.chip.halfWidth);
    EXPECT_EQ(o.chip.lanes, 2u);
    EXPECT_EQ(o.chip.pllWord, 0x0FA7AF00u);
    EXPECT_EQ(o.chip.pllControl, 0x7Fu);
    EXPECT_EQ(o.chip.dividers, (std::array<std::uint8_t, 5>{0x1A, 0x16, 0x17, 0x1B, 0x1D}));
    EXPECT_EQ(o.chip.casLatencyTenths, 30u);
    EXPECT_EQ(o.chip.burstLength, 4u);
    EXPECT_EQ(o.chip.refreshCycles, 0x559u);
    EXPECT_EQ(o.chip.protocolErrors, 0u);
    EXPECT_EQ(o.chip.commandsLost, 0u);

    // Mode 9 (configured 4) has no row of its own there: the default row, four lanes, the whole 64 MB.
    o = Boot({40, 64}, 9);
    EXPECT_TRUE(o.memoryTest);
    EXPECT_EQ(o.params.dramSize, 64u << 20);
    EXPECT_EQ(o.chip.usableBytes, 64u << 20);
}

TEST_F(BringupOnModel, FirstGenerationQuickReinitialisation) {
    BootOutcome o = Boot({1, 128}, 6, 2);
    EXPECT_EQ(o.result, kBootScriptOk);
    EXPECT_TRUE(o.memoryTest);
    EXPECT_EQ(o.chip.bringUps, 2u);
    EXPECT_EQ(o.chip.commandsIssued, 9u + 1u);
}

TEST_F(BringupOnModel, SecondGenerationColdBoot) {
    BootOutcome o = Boot({0x1000033, 64}, 6);
    EXPECT_EQ(o.result, kBootScriptOk);
    EXPECT_TRUE(o.memoryTest);
    EXPECT_EQ(o.params.coreClockKhz, 155250u);
    EXPECT_EQ(o.params.dramSize, 64u << 20);
    EXPECT_EQ(o.chip.usableBytes, 64u << 20);
    EXPECT_EQ(o.chip.lanes, 2u);
    EXPECT_FALSE(o.chip.halfWidth);
    EXPECT_EQ(o.chip.pllWord, 0x009B0FD0u);
    EXPECT_EQ(o.chip.casLatencyTenths, 25u);
    EXPECT_EQ(o.chip.burstLength, 4u);

    o = Boot({0x1000033, 64}, 11);
    EXPECT_TRUE(o.memoryTest);
    EXPECT_EQ(o.params.dramSize, 32u << 20);
    EXPECT_EQ(o.chip.usableBytes, 32u << 20);
}

// A hung sequencer: first generation fails at the first step's single look, second generation after its
// bounded poll; neither spins past the bound, and the DRAM stays unusable.
TEST_F(BringupOnModel, HungSequencerFailsTheAttempt) {
    for (Board b : {Board{1, 128}, Board{0x1000033, 64}, Board{0x1000005, 64}}) {
        SCOPED_TRACE(b.chipId);
        const BootOutcome o = Boot(b, 6, 0, true);
        EXPECT_EQ(o.result, kBootScriptFailed);
        EXPECT_FALSE(o.memoryTest);
        EXPECT_FALSE(o.chip.controllerEnabled);
    }
}

TEST_F(BringupOnModel, DeveloperModes) {
    struct Case {
        const char* name;
        Board board;
        ULONG mode;
        ULONG bootState;
        std::size_t mb;
    };
    for (const Case& c :
         {Case{"A", {1, 128}, 0xFFFF0001, 0, 128}, Case{"A quick", {1, 128}, 0xFFFF0001, 2, 128},
          Case{"B2", {1, 128}, 0xFFFF0002, 3, 128}, Case{"B3", {1, 64}, 0xFFFF0003, 0, 32},
          Case{"B5", {0x1000005, 64}, 0xFFFF0003, 0, 32}}) {
        SCOPED_TRACE(c.name);
        const BootOutcome o = Boot(c.board, c.mode, c.bootState);
        EXPECT_EQ(o.result, kBootScriptOk);
        EXPECT_TRUE(o.memoryTest);
        EXPECT_EQ(o.params.dramSize, c.mb << 20);
        EXPECT_LE(o.params.dramSize, o.chip.usableBytes);
        EXPECT_EQ(o.chip.protocolErrors, 0u);
    }
    EXPECT_EQ(pageAfter_, 0u) << "B5 leaves the driver's page select at page 0";
}

// Every row of every member brings the DRAM up on a chip of its identifier, with at least the recorded size.
struct RowRun {
    std::string name;
    ULONG chipId;
    ULONG mode;
};
void PrintTo(const RowRun& r, std::ostream* os) {
    *os << r.name << " (chip 0x" << std::hex << r.chipId << std::dec << ", clock mode " << r.mode << ")";
}

std::vector<RowRun> AllRows() {
    std::vector<RowRun> out;
    constexpr ULONG kFirstGenId[] = {1, 30, 40, 42, 48, 50, 51, 54, 56, 59};
    constexpr ULONG kSecondGenId[] = {0x1000005, 0x100004A, 0x1000033, 0x1000035, 0x1000037};
    auto modeOf = [](const auto& row, ULONG unlisted) {
        for (ULONG m = 0; m < 32; ++m) {
            if (row.modes.Lists(m)) {
                return m;
            }
        }
        return unlisted;
    };
    for (const FirstGenRow& row : kFirstGenRows) {
        const ULONG mode = modeOf(row, 13);
        out.push_back({"id" + std::to_string(kFirstGenId[static_cast<int>(row.script)]) + "_mode" +
                           std::to_string(mode),
                       kFirstGenId[static_cast<int>(row.script)], mode});
    }
    for (const SecondGenRow& row : kSecondGenRows) {
        const ULONG mode = modeOf(row, 13);
        const ULONG id = kSecondGenId[static_cast<int>(row.script)];
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", id);
        out.push_back({std::string("id") + hex + "_mode" + std::to_string(mode), id, mode});
    }
    return out;
}

class EveryRowOnModel : public BringupOnModel, public ::testing::WithParamInterface<RowRun> {};

TEST_P(EveryRowOnModel, DramComesUp) {
    const RowRun& r = GetParam();
    const BootOutcome o = Boot({r.chipId, 128}, r.mode);
    EXPECT_EQ(o.result, kBootScriptOk);
    EXPECT_TRUE(o.memoryTest);
    EXPECT_TRUE(o.chip.controllerEnabled);
    EXPECT_LE(o.params.dramSize, o.chip.usableBytes);
    EXPECT_EQ(o.chip.protocolErrors, 0u);
    EXPECT_EQ(o.chip.commandsLost, 0u);
}

INSTANTIATE_TEST_SUITE_P(AllRows, EveryRowOnModel, ::testing::ValuesIn(AllRows()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace bringup::testing
