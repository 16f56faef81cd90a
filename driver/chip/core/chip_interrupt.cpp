/*
 * Decides whether the card raised the interrupt line, runs the short service step of each pending
 * cause, and queues DPCs for index-ring, channel and card work. Pending causes are read again
 * after each round, so one call can also take causes that arrive meanwhile. Switching interrupts
 * off zeroes the enable register, after which the routine finds nothing pending and disowns the
 * interrupt.
 */
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"

namespace chip {

namespace {

// A cause whose source never clears may not hold the processor: after this many rounds the routine leaves,
// and the level-sensitive line brings it back.
constexpr int kMaxCauseRounds = 8;

ULONG PendingCauses(ChipContext* c) {
    return ChipRead(c, reg::kInterruptStatus) & ChipRead(c, reg::kInterruptEnable);
}

void ServiceCauses(ChipContext* c, ULONG cause) {
    // Causes without a service here are read so the chip drops them.
    if (cause & 0x01) {
        (void)(ChipRead(c, reg::kCause01) & 0xFF);
    }
    if (cause & 0x02) {
        (void)(ChipRead(c, reg::kCause02) & 0xFFFFFF);
    }
    if (cause & 0x04) {
        (void)ChipRead(c, reg::kCause04);
    }
    if (cause & 0x08) {
        (void)(ChipRead(c, reg::kCause08) & 0xFFFF);
    }
    if ((cause & reg::kIrqIndexRing) && (ChipRead(c, reg::kIndexRingCause) & 0xFFFFFF)) {
        IndexRingIsr(c);
        ChipQueueDpc(c, kDpcIndexRing);
    }
    // Both causes are evaluated before the test, so channel B's register is still read when A has
    // fired; one service call and one DPC cover both.
    const bool channelA = (cause & reg::kIrqChannelA) && ChipRead(c, reg::kChannelCauseA) != 0;
    const bool channelB = (cause & reg::kIrqChannelB) && (ChipRead(c, reg::kChannelCauseB) & 0xFFFF) != 0;
    if (channelA || channelB) {
        DmaChannelDoneIsr(c);
        ChipQueueDpc(c, kDpcDmaChannelDone);
    }
    if (cause & reg::kIrqPeripheral) {
        // One read serves all three groups, whose masks do not overlap: 0x141 holds 0x40, 0x100
        // and 0x01, so I2C, card and GPIO are all serviced.
        const ULONG v = ChipRead(c, reg::kPeripheralCause);
        if (v & reg::kPeripheralI2c) {
            I2cMasterPollIrq(c);
        }
        if (v & reg::kPeripheralCard) {
            CardInterruptService(c);
            ChipQueueDpc(c, kDpcCardDone);
        }
        if (v & reg::kPeripheralGpio) {
            GpioInterruptService(c);
        }
    }
    if (cause & reg::kIrqDma) {
        DmaInterruptService(c);
    }
    if (cause & reg::kIrqMips) {
        MipsInterruptService(c);
    }
}

}  // namespace

BOOLEAN ChipInterruptService(ChipContext* c) {
    // FALSE lets the kernel offer a shared line to other devices; in D3 this is decided before any
    // register is touched.
    if (c->settings.DoDriverChipInit == 0 || c->powerState == kPowerD3) {
        return FALSE;
    }
    ULONG cause = PendingCauses(c);
    if (cause == 0) {
        return FALSE;
    }
    for (int round = 0; round < kMaxCauseRounds && cause != 0; ++round) {
        ServiceCauses(c, cause);
        cause = PendingCauses(c);
    }
    return TRUE;
}

void ChipInterruptsOff(ChipContext* c) {
    ChipWrite(c, reg::kInterruptEnable, 0);
    ChipWrite(c, reg::kMailboxIrqEnable, 0);
    ChipWrite(c, reg::kMailboxIrqControl, ChipRead(c, reg::kMailboxIrqControl) | 0x80000007);
}

}  // namespace chip
