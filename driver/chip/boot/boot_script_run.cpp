// Runs the bring-up script of the chip's identifier against this card.
#include "driver/bringup/boot_script.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

class ContextScriptHost final : public bringup::BootScriptHost {
  public:
    explicit ContextScriptHost(ChipContext* c) : c_(c) {}
    ULONG ReadRegister(ULONG offset) override { return ChipRead(c_, offset); }
    void WriteRegister(ULONG offset, ULONG value) override { ChipWrite(c_, offset, value); }
    ULONG ReadFrameBuffer(ULONG offset) override { return FbRead(c_, offset); }
    void DelayTicks(ULONG count) override {
        // Where the caller may block, long waits sleep on the clock instead of spinning.
        if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
            KEVENT never;
            KeInitializeEvent(&never, NotificationEvent, FALSE);
            LARGE_INTEGER timeout = RelativeMs(10 * (LONGLONG(count) + 1));
            KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
            return;
        }
        HalDelayTicks(c_, count);
    }
    void SelectFrameBufferPage(ULONG page) override { ChipSelectFbPage(c_, page); }

  private:
    ChipContext* c_;
};

}  // namespace

LONG BootScriptRun(ChipContext* c) {
    const auto member = bringup::BootScriptSelect(c->chipId);
    if (!member) {
        return 0;
    }
    bringup::BootScriptParams params;
    params.DoDriverChipInit = c->settings.DoDriverChipInit;
    params.activeClockMode = c->activeClockMode;
    params.bootState = c->bootState;
    params.chipId = c->chipId;
    params.boardFlag = c->boardFlag;
    params.coreClockKhz = c->coreClockKhz;
    params.dramSize = c->dramSize;
    ContextScriptHost host(c);
    const LONG result = member->run(host, params);
    c->coreClockKhz = params.coreClockKhz;
    c->dramSize = params.dramSize;
    // Any member that reports a DRAM that did not come up fails the attempt.
    if (result != bringup::kBootScriptOk) {
        VEMBA_DEBUG("boot", "%s failed in clock mode %u", member->name, c->activeClockMode);
        return -1;
    }
    return 0;
}

}  // namespace chip
