#include "driver/chip/core/hal_dispatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_commands.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

ULONG RoundTimeout(ULONG t) {
    if (t == 0) {
        return 20;
    }
    if (t < 0xFFFFFFEAu) {
        return (t + 19) / 20 * 20;
    }
    return t / 20 * 20;
}

bool IsUntrackedTimeout(ULONG t) {
    return (t >= 1 && t <= 9) || t == 0xFFFFFFFFu;
}

bool StillTracked(ChipContext* context, const HalCommandBlock* block) {
    SpinLockGuard lock(context->requestLock);
    const ULONG slot = block->slot;
    return slot < kRequestTableSlots && context->requests.slots[slot] == block;
}

// The engine has let go of an untracked block its waiter gave up on. Reads nothing of the block: once its
// status is final its waiter may already be using it again.
void ForgetGivenUp(ChipContext* context, const HalCommandBlock* block) {
    SpinLockGuard lock(context->requestLock);
    std::ranges::replace(context->requests.givenUp, block, nullptr);
}

// The waiter of a pending block gives up on it: one step against a completion landing now. True when the
// time-out is the answer; an untracked block is then recorded until its engine lets go.
bool GiveUp(ChipContext* context, HalCommandBlock* block) {
    SpinLockGuard lock(context->requestLock);
    if (!HalStatusExchange(block, HAL_STATUS_PENDING, HAL_STATUS_TIMED_OUT)) {
        return false;
    }
    block->abortReason = kAbortTimedOut;
    if (block->slot == kSlotUntracked) {
        HalRequestTable& t = context->requests;
        const auto free = std::find(t.givenUp.begin(), t.givenUp.end(), nullptr);
        if (free != t.givenUp.end()) {
            *free = block;
        } else {
            VEMBA_DEBUG("chip", "more than %zu blocks given up on: command %u not followed", t.givenUp.size(),
                        block->command);
        }
    }
    return true;
}

void MarkUntracked(HalCommandBlock* block) {
    block->remainingMs = -1;
    block->abortReason = kAbortNone;
    block->slot = kSlotUntracked;
}

}  // namespace

LONG HalRequestTrack(ChipContext* context, HalCommandBlock* block) {
    if (IsUntrackedTimeout(block->timeoutMs)) {
        MarkUntracked(block);
        return 0;
    }
    const ULONG timeout = RoundTimeout(block->timeoutMs);
    block->timeoutMs = timeout;
    block->remainingMs = static_cast<LONG>(timeout);
    SpinLockGuard lock(context->requestLock);
    HalRequestTable& t = context->requests;
    for (ULONG i = 0; i < kRequestTableSlots; ++i) {
        if (!t.slots[i]) {
            t.slots[i] = block;
            block->slot = i;
            block->abortReason = kAbortNone;
            block->startTick = t.tickCount;
            if (i > t.highWater) {
                t.highWater = i;
            }
            return 0;
        }
    }
    return -1;
}

void HalRequestUntrack(ChipContext* context, HalCommandBlock* block) {
    if (block->slot == kSlotUntracked) {
        return;
    }
    SpinLockGuard lock(context->requestLock);
    HalRequestTable& t = context->requests;
    // Only the table's own entry is cleared: a block that is not (or no longer) in its slot leaves it alone.
    if (block->slot < kRequestTableSlots && t.slots[block->slot] == block) {
        t.slots[block->slot] = nullptr;
        if (block->slot == t.highWater && t.highWater != 0) {
            --t.highWater;
        }
    }
    block->slot = 0;
}

void HalRequestAge(ChipContext* context) {
    HalRequestTable& t = context->requests;
    ++t.tickCount;
    for (ULONG i = 0; i <= t.highWater && i < kRequestTableSlots; ++i) {
        HalCommandBlock* b = t.slots[i];
        if (!b || b->abortReason != kAbortNone) {
            continue;
        }
        b->lastTick = t.tickCount;
        const ULONG elapsed = b->lastTick > b->startTick ? b->lastTick - b->startTick
                                                         : 0xFFFFFFFFu - b->startTick + b->lastTick;
        if (elapsed >= 2 * (b->timeoutMs / 20)) {
            b->abortReason = kAbortTimedOut;
        } else {
            std::atomic_ref<LONG>(b->remainingMs).store(static_cast<LONG>(b->timeoutMs - elapsed * 10),
                                                        std::memory_order_relaxed);
        }
    }
}

LONG HalIsAborted(ChipContext*, const HalCommandBlock* block) {
    if (!block) {
        return 0;
    }
    return (block->abortReason == kAbortTimedOut || block->abortReason == kAbortCancelled) ? -1 : 0;
}

LONG HalCancelOwner(ChipContext* context, HalCommandBlock* cancelBlock) {
    SpinLockGuard lock(context->requestLock);
    HalRequestTable& t = context->requests;
    for (ULONG i = 0; i <= t.highWater && i < kRequestTableSlots; ++i) {
        HalCommandBlock* b = t.slots[i];
        // The cancel block is itself tracked under the same owner: it never cancels itself.
        if (b && b != cancelBlock && b->owner == cancelBlock->owner) {
            b->abortReason = kAbortCancelled;
            return 0;
        }
    }
    return -1;
}

void HalCompleteCommand(ChipContext* context, HalCommandBlock* block) {
    // Taken first: once the block is out of the table its owner may reuse it.
    const HalCommandCallback cb = HalCallbackFromHandle(block->completion);
    HalRequestUntrack(context, block);
    ForgetGivenUp(context, block);
    if (cb) {
        cb(context, block, 0, 0);
    }
}

bool HalEngineHolds(ChipContext* context, const HalCommandBlock* block) {
    if (block->slot != kSlotUntracked) {
        return StillTracked(context, block);
    }
    SpinLockGuard lock(context->requestLock);
    return std::ranges::find(context->requests.givenUp, block) != context->requests.givenUp.end();
}

void HalCompleteWithStatus(ChipContext* context, HalCommandBlock* block, LONG status) {
    const HalCommandCallback cb = HalCallbackFromHandle(block->completion);
    HalRequestUntrack(context, block);
    // A waiter that gave up has already answered its caller with the time-out: the word keeps saying so.
    LONG current = HalStatusLoad(block);
    while (current != HAL_STATUS_TIMED_OUT && !HalStatusExchange(block, current, status)) {
        current = HalStatusLoad(block);
    }
    if (current == HAL_STATUS_TIMED_OUT) {
        ForgetGivenUp(context, block);
    }
    if (cb) {
        cb(context, block, 0, 0);
    }
}

namespace {

// Test stand-ins by command code. The table exists only once a test has set one, so a dispatch without any
// costs one load.
using HandlerOverrides = std::array<std::atomic<HalCommandHandler>, 512>;
std::atomic<HandlerOverrides*> gHandlerOverrides{nullptr};

HalCommandHandler HandlerFor(const HalCommandInfo& info) {
    if (const HandlerOverrides* overrides = gHandlerOverrides.load(std::memory_order_acquire)) {
        if (info.code < overrides->size()) {
            if (HalCommandHandler h = (*overrides)[info.code].load(std::memory_order_acquire)) {
                return h;
            }
        }
    }
    return info.handler;
}

LONG RunCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block,
                ULONG blockBytes) {
    const auto info = HalCommandLookup(block->command);
    if (!info || info->route == HalRoute::Reserved) {
        block->status = HAL_STATUS_UNSUPPORTED;
        return kHalFinished;
    }
    if (info->needsEngine && !context->engineRunning) {
        block->status = HAL_STATUS_NOT_READY;
        return kHalFinished;
    }
    // Kept on purpose beyond the command table: a block too short for its command's parameters is refused
    // before a handler reads or writes past its end. It comes after the engine check, so a stream block with
    // the engine stopped answers "not ready" whatever its length.
    if (blockBytes < info->minimumBytes) {
        VEMBA_DEBUG("chip", "%.*s: block of %u bytes is shorter than %u", static_cast<int>(info->name.size()),
                    info->name.data(), blockBytes, info->minimumBytes);
        block->status = HAL_STATUS_BAD_PARAM;
        return kHalFinished;
    }
    switch (info->route) {
        case HalRoute::PortBase:
            HalParams(block)[0] = context->portStart;
            block->status = HAL_STATUS_DONE;
            return kHalFinished;
        case HalRoute::Cancel:
            block->status = HalCancelOwner(context, block) == 0 ? HAL_STATUS_DONE : HAL_STATUS_FAILED;
            return kHalFinished;
        case HalRoute::Reboot:
            if (!RebootAllowedHere()) {
                VEMBA_DEBUG("chip", "HAL_CMD_REBOOT: no reboot above PASSIVE_LEVEL");
                block->status = HAL_STATUS_UNSUPPORTED;
                return kHalFinished;
            }
            switch (HalReboot(context)) {
                case 0:
                    block->status = HAL_STATUS_DONE;
                    break;
                case kBootBusy:
                    block->status = HAL_STATUS_BUSY;
                    break;
                default:
                    block->status = HAL_STATUS_FAILED;
                    break;
            }
            return kHalFinished;
        case HalRoute::Handler:
            VEMBA_DEBUG("chip", "dispatch %.*s", static_cast<int>(info->name.size()), info->name.data());
            return HandlerFor(*info)(context, reserved, owner, block);
        case HalRoute::Reserved:
            break;
    }
    block->status = HAL_STATUS_UNSUPPORTED;
    return kHalFinished;
}

}  // namespace

void HalSetHandlerOverride(ULONG code, HalCommandHandler handler) {
    // Made once and kept for the life of the process: a dispatch may be reading it on another thread.
    static HandlerOverrides table{};
    if (code < table.size()) {
        table[code].store(handler, std::memory_order_release);
        gHandlerOverrides.store(&table, std::memory_order_release);
    }
}

LONG HalDispatchCommandSized(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                             HalCommandBlock* block, ULONG blockBytes) {
    // A block the table still holds (its waiter gave up on it) is refused before any of its words change.
    if (StillTracked(context, block)) {
        VEMBA_DEBUG("chip", "command %u: block still held from an earlier dispatch", block->command);
        HalStatusStore(block, HAL_STATUS_BUSY);
        return kHalFinished;
    }
    block->owner = HalOwnerHandle(context, owner);
    block->dispatchArg = reserved;
    if (HalRequestTrack(context, block) != 0) {
        block->status = HAL_STATUS_BUSY;
        block->slot = kSlotUntracked;
        return kHalFinished;
    }
    if (!context->booted) {
        block->status = HAL_STATUS_NOT_READY;
        HalRequestUntrack(context, block);
        return kHalFinished;
    }
    const LONG result = RunCommand(context, reserved, owner, block, blockBytes);
    if (result == kHalFinished || result == kHalFailed) {
        HalRequestUntrack(context, block);
        return kHalFinished;
    }
    return result;
}

LONG HalDispatchCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                        HalCommandBlock* block) {
    // Kept on purpose: the block's own size word bounds a kernel block too. Builders set it, and it only ever
    // refuses a block shorter than its command needs.
    return HalDispatchCommandSized(context, reserved, owner, block, block->size);
}

NTSTATUS HalSubmitSync(ChipContext* context, HalCommandBlock* block, HalWait wait) {
    const LONG result = HalDispatchCommand(context, 0, nullptr, block);
    if (result == kHalFinished) {
        return STATUS_SUCCESS;
    }
    if (result != kHalPending) {
        return STATUS_UNSUCCESSFUL;
    }
    if (wait == HalWait::NoWait) {
        return STATUS_SUCCESS;
    }
    // The wait is bounded by the block's own time-out (the watchdog's aging allows one and a half times it),
    // so a completion that never comes cannot hold the caller forever.
    const ULONG limitMs = block->slot == kSlotUntracked ? kUntrackedWaitMs : block->timeoutMs / 2 * 3 + 20;
    const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(limitMs) * 10'000;
    while (HalStatusLoad(block) == HAL_STATUS_PENDING) {
        if (KeQueryInterruptTime() >= deadline) {
            // One step decides between the time-out and a completion landing at this moment.
            if (GiveUp(context, block)) {
                // Engines that keep blocks look at the abort mark and end the block themselves; until then
                // the block is theirs (see the header).
                VEMBA_DEBUG("chip", "HalSubmitSync: command %u still pending after %u ms", block->command,
                            limitMs);
                return STATUS_UNSUCCESSFUL;
            }
            break;
        }
        YieldProcessor();
    }
    // A finishing side that set the status before it untracked the block: the caller may reuse the block
    // only once the request table has let go of it too.
    const ULONGLONG untrackDeadline = KeQueryInterruptTime() + 100 * 10'000ull;
    while (StillTracked(context, block) && KeQueryInterruptTime() < untrackDeadline) {
        YieldProcessor();
    }
    return HalStatusLoad(block) == HAL_STATUS_DONE ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

namespace {
std::mutex gCallbackMutex;
std::array<HalCommandCallback, 64> gCallbacks{};
}  // namespace

ULONG HalCallbackHandle(HalCommandCallback callback) {
    if (!callback) {
        return 0;
    }
    std::lock_guard lock(gCallbackMutex);
    for (ULONG i = 0; i < gCallbacks.size(); ++i) {
        if (gCallbacks[i] == callback) {
            return i + 1;
        }
        if (!gCallbacks[i]) {
            gCallbacks[i] = callback;
            return i + 1;
        }
    }
    kernel::BugCheck("HalCallbackHandle: callback table full");
}

HalCommandCallback HalCallbackFromHandle(ULONG handle) {
    if (handle == 0 || handle > gCallbacks.size()) {
        return nullptr;
    }
    std::lock_guard lock(gCallbackMutex);
    return gCallbacks[handle - 1];
}

ULONG HalOwnerHandle(ChipContext* context, HalMappingTable* owner) {
    if (!owner) {
        return 0;
    }
    SpinLockGuard lock(context->requestLock);
    auto& owners = context->requests.owners;
    ULONG freeSlot = 0;
    for (ULONG i = 0; i < owners.size(); ++i) {
        if (owners[i] == owner) {
            return i + 1;
        }
        if (!owners[i] && freeSlot == 0) {
            freeSlot = i + 1;
        }
    }
    if (freeSlot == 0) {
        return 0xFFFFFFFFu;  // more owners than handles: such blocks can only cancel each other
    }
    owners[freeSlot - 1] = owner;
    return freeSlot;
}

void HalOwnerRelease(ChipContext* context, HalMappingTable* owner) {
    SpinLockGuard lock(context->requestLock);
    for (auto& o : context->requests.owners) {
        if (o == owner) {
            o = nullptr;
        }
    }
}

}  // namespace chip
