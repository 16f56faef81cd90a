// The command entries of the stream codes: the capabilities (14), and the slot codes (15 to 20 and 58), which
// take or check the slot, run the slot handler, and set the final status each code reports.
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/stream_blocks.h"
#include "driver/chip/stream/slot_control.h"
#include "driver/chip/stream/slot_data_path.h"
#include "driver/chip/stream/stream_flags.h"

namespace chip {
namespace {

// A handler's answer with the status the code reports: failures of codes 16, 17 and 18 as 2, of writes as 2
// unless the input was short, of creates 58 and 15 and of reads as the handler set them.
LONG Report(ULONG code, HalCommandBlock* block, LONG answer) {
    if (answer == kHalPending) {
        return answer;
    }
    const bool succeeded = answer != kHalFailed && block->status == HAL_STATUS_DONE;
    if (answer == kHalFinished && code == 20) {
        return answer;  // a read finished on the spot keeps its status (6 for one that would have to wait)
    }
    block->status = StreamFinalStatus(code, succeeded, block->status);
    return answer;
}

template <typename Alloc, typename Create>
LONG RunCreate(ChipContext* c, HalCommandBlock* block, ULONG code, Alloc alloc, Create create) {
    block->status = HAL_STATUS_PENDING;
    StreamSlot* slot = alloc();
    if (!slot) {
        block->status = HAL_STATUS_FAILED;
        return kHalFailed;
    }
    const LONG answer = create(slot);
    if (answer == kHalFailed) {
        SlotFree(c, slot);
    }
    return Report(code, block, answer);
}

}  // namespace

LONG StrmCmdGetCaps(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* block) {
    // The dispatcher has checked the block against the code's minimum length.
    auto* caps = StreamBlockOf<StreamCapsBlock>(block);
    caps->header.status = HAL_STATUS_PENDING;
    caps->caps = kStreamCaps;
    caps->header.status = HAL_STATUS_DONE;
    return kHalFinished;
}

LONG StrmCmdCreate(ChipContext* c, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block) {
    return RunCreate(
        c, block, 58, [&] { return SlotAllocForCreate(c, StreamBlockOf<StreamCreateBlock>(block)); },
        [&](StreamSlot* slot) { return SlotCreate(c, slot, block, reserved, owner); });
}

LONG StrmCmdCreateA(ChipContext* c, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block) {
    return RunCreate(
        c, block, 15, [&] { return SlotAlloc(c); },
        [&](StreamSlot* slot) { return SlotCreateA(c, slot, block, reserved, owner); });
}

LONG StrmCmdCreateRouted(ChipContext* c, ULONG reserved, HalMappingTable*, HalCommandBlock* block) {
    return RunCreate(
        c, block, 16, [&] { return SlotAlloc(c); },
        [&](StreamSlot* slot) { return SlotCreateRouted(c, slot, block, reserved); });
}

LONG StrmCmdClose(ChipContext* c, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block) {
    block->status = HAL_STATUS_PENDING;
    return Report(17, block, SlotClose(c, block, reserved, owner));
}

LONG StrmCmdUpdate(ChipContext* c, ULONG reserved, HalMappingTable*, HalCommandBlock* block) {
    block->status = HAL_STATUS_PENDING;
    return Report(18, block, SlotUpdate(c, block, reserved));
}

LONG StrmCmdWrite(ChipContext* c, ULONG, HalMappingTable* owner, HalCommandBlock* block) {
    block->status = HAL_STATUS_PENDING;
    return Report(19, block, SlotWrite(c, block, owner));
}

LONG StrmCmdRead(ChipContext* c, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block) {
    block->status = HAL_STATUS_PENDING;
    return Report(20, block, SlotRead(c, block, reserved, owner));
}

}  // namespace chip
