/*
 * Keeps HalLock held across two calls: BoardRouteTake returns 1 with it locked, and
 * TunerRouteRelease unlocks it. boardRouteHeld and boardRouteLevels in the context carry the state
 * between them. Both reach the pins through BoardGpio, which allocates and frees one request a
 * call.
 */
#include "driver/ks/board_route.h"

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/gpio_request.h"
#include "driver/chip/core/chip_os.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs {

ULONG BoardGpio(chip::ChipContext* chip, ULONG operation, ULONG mask, ULONG value, ULONG* read,
                bool* noMemory) {
    auto* request = chip::PoolNew<chip::GpioRequest>(kTagBoardBuffer);
    if (noMemory) {
        *noMemory = request == nullptr;
    }
    if (!request) {
        return 0;
    }
    request->operation = operation;
    request->argument = mask;
    request->thirdArgument = value;
    const LONG answer = chip::HalGpioRequest(chip, request);
    if (read) {
        *read = request->value;
    }
    chip::PoolDelete(request, kTagBoardBuffer);
    return answer == 1 ? 1 : 0;
}

ULONG BoardRouteTake(chip::ChipContext* chip, ULONG levels) {
    if (!chip) {
        return 0;
    }
    ULONG token = 0;
    chip::HalLock(chip, &token);
    ULONG saved = 0;
    if (!BoardGpio(chip, chip::kGpioReadLevels, kBoardRouteMask, 0, &saved) ||
        !BoardGpio(chip, chip::kGpioWriteLevels, kBoardRouteMask, levels)) {
        chip::HalUnlock(chip, &token);
        return 0;
    }
    chip->boardRouteLevels = saved & kBoardRouteMask;
    chip->boardRouteHeld = 1;
    return 1;
}

void TunerRouteRelease(chip::ChipContext* chip) {
    if (!chip || !chip->boardRouteHeld) {
        return;
    }
    // The levels go back even when the write fails: the lock must not stay held.
    BoardGpio(chip, chip::kGpioWriteLevels, kBoardRouteMask, chip->boardRouteLevels);
    // Cleared before the unlock: once the lock is free, another caller may take a route and set
    // the flag, and a late clear would wipe it.
    chip->boardRouteHeld = 0;
    // The token of BoardRouteTake was its local, so the unlock gets a new one preset to 1.
    ULONG token = 1;
    chip::HalUnlock(chip, &token);
}

}  // namespace zq2avs
