#pragma once
// The dispatcher: every chip operation is one HalCommandBlock, tracked in the card's request table, refused
// when the chip is not ready, and handed to the handler of its command code.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip {

// Runs one block. 1: finished (status final); 2: pending, finished later through HalCompleteCommand.
// The block's size word gives its length for the command's minimum-length check.
LONG HalDispatchCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
// As HalDispatchCommand for a block whose usable length the caller knows (the user-mode road).
LONG HalDispatchCommandSized(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                             HalCommandBlock* block, ULONG blockBytes);

// Dispatches with owner 0; with `wait`, polls a pending block until it is final or its time-out has passed.
// A completion and the time-out racing at the deadline are decided by one compare-exchange of the status word:
// whichever lands first is the answer. After a time-out (STATUS_UNSUCCESSFUL, status HAL_STATUS_TIMED_OUT,
// the block marked aborted) the block still belongs to the table and the engine until its completion runs:
// the caller keeps it alive and does not reuse it before then (the builders keep a busy flag that their
// completion clears); a tracked block dispatched again while the table holds it is refused as busy. Its
// status stays HAL_STATUS_TIMED_OUT when that late completion comes.
enum class HalWait { NoWait, Wait };
NTSTATUS HalSubmitSync(ChipContext* context, HalCommandBlock* block, HalWait wait);

// The single way a pending block finishes: untracks it, then calls its completion callback.
void HalCompleteCommand(ChipContext* context, HalCommandBlock* block);
// As HalCompleteCommand for an engine finishing the block on its own thread: the block leaves the table,
// then `status` is published (the waiter may take the block back from that moment on), then the callback
// runs. Every word the engine writes into the block comes before this call.
void HalCompleteWithStatus(ChipContext* context, HalCommandBlock* block, LONG status);

// Whether the block's engine still holds it: tracked in the table, or untracked and given up on by its waiter
// with no completion yet. A caller reuses or frees a block only once this is false.
bool HalEngineHolds(ChipContext* context, const HalCommandBlock* block);

LONG HalRequestTrack(ChipContext* context, HalCommandBlock* block);
void HalRequestUntrack(ChipContext* context, HalCommandBlock* block);
// -1 when the block was marked timed out or cancelled, else 0.
LONG HalIsAborted(ChipContext* context, const HalCommandBlock* block);
// Worker of code 48: 0 when a block was marked, -1 when none.
LONG HalCancelOwner(ChipContext* context, HalCommandBlock* cancelBlock);
// One watchdog aging pass over the tracked blocks; the caller holds the request-table lock.
void HalRequestAge(ChipContext* context);

// Completion callbacks travel in the block's 32-bit completion word as a handle.
ULONG HalCallbackHandle(HalCommandCallback callback);
HalCommandCallback HalCallbackFromHandle(ULONG handle);

// Owners (mapping tables) travel in the block's owner word as a per-card handle; 0 for none.
ULONG HalOwnerHandle(ChipContext* context, HalMappingTable* owner);
void HalOwnerRelease(ChipContext* context, HalMappingTable* owner);

// Tests stand a fake in for the handler of a command code (null puts the catalogue's handler back), so an
// engine can be driven without the engines below it.
void HalSetHandlerOverride(ULONG code, HalCommandHandler handler);

// How long HalSubmitSync waits for an untracked block.
inline constexpr ULONG kUntrackedWaitMs = 5000;

}  // namespace chip
