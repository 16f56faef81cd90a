/*
 * Drives the mailbox and run control of the simulated chip through its register window and watches
 * what the firmware side notices. The fixture's hooks append each notification to a vector, so a
 * test can check its content and also that nothing else was reported. Cores start only when their
 * run bits rise after a reset pulse on 0x080, and they need another pulse after a halt.
 * StartFirmware performs that whole sequence; tests of single steps write the registers
 * themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hardware/chip/card.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::MipsFirmwareHooks;
using hardware::testing::MappedCard;
namespace mb = hardware::reg::mailbox;

class MipsMailboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The hooks capture the fixture and only record, so they have no influence on the register
        // values a test reads back.
        card.Chip().Mailbox().SetFirmwareHooks(MipsFirmwareHooks{
            .doorbell = [this](std::uint32_t kind) { doorbells.push_back(kind); },
            .eventAcknowledged = [this](std::uint32_t index) { acks.push_back(index); },
            .coresStarted = [this](std::uint32_t cores) { started.push_back(cores); },
            .coresStopped = [this](std::uint32_t cores) { stopped.push_back(cores); },
        });
    }

    std::uint32_t Running() { return card.Chip().Mailbox().RunningCores(); }

    // The firmware start as the driver performs it: reset pulse, run bits and bit 31 cleared, start
    // sequence for a start kind that releases both cores.
    void StartFirmware() {
        // Sets and then drops bit 7. Without this pulse the run bits written at the end would
        // release nothing.
        m.Modify(0x080, 0, 0x80);
        m.Modify(0x080, 0x80, 0);
        for (ULONG r : {0x30F8u, 0x34F8u, 0x38F8u}) {
            // The mask drops bit 31 and bits 0-2 and keeps the rest of each word.
            m.Write(r, m.Read(r) & 0x7FFFFFF8);
        }
        m.Write(0x3000, 0xFFFFFFF);
        m.Write(0x3008, 0x1FFF1004);
        // Bit 1 is taken low first so that the write of 0x3 below raises it.
        ULONG v = m.Read(0x30F8) & ~0x2u;
        m.Write(0x30F8, v);
        v = m.Read(0x30F8) | 0x3;
        m.Write(0x30F8, v);
    }

    kernel::testing::DeterministicKernel k;
    Card card{BoardKind::DualCx2584x};
    MappedCard m{card};
    std::vector<std::uint32_t> doorbells, acks, started, stopped;
};

TEST_F(MipsMailboxTest, TheFirmwareStartReleasesBothCoresOnce) {
    EXPECT_EQ(Running(), 0u);
    StartFirmware();
    EXPECT_EQ(Running(), 0x3u);
    // Both cores are reported in one call with mask 0x3, not in one call each.
    EXPECT_EQ(started, (std::vector<std::uint32_t>{0x3}));
    EXPECT_EQ(m.Read(0x3000), 0xFFFFFFFu);
    EXPECT_EQ(m.Read(0x3008), 0x1FFF1004u);
    // A second start stops them first, then releases them again.
    StartFirmware();
    // The new reset pulse stops the running cores, which adds one stop report ahead of the second
    // start.
    EXPECT_EQ(stopped, (std::vector<std::uint32_t>{0x3}));
    EXPECT_EQ(started, (std::vector<std::uint32_t>{0x3, 0x3}));
}

TEST_F(MipsMailboxTest, NoIndexRingAcknowledgeStopsOrRestartsTheCores) {
    StartFirmware();
    for (std::uint32_t ring = 0; ring < 16; ++ring) {
        // The values include ones that clear and ones that set the low run bits, because the
        // acknowledge word of ring 15 is the run control word itself. With no reset since the
        // start, neither direction may touch the cores.
        for (ULONG value : {0x0u, 0xFFFFFFFFu, 0x7FFFFFF8u, 0x3u}) {
            m.Write(mb::IndexRingAck(ring), value);
            EXPECT_EQ(m.Read(mb::IndexRingAck(ring)), value) << "a mailbox word keeps what was written";
        }
    }
    EXPECT_EQ(mb::IndexRingAck(15), mb::kRunControl);
    EXPECT_EQ(Running(), 0x3u);
    EXPECT_TRUE(stopped.empty());
    // The single entry is the start made by StartFirmware.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(doorbells.empty());
    EXPECT_TRUE(acks.empty());
}

TEST_F(MipsMailboxTest, RunControlWithoutAResetStartsNothing) {
    m.Write(0x30F8, 0);
    // The run bits do rise here, from 0 to 3, but no reset pulse has come before.
    m.Write(0x30F8, 3);
    EXPECT_EQ(Running(), 0u);
    // Held in reset: bit 7 of 0x080 still set when the run bits rise.
    m.Write(0x080, 0x80);
    m.Write(0x30F8, 0);
    m.Write(0x30F8, 3);
    EXPECT_EQ(Running(), 0u);
    // Dropping bit 7 completes the pulse, and the same rise of a run bit now works.
    m.Write(0x080, 0);
    m.Write(0x30F8, 0);
    m.Write(0x30F8, 1);
    EXPECT_EQ(Running(), 0x1u) << "core 0 alone";
    m.Write(0x30F8, 3);
    // Core 1 joins from the same reset; core 0 need not be stopped for it.
    EXPECT_EQ(Running(), 0x3u);
}

TEST_F(MipsMailboxTest, TheHaltStopsTheCoresButLowPowerDoesNot) {
    StartFirmware();
    m.Write(0x060, 0x00701DF0);  // low-power ending of a bring-up
    m.Write(0x05C, 0x00000018);
    // The low-power ending and the halt write the same two registers, so it is the values that
    // decide whether the cores stop.
    EXPECT_EQ(Running(), 0x3u);
    // ChipHalt.
    m.Write(0x000, 0);
    m.Write(0x060, 0x771DF7);
    m.Write(0x05C, 0xF8);
    EXPECT_EQ(Running(), 0u);
    EXPECT_EQ(stopped, (std::vector<std::uint32_t>{0x3}));
    EXPECT_EQ(m.Read(0x060), 0x771DF7u);
    EXPECT_EQ(m.Read(0x05C), 0xF8u);
    // Halted cores need a reset before run control starts them again.
    m.Write(0x30F8, 0);
    m.Write(0x30F8, 3);
    EXPECT_EQ(Running(), 0u);
    StartFirmware();
    EXPECT_EQ(Running(), 0x3u);
}

TEST_F(MipsMailboxTest, DoorbellAndAcknowledgeReachTheFirmware) {
    m.Write(0x3048, 0);
    m.Write(0x3030, 0x12345);
    m.Write(0x3020, 8);  // the doorbell comes last in a post
    // One entry shows that the two writes before the doorbell were plain storage to the firmware
    // side.
    EXPECT_EQ(doorbells, (std::vector<std::uint32_t>{8}));
    m.Write(0x3038, m.Read(0x3040));
    m.Write(0x3024, 14);
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{14}));
    EXPECT_EQ(m.Read(0x3030), 0x12345u);
    EXPECT_EQ(m.Read(0x3020), 8u);
}

TEST_F(MipsMailboxTest, StatusBitsClearOnlyWhenWrittenAsOne) {
    card.Chip().Mailbox().RaiseHostStatus(mb::kStatusEvent | mb::kStatusMessageDone | mb::kStatusFault);
    m.Write(0x30E0, 2);
    // Writing 2 took away bit 1 alone and left bits 31 and 0 raised.
    EXPECT_EQ(m.Read(0x30E0), 0x80000001u);
    m.Write(0x30E0, m.Read(0x30E0) | 0x80000007);  // the driver's "clear everything"
    EXPECT_EQ(m.Read(0x30E0), 0u);
}

}  // namespace
