/*
 * Drives the simulated chip's interrupt line through mapped registers and checks when the kernel
 * calls a connected service routine. A cause starts in a source register such as 0x1094, shows up
 * in 0x414, and asserts the line when 0x418 enables the same bit. The fixture connects one Isr to
 * the card's vector, and tests steer it through clearCauses while its counters record what the
 * kernel did. Delivery happens as the test advances virtual time, so register state can be
 * examined before and after the routine runs. The last test uses real threads and compares the
 * card's line with the kernel's view of it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "hardware/chip/card.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::CardConfig;
using hardware::testing::MappedCard;
using namespace std::chrono_literals;

// A driver-shaped ISR: answers FALSE when its chip has no enabled cause; clears the peripheral and mailbox
// causes at their source only when told to.
struct Isr {
    // Borrowed from the fixture or test. Routine dereferences it at once, so it must be set before
    // a cause is enabled.
    const MappedCard* m = nullptr;
    bool clearCauses = false;
    int calls = 0;
    int claimed = 0;
    ULONG lastCause = 0;

    // The kernel passes back the context given to IoConnectInterrupt. Calls counts entries and
    // claimed counts accepted ones, so a shared line can show a routine that was asked but
    // declined.
    static BOOLEAN Routine(PKINTERRUPT, PVOID context) {
        auto* self = static_cast<Isr*>(context);
        ++self->calls;
        // 0x414 shows causes whether or not 0x418 enables them, so the mask is needed to avoid
        // claiming a disabled one.
        const ULONG cause = self->m->Read(0x414) & self->m->Read(0x418);
        if (cause == 0) {
            return FALSE;
        }
        ++self->claimed;
        self->lastCause = cause;
        if (self->clearCauses) {
            // Writing back the bits just read clears those bits. The mailbox line below also masks
            // with 0x30E4, which leaves causes that are not enabled pending.
            self->m->Write(0x1094, self->m->Read(0x1094));
            self->m->Write(0x30E0, self->m->Read(0x30E0) & self->m->Read(0x30E4));
            self->m->Write(0x0C50, self->m->Read(0x0C50));
        }
        return TRUE;
    }
};

class ChipInterruptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The share argument is TRUE because a later test connects a second routine to the same
        // vector.
        ASSERT_EQ(IoConnectInterrupt(&object, Isr::Routine, &isr, nullptr, m.vector, m.level, m.level,
                                     LevelSensitive, TRUE, 1, FALSE),
                  STATUS_SUCCESS);
        isr.m = &m;
    }
    void TearDown() override { IoDisconnectInterrupt(object); }

    // The peripheral group: 0x418 bit 7, 0x1098 enables the status bit of I2C bus 0.
    void EnablePeripheralCause() {
        m.Write(0x418, 0x80);
        m.Write(0x1098, 0x40);
    }

    // Members are built in this order and destroyed in reverse, so the kernel exists before the
    // card and outlives it.
    kernel::testing::DeterministicKernel k;
    Card card{BoardKind::FirstGeneration};
    MappedCard m{card};
    Isr isr;
    PKINTERRUPT object = nullptr;
};

TEST_F(ChipInterruptTest, LineStaysAssertedUntilTheDriverClearsTheCause) {
    EnablePeripheralCause();
    card.Chip().Registers().SetBits(0x1094, 0x40);
    EXPECT_EQ(m.Read(0x414), 0x80u);
    EXPECT_TRUE(card.InterruptAsserted());

    k.Exec().RunPending();
    EXPECT_GT(isr.claimed, 1) << "a routine that leaves the cause is entered again";
    EXPECT_EQ(isr.lastCause, 0x80u);
    EXPECT_TRUE(card.InterruptAsserted());
    const int before = isr.claimed;
    k.RunFor(100us);
    EXPECT_GT(isr.claimed, before);

    // From here one entry clears 0x1094 and drops the line, so calls must stay at 1 even over a
    // further millisecond.
    isr.clearCauses = true;
    isr.calls = 0;
    k.RunFor(100us);
    EXPECT_EQ(isr.calls, 1);
    EXPECT_FALSE(card.InterruptAsserted());
    EXPECT_EQ(m.Read(0x414), 0u);
    k.RunFor(1ms);
    EXPECT_EQ(isr.calls, 1);
}

TEST_F(ChipInterruptTest, LineIsPendingAndEnabledExactly) {
    card.Chip().Registers().SetBits(0x0C50, 0x1);  // a DMA engine's done bit
    struct Row {
        ULONG enable418;
        ULONG enableC54;
        bool asserted;
    };
    // With done bit 0x1 set, 0xD includes that bit and raises 0x100 in 0x414, while 0x8 does not.
    // 0xFFFFFEFF enables every cause except 0x100, so the line stays low although the cause is
    // visible.
    for (const Row row : {Row{0, 0, false}, Row{0x100, 0, false}, Row{0, 0xD, false}, Row{0x100, 0xD, true},
                          Row{0x100, 0x8, false}, Row{0xFFFFFEFF, 0xD, false}}) {
        m.Write(0x418, row.enable418);
        m.Write(0x0C54, row.enableC54);
        EXPECT_EQ(card.InterruptAsserted(), row.asserted)
            << std::hex << row.enable418 << " " << row.enableC54;
        EXPECT_EQ(m.Read(0x414), row.enableC54 & 1 ? 0x100u : 0u) << "0x414 ignores 0x418";
    }
    m.Write(0x418, 0);  // leave the ISR nothing to do
}

TEST_F(ChipInterruptTest, SummaryRegistersRaiseTheirCauseBits) {
    struct Row {
        std::uint32_t offset;
        std::uint32_t value;
        std::uint32_t cause;
    };
    // Rows with cause 0 set a bit that must not count: 0x100 in 0x6160 gives nothing, while 0x80
    // gives cause 0x1.
    for (const Row row : {Row{0x6160, 0x100, 0}, Row{0x6160, 0x80, 0x1}, Row{0x67B0, 0x800000, 0x2},
                          Row{0x67BC, 0x80000000, 0x4}, Row{0x67C8, 0x10000, 0}, Row{0x67C8, 0x8000, 0x8},
                          Row{0x67D4, 0x1000000, 0}, Row{0x67D4, 0x1, 0x10}, Row{0x67E0, 0x80000000, 0x20},
                          Row{0x67EC, 0x1, 0x40}}) {
        card.Chip().Registers().Poke(row.offset, row.value);
        EXPECT_EQ(m.Read(0x414), row.cause) << std::hex << row.offset << " = " << row.value;
        // Each row compares the whole of 0x414, so a bit left over from one row would spoil the
        // next.
        card.Chip().Registers().Poke(row.offset, 0);
    }
}

TEST_F(ChipInterruptTest, AnEngineMayLatchACause) {
    m.Write(0x418, 1u << 12);
    card.Chip().Interrupts().Raise(1u << 12);
    EXPECT_EQ(m.Read(0x414), 1u << 12);
    EXPECT_TRUE(card.InterruptAsserted());
    m.Write(0x414, 1u << 12);  // the host may drop a latched cause by writing 1
    EXPECT_EQ(m.Read(0x414), 0u);
    EXPECT_FALSE(card.InterruptAsserted());
}

TEST_F(ChipInterruptTest, AnInterruptThatNeverComes) {
    EnablePeripheralCause();
    card.Chip().Interrupts().SetSuppressed(true);
    card.Chip().Registers().SetBits(0x1094, 0x40);
    k.RunFor(1ms);
    EXPECT_EQ(isr.calls, 0);
    EXPECT_EQ(m.Read(0x414), 0x80u) << "the cause is still there to be polled";
    // Must be set before delivery resumes. Otherwise the routine would leave the cause and be
    // entered again, and claimed would pass 1.
    isr.clearCauses = true;
    card.Chip().Interrupts().SetSuppressed(false);
    k.RunFor(10us);
    EXPECT_EQ(isr.claimed, 1);
}

TEST_F(ChipInterruptTest, ChipInterruptsOffDropsTheMailboxCause) {
    m.Write(0x418, 0x200);
    m.Write(0x30E4, 0x3);
    card.Chip().Interrupts().SetSuppressed(true);  // look at the line without the ISR clearing it
    card.Chip().Mailbox().RaiseHostStatus(0x1);
    EXPECT_TRUE((m.Read(0x414) & 0x200) != 0);
    card.Chip().Interrupts().SetSuppressed(false);
    EXPECT_TRUE(card.InterruptAsserted());
    // The driver's sequence before disconnecting.
    m.Write(0x418, 0);
    m.Write(0x30E4, 0);
    // The mailbox status is cleared by writing ones, so OR-ing 0x80000007 into the value read
    // clears what is pending as well as those fixed bits.
    m.Write(0x30E0, m.Read(0x30E0) | 0x80000007);
    EXPECT_FALSE(card.InterruptAsserted());
    EXPECT_EQ(m.Read(0x30E0), 0u);
    EXPECT_EQ(m.Read(0x414), 0u);
}

TEST_F(ChipInterruptTest, CardsOnOneVectorShareTheLine) {
    CardConfig config = CardConfig::ForBoard(BoardKind::DualPagedDecoder);
    config.interruptVector = card.InterruptVector();
    Card other(config);
    MappedCard mo(other);
    Isr otherIsr;
    otherIsr.m = &mo;
    // Needed for the exact count below: an uncleared cause would keep the line up and the routine
    // would claim it repeatedly.
    otherIsr.clearCauses = true;
    PKINTERRUPT otherObject = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&otherObject, Isr::Routine, &otherIsr, nullptr, mo.vector, mo.level,
                                 mo.level, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    mo.Write(0x418, 0x80);
    mo.Write(0x1098, 0x40);
    other.Chip().Registers().SetBits(0x1094, 0x40);
    k.RunFor(10us);
    EXPECT_GE(isr.calls, 1);
    EXPECT_EQ(isr.claimed, 0) << "the first card's routine declines";
    EXPECT_EQ(otherIsr.claimed, 1);
    EXPECT_FALSE(other.InterruptAsserted());
    // The kernel holds pointers to otherIsr and, through it, mo. Both are locals, so the
    // disconnect has to come before they go out of scope.
    IoDisconnectInterrupt(otherObject);
}

// The device host runs the driver on real threads: an ISR may clear a cause while another thread changes the
// enable. However the refreshes interleave, the kernel's line ends in the state the registers give.
TEST_F(ChipInterruptTest, TheLineSettlesOnTheRegistersWhenThreadsRace) {
    m.Write(0x1098, 0x40);
    auto& regs = card.Chip().Registers();
    constexpr int kRounds = 20000;
    std::thread enabler([&] {
        for (int i = 0; i < kRounds; ++i) {
            m.Write(0x418, (i & 1) != 0 ? 0x80 : 0);
        }
        // Each thread finishes by switching its own half on, enable here and cause in the other
        // thread. Whatever the interleaving, the registers therefore end with the line asserted.
        m.Write(0x418, 0x80);
    });
    std::thread source([&] {
        for (int i = 0; i < kRounds; ++i) {
            regs.SetBits(0x1094, 0x40);
            m.Write(0x1094, 0x40);
        }
        regs.SetBits(0x1094, 0x40);
    });
    enabler.join();
    source.join();
    EXPECT_TRUE(card.InterruptAsserted());
    // Checks the kernel's record as well as the card's, since a stale refresh could leave the two
    // disagreeing.
    EXPECT_TRUE(kernel::AnyLineServiceable(PASSIVE_LEVEL));
    m.Write(0x418, 0);
    EXPECT_FALSE(card.InterruptAsserted());
    EXPECT_FALSE(kernel::AnyLineServiceable(PASSIVE_LEVEL));
}

}  // namespace
