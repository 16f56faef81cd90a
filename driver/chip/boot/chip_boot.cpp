/*
 * Takes the chip from reset to running firmware, as a first boot, a reboot or a clock-mode
 * command. BootChip marks the chip as booting, waits for quiet, reads the identifier and enters
 * AttemptLoop, which goes back to the bring-up script after a failure that may be retried. The
 * retry helpers choose the phase in bootState that BootScriptRun hands to the script. The context
 * flags booting, booted, engineRunning and initialisedOnce carry the outcome onward, and kBootBusy
 * tells a caller that the running chip was left alone.
 */
#include "driver/chip/boot/chip_boot.h"

#include <algorithm>
#include <array>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/core/settings_file.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

constexpr std::array kRemappedIds{16u, 17u, 40u, 41u,        42u,        43u,       52u,
                                  53u, 56u, 62u, 0x1000027u, 0x1000031u, 0x1000061u};
// Identifiers that get board flag 1, which BootScriptRun passes to the script.
constexpr std::array kBoardFlagIds{48u,        0x1000001u, 0x1000004u, 0x1000005u,
                                   0x1000030u, 0x1000060u, 0x100007Fu};

// Waits, bounded, until nothing is in flight and no housekeeping pass runs.
bool WaitForQuiet(ChipContext* c) {
    // Interrupt time counts in 100 ns units, so 2000 ms becomes 20,000,000. Quiet is tested before
    // the deadline, so work that drains just in time still counts.
    const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(kBootDrainWaitMs) * 10'000;
    for (;;) {
        // Set again on each pass, so a change made elsewhere during the wait is overwritten before
        // the next test.
        c->booting = 1;
        c->booted = 0;
        if (!ChipAnyInFlight(c) && !c->requests.housekeepingActive) {
            return true;
        }
        if (KeQueryInterruptTime() >= deadline) {
            return false;
        }
        KeStallExecutionProcessor(100);
    }
}

// Writes eight words at offsets 256 to 284 and reads back only after the last write. Each has its
// own value, 0xBADF00DA up to 0xBADF00F6, so two offsets that reach the same cell show up as a
// mismatch. The old content is lost, so the test has to come before the firmware copy.
bool MemoryTest(ChipContext* c) {
    if (IsSecondGeneration(c)) {
        ChipSelectFbPage(c, 0);
    }
    for (ULONG k = 0; k < 32; k += 4) {
        FbWrite(c, kMemoryTestOffset + k, kMemoryTestPattern + k);
    }
    for (ULONG k = 0; k < 32; k += 4) {
        const ULONG got = FbRead(c, kMemoryTestOffset + k);
        if (got != kMemoryTestPattern + k) {
            VEMBA_DEBUG("boot", "memory test: offset 0x%x reads 0x%08x, wrote 0x%08x", kMemoryTestOffset + k,
                        got, kMemoryTestPattern + k);
            return false;
        }
    }
    return true;
}

// The map starts right behind the message ring, at the ring's offset plus its size. Descriptor
// lists and ring are taken off the pool size: a pool of 0x100000 with 0x8000 of lists and 0x1000
// of ring leaves 0xF7000, and a pool no larger than the two leaves 0. BootHandshake sets the map
// up again from the region the firmware reports.
void LayOutPageMap(ChipContext* c) {
    const ChipSettings& s = c->settings;
    const ULONGLONG offset = ULONGLONG(s.MipsHostComEnableInterrupt) + s.DmaEnableInterrupt;
    const ULONGLONG reserved = ULONGLONG(s.DmaDescriptListSize) + s.DmaEnableInterrupt;
    const ULONG length =
        s.FbMemoryPoolSize > reserved ? static_cast<ULONG>(s.FbMemoryPoolSize - reserved) : 0;
    PageMapInit(c, reinterpret_cast<ULONG_PTR>(c->frameBuffer) + static_cast<ULONG_PTR>(offset), length);
}

// The layout words decide where the driver writes in chip memory: a first-generation chip shows all of it in
// the window, a second-generation one pages through its DRAM.
void CheckLayout(ChipContext* c) {
    // dramSize may come from the script, so this check must follow BootScriptRun. A
    // second-generation chip whose size is 0 is held to the window length instead.
    const ULONGLONG reachable = IsSecondGeneration(c) && c->dramSize ? c->dramSize : c->frameBufferLength;
    const LayoutWordMask reset = SettingsCheckLayout(c->settings, reachable);
    for (const auto& w : kLayoutWords) {
        if (reset & LayoutBit(w.word)) {
            VEMBA_DEBUG("boot", "setting %.*s points outside chip memory: default kept",
                        static_cast<int>(w.key.size()), w.key.data());
        }
    }
}

// Engine initialisation after a good firmware start; the first non-zero result ends the boot.
LONG InitEngines(ChipContext* c) {
    for (auto init : {DmaEngineInit, I2cMasterInit, GpioInit, SerialInit}) {
        if (LONG r = init(c); r != 0) {
            return r;
        }
    }
    MipsEventHandlersClear(c);
    DmaChannelsInit(c);
    // Set by BootChip after a good boot, so a reboot frees the earlier common buffers before
    // SlotTableInit runs again.
    if (c->initialisedOnce) {
        SlotTableCommonBuffersFree(c);
    }
    SlotTableInit(c);
    // Done until one boot has succeeded: later boots keep the request slots and the periodic list
    // and do not start the timers again. The two locks are taken one after the other, not nested.
    if (c->settings.DoDriverChipInit && !c->initialisedOnce) {
        {
            KIRQL old;
            KeAcquireSpinLock(&c->requestLock, &old);
            c->requests.slots.fill(nullptr);
            c->requests.highWater = 0;
            KeReleaseSpinLock(&c->requestLock, old);
        }
        {
            KIRQL old;
            KeAcquireSpinLock(&c->periodicLock, &old);
            c->periodicHead = nullptr;
            c->periodicTail = nullptr;
            KeReleaseSpinLock(&c->periodicLock, old);
        }
        HalTimersStart(c);
    }
    return 0;
}

enum class Retry { Again, GiveUp };

// Script or memory test.
Retry RetryScript(ChipContext* c) {
    // With a limit of 3, the third failure gives up. Repeated failures from phase 0 go 2, 1, 2, so
    // two attempts in a row do not run the script with the same phase.
    if (++c->bootRetries >= c->bootRetryLimit) {
        return Retry::GiveUp;
    }
    c->bootState = (c->bootState == 2 || c->bootState == 3) ? 1 : 2;
    return Retry::Again;
}

// Draws on the same bootRetries count as the script and the memory test, but the next phase is 1
// whatever the last one was.
Retry RetryDmaCheck(ChipContext* c) {
    if (++c->bootRetries >= c->bootRetryLimit) {
        return Retry::GiveUp;
    }
    c->bootState = 1;
    return Retry::Again;
}

// Firmware failures have a limit of their own, yet they also raise bootRetries and so leave fewer
// tries for a later script or self-test failure. From phase 0 the order is 3, 1, 3.
Retry RetryFirmware(ChipContext* c) {
    ++c->bootRetries;
    if (++c->firmwareRetries >= c->firmwareRetryLimit) {
        return Retry::GiveUp;
    }
    c->bootState = (c->bootState == 2 || c->bootState == 3) ? 1 : 3;
    return Retry::Again;
}

// A retry repeats everything from the script on, because the new phase takes effect there.
// Failures of InitEngines are returned without a retry.
LONG AttemptLoop(ChipContext* c) {
    c->bootState = 0;
    for (;;) {
        VEMBA_DEBUG("boot", "attempt: chip 0x%x, clock mode %u, phase %u", c->chipId, c->activeClockMode,
                    c->bootState);
        if (BootScriptRun(c) != 0) {
            if (RetryScript(c) == Retry::GiveUp) {
                return -1;
            }
            continue;
        }
        CheckLayout(c);
        if (c->settings.DoDriverChipInit) {
            if (DmaSelfTest(c) != 0) {
                if (RetryDmaCheck(c) == Retry::GiveUp) {
                    return -1;
                }
                continue;
            }
            if (!MemoryTest(c)) {
                if (RetryScript(c) == Retry::GiveUp) {
                    return -1;
                }
                continue;
            }
        }
        LayOutPageMap(c);
        // No handler of the last boot may see an event of the new firmware: cleared before the start (and
        // again before the stream slots register theirs).
        MipsEventHandlersClear(c);
        // Start kind 2 with fromFile 0 selects the embedded image; the code path then matters only
        // as empty or not.
        const ChipSettings& s = c->settings;
        if (FirmwareStart(c, s.MipsCodeLocation.data(), s.DipCodeLocation.data(), s.MipsCodeOffset, 2, 0) !=
            0) {
            if (RetryFirmware(c) == Retry::GiveUp) {
                return -1;
            }
            continue;
        }
        return InitEngines(c);
    }
}

}  // namespace

std::atomic<int> gBootsInProgress{0};

// Moves modes 0 to 6 up on the listed chips: 0 becomes 5, 1 and 2 both become 7, 6 becomes 11.
// Modes from 7 on, and other chips, keep the mode as given.
ULONG BootRemapClockMode(ULONG chipId, ULONG mode) {
    if (mode >= 7 || std::find(kRemappedIds.begin(), kRemappedIds.end(), chipId) == kRemappedIds.end()) {
        return mode;
    }
    return (mode == 1 ? 2 : mode) + 5;
}

ULONG BootBoardFlag(ULONG chipId) {
    return std::find(kBoardFlagIds.begin(), kBoardFlagIds.end(), chipId) != kBoardFlagIds.end() ? 1 : 0;
}

// Block control is cleared before the two clock-gating words, with one tick after each write. The
// result is 0 in every case.
LONG ChipHalt(ChipContext* c) {
    ChipWrite(c, reg::kBlockControl, 0);
    HalDelayTicks(c, 1);
    ChipWrite(c, reg::kClockGating1, 0x771DF7);
    HalDelayTicks(c, 1);
    ChipWrite(c, reg::kClockGating0, 0xF8);
    HalDelayTicks(c, 1);
    return 0;
}

LONG BootChip(ChipContext* c) {
    if (!c->frameBuffer) {
        // The memory test, the firmware download and the engines all work through it.
        VEMBA_DEBUG("boot", "the card's resources hold no frame-buffer window: boot refused");
        return kBootNoFrameBuffer;
    }
    const ULONG wasBooted = c->booted;
    // Lives until the function returns, so it spans the wait and all attempts.
    const BootInProgressMark mark;
    c->booted = 0;
    c->booting = 1;
    HalDelayTicks(c, 3);
    if (!WaitForQuiet(c)) {
        // Nothing was touched: the chip keeps running as it was.
        c->booted = wasBooted;
        c->booting = 0;
        return kBootBusy;
    }
    // The wait succeeded, so the old run is given up from here on and a failure no longer restores
    // booted.
    c->engineRunning = 0;
    c->activeClockMode = c->settings.Power_Mode;
    for (auto& n : c->requests.inFlight) {
        InterlockedExchange(&n, 0);
    }
    // Board flag and clock remapping both depend on the identifier, so it is read before them.
    c->chipId = ChipRead(c, reg::kChipId);
    ChipReadPciIds(c);
    c->boardFlag = BootBoardFlag(c->chipId);
    c->activeClockMode = BootRemapClockMode(c->chipId, c->activeClockMode);

    const LONG result = AttemptLoop(c);

    // FirmwareStart sets engineRunning as its last step; a boot that ended before that point halts
    // the chip.
    if (!c->engineRunning && c->settings.DoDriverChipInit) {
        ChipHalt(c);
    }
    if (result == 0) {
        c->booted = 1;
        // The next boot starts with its full allowance of retries.
        c->bootRetries = 0;
        c->firmwareRetries = 0;
        c->initialisedOnce = 1;
    }
    c->booting = 0;
    return result;
}

// BootChip works from c->settings, so the reloaded words must be in place before the call; the
// copy exists to undo that when the boot is refused as busy.
LONG HalReboot(ChipContext* c) {
    const ChipSettings running = c->settings;
    ChipSettingsLoad(c);
    const LONG result = BootChip(c);
    if (result == kBootBusy) {
        // Refused: the chip runs on, with the layout words its firmware and engines use.
        c->settings = running;
    }
    return result;
}

LONG HalClockModeCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    ULONG* p = HalParams(block);
    // Each caller word is read once: a user-mode block may change under us.
    const ULONG mode = p[0];
    const ULONG operation = p[1];
    if (operation == 0 && !RebootAllowedHere()) {
        VEMBA_DEBUG("boot", "HAL_CMD_CLOCK_MODE: no reboot above PASSIVE_LEVEL");
        block->status = HAL_STATUS_UNSUPPORTED;
        return kHalFailed;
    }
    const ULONG wasBooted = c->booted;
    {
        // The flag is cleared under dmaLock, so a holder of that lock does not see it change
        // midway.
        KIRQL old;
        KeAcquireSpinLock(&c->dmaLock, &old);
        c->booted = 0;
        KeReleaseSpinLock(&c->dmaLock, old);
    }
    block->status = HAL_STATUS_DONE;
    LONG result = kHalFinished;
    bool bootFailed = false;
    switch (operation) {
        case 0:
            if (static_cast<LONG>(mode) > 12) {
                block->status = HAL_STATUS_BAD_PARAM;
                result = kHalFailed;
            } else if (ChipAnyInFlight(c)) {
                // Refused at once, whereas BootChip itself would wait for the work to drain.
                block->status = HAL_STATUS_NOT_READY;
                result = kHalFailed;
            } else {
                // BootChip takes the mode from the settings, so it is stored first and put back if
                // the chip was busy.
                const ULONG previousMode = c->settings.Power_Mode;
                c->settings.Power_Mode = mode;
                const LONG boot = BootChip(c);
                if (boot == kBootBusy) {
                    c->settings.Power_Mode = previousMode;
                    block->status = HAL_STATUS_BUSY;
                    result = kHalFailed;
                } else if (boot != 0) {
                    // The command still counts as finished; the failure is reported through the
                    // block's status.
                    block->status = HAL_STATUS_FAILED;
                    bootFailed = true;
                }
            }
            break;
        case 1:
            // This is the remapped mode: a configured 1 reads back as 7 on a chip in kRemappedIds.
            p[0] = c->activeClockMode;
            break;
        default:
            block->status = HAL_STATUS_FAILED;
            result = kHalFailed;
            break;
    }
    // A failed boot leaves the chip not booted; otherwise the chip is as it was (or freshly booted).
    if (!bootFailed) {
        // BootChip saw booted as 0, cleared above, so its own restore on busy is not enough and
        // the value saved here is needed.
        c->booted = (operation == 0 && result == kHalFinished) ? 1 : wasBooted;
    }
    return result;
}

}  // namespace chip
