#pragma once
// The DMA descriptor engines. Engine 1 moves data between host and chip memory, and within chip memory;
// engine 2 does the same with descriptors that name entries of the chip's 128-entry key table. Both share one
// kick register, one interrupt and one in-flight slot: exactly one request runs at a time, later ones wait
// in one queue of 100. Host data always passes through the card's bounce buffer (132 pages), copied in before
// the start and out on completion, on both engines.
//
// A request in flight is watched by its engine's time-out timer: when the completion does not come, the
// request fails with HAL_STATUS_TIMED_OUT, the engine is reset and the next queued request starts.
//
// The core calls DmaSelfTest, DmaEngineInit, DmaBounceFree, DmaInterruptService and the DPC routines
// (chip_engines.h); the stream slots and the channel manager take requests from the pools and submit them.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/dma_engine_state.h"
#include "driver/chip/dma/dma_descriptors.h"

namespace chip {

// How long a started request may take before it is failed.
inline constexpr ULONG kDmaRequestTimeoutMs = 250;
// Bounds of the waits on the key table's written flag.
inline constexpr ULONG kDmaKeyWaitUs = 2000;

// Pools: a free record with its index set and everything else cleared, or null.
DmaRequest* DmaRequestAlloc(ChipContext* context);
DmaRequest* Dma2RequestAlloc(ChipContext* context);
// Clears the callback and returns the record; a record of another pool (or none) is ignored.
void DmaRequestFree(ChipContext* context, DmaRequest* request);
void Dma2RequestFree(ChipContext* context, DmaRequest* request);

// 0: started or queued (the callback runs on completion, or when a queued request fails to start later);
// -1: refused, status in the request, no callback.
LONG DmaSubmit(ChipContext* context, DmaRequest* request);
LONG Dma2Submit(ChipContext* context, DmaRequest* request);

// Writes the request's seven key pairs into the key table: 0, or -1 without a key slot or when the table does
// not take an entry in time.
LONG Dma2LoadKeys(ChipContext* context, DmaRequest* request);

// Clears pending DMA interrupts and enables them at the engine and the chip.
void DmaIrqEnable(ChipContext* context);

// Requests submitted and not yet completed.
inline LONG DmaActiveRequests(const ChipContext* context) {
    return context->requests.inFlight[kInFlightDma];
}

}  // namespace chip
