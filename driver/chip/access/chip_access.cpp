// Code 0 (register and frame-buffer words, identification, re-initialisation) and code 5 (firmware load).
#include <array>

#include "driver/chip/access/access_commands.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

// Rewrites the start of chip memory like a boot does, so it counts as one for the watchdog.
LONG FirmwareStartConfigured(ChipContext* c) {
    // The mark lives until the function returns, so it covers the whole of FirmwareStart. Ending
    // it sooner would let the watchdog at word 0 while that word is being rewritten.
    const BootInProgressMark restarting;
    const ChipSettings& s = c->settings;
    return FirmwareStart(c, s.MipsCodeLocation.data(), s.DipCodeLocation.data(), s.MipsCodeOffset, 2, 0);
}

// Table order is run order. HalChipAccessCommand tests the remaining bits with 0x7, so a step with
// a new bit needs that mask widened too.
constexpr std::array<ReinitStep, 3> kReinitSteps{{
    {0x1, DmaEngineInit},
    {0x2, I2cMasterInit},
    {0x4, FirmwareStartConfigured},
}};

// The sum is made in 64 bits: offset 0xFFFFFFFC plus 4 gives 0x100000000 and fails, where 32 bits
// would wrap to 0 and pass. The last offset accepted is limit - 4.
bool WordInside(ULONG offset, ULONGLONG limit) {
    return offset % 4 == 0 && ULONGLONG(offset) + 4 <= limit;
}

}  // namespace

std::span<const ReinitStep> ChipReinitSteps() {
    return kReinitSteps;
}

// Each step that succeeds clears its bit, and the first failure ends the walk, so the result names
// what is still to do. Mask 7 with step 2 failing returns 6: step 4 was not tried. Bits without a
// step stay set.
ULONG ChipReinitialise(ChipContext* c, ULONG mask, std::span<const ReinitStep> steps) {
    for (const ReinitStep& step : steps) {
        if (!(mask & step.bit)) {
            continue;
        }
        if (step.run(c) != 0) {
            VEMBA_DEBUG("chip", "re-initialisation step 0x%x failed; mask 0x%x left", step.bit, mask);
            break;
        }
        mask &= ~step.bit;
    }
    return mask;
}

// Only whole, aligned words: the windows take 32-bit accesses at word offsets.
bool RegisterOffsetValid(const ChipContext* c, ULONG offset) {
    return c->registers && WordInside(offset, kRegisterWindowLimit) && WordInside(offset, c->registersLength);
}

bool FrameBufferOffsetValid(const ChipContext* c, ULONG offset) {
    return c->frameBuffer && WordInside(offset, c->settings.MemorySize) &&
           WordInside(offset, c->frameBufferLength);
}

LONG HalChipAccessCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    ULONG* p = HalParams(block);
    switch (p[0]) {
        case kAccessWriteRegister:
        case kAccessReadRegister:
            // The refusal is stored first, so the early return carries it and a refused read
            // leaves p[2] as the caller had it.
            block->status = HAL_STATUS_OUT_OF_RANGE;
            if (!RegisterOffsetValid(c, p[1])) {
                return kHalFinished;
            }
            block->status = HAL_STATUS_DONE;
            if (p[0] == kAccessWriteRegister) {
                ChipWrite(c, p[1], p[2]);
            } else {
                p[2] = ChipRead(c, p[1]);
            }
            return kHalFinished;
        case kAccessWriteFrameBuffer:
        case kAccessReadFrameBuffer:
            block->status = HAL_STATUS_OUT_OF_RANGE;
            if (!FrameBufferOffsetValid(c, p[1])) {
                return kHalFinished;
            }
            block->status = HAL_STATUS_DONE;
            if (p[0] == kAccessWriteFrameBuffer) {
                FbWrite(c, p[1], p[2]);
            } else {
                p[2] = FbRead(c, p[1]);
            }
            return kHalFinished;
        case kAccessIdentify:
            p[1] = kChipPciVendorId;
            p[2] = kFirstGenerationDeviceWord;
            // Only the low six bits are reported here; HalChipInfoCommand returns the same
            // register unmasked.
            p[3] = ChipRead(c, reg::kChipId) & 0x3F;
            block->status = HAL_STATUS_DONE;
            return kHalFinished;
        case kAccessReinitialise:
            // p[1] is the requested mask on entry and the bits left over on return. Bits above 0x7
            // do not affect the status: 0x30 comes back as 0x30 with HAL_STATUS_DONE.
            p[1] = ChipReinitialise(c, p[1], kReinitSteps);
            block->status = (p[1] & 0x7) == 0 ? HAL_STATUS_DONE : HAL_STATUS_FAILED;
            return kHalFinished;
        default:
            block->status = HAL_STATUS_UNSUPPORTED;
            return kHalFinished;
    }
}

// Path strings in the caller's memory cannot be read here; firmware is reloaded by a reboot instead.
LONG HalLoadFirmwareCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* block) {
    block->status = HAL_STATUS_FAILED;
    return kHalFinished;
}

}  // namespace chip
