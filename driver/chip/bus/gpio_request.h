#pragma once
// Kernel request builder of the GPIO block: board modules fill a GpioRequest and call HalGpioRequest at
// PASSIVE_LEVEL or at DISPATCH_LEVEL (under HalLock). Operation 5 (wait for an event) returns at once and
// ends later through the request's completion routine.

#include "driver/chip/core/chip_context.h"

namespace chip {

struct GpioRequest;
// Called once when a wait (operation 5) ends, at DISPATCH_LEVEL or in the caller of the release, after the
// request's status, argument, value and third argument were refreshed from the block.
using GpioRequestRoutine = void (*)(GpioRequest* request);

struct GpioRequest {
    ULONG operation = 0;      // 1-6 or 48 (GpioOperation)
    ULONG argument = 0;       // block parameter 1: the mask
    ULONG value = 0;          // parameter 2; out after operations 3 and 48 (and the event bits of a wait)
    ULONG thirdArgument = 0;  // parameter 3: the value written by operations 1, 2 and 4
    LONG status = 0;          // out: HalStatus; -1 while a wait is pending
    GpioRequestRoutine completion = nullptr;  // operation 5 only; required there
    PVOID completionContext = nullptr;        // the owner's, not touched here
};

// 1 on success (for operation 5: the wait is pending); 2 on failure, for a refused request or a busy GPIO
// mutex at DISPATCH_LEVEL; 26 when no block could be allocated.
LONG HalGpioRequest(ChipContext* context, GpioRequest* request);

// Completion of an operation-5 block built here: refreshes the request, calls its routine, frees the block.
void HalGpioAsyncDone(ChipContext* context, HalCommandBlock* block, ULONG reserved1, ULONG reserved2);

}  // namespace chip
