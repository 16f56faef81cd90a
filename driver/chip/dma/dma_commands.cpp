/*
 * Turns the blocks of the DMA commands into engine requests and ends the blocks when the requests
 * are done. A table gives each command its transfer kind, priority, engine and source of the host
 * buffer; the handler checks the block against it, fills a request from the engine's pool, loads
 * keys for engine 2 and submits. Once a submission succeeds, the completion callback owns both
 * request and block. Until then an error path first frees the request, if there is one, and then
 * refuses the block.
 */
#include "driver/chip/dma/dma_commands.h"

#include <array>
#include <cstring>
#include <optional>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/dma/dma_engine.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/dma/dma_registers.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

enum class HostFrom : UCHAR { None, Parameter, Header };

struct DmaCommandInfo {
    ULONG code;
    ULONG kind;
    ULONG priority;
    DmaEngineId engine;
    HostFrom host;
    ULONG direction;  // bookkeeping: 1 towards the chip, 2 from it, 0 none
};

// The two immediate rows differ from the first two only in code and priority, so the same checks
// and the same completion serve both.
constexpr std::array kDmaCommands{
    DmaCommandInfo{HAL_CMD_DMA_TO_CHIP, kDmaHostToChip, kDmaPriorityList, kDmaEngine1, HostFrom::Parameter,
                   1},
    DmaCommandInfo{HAL_CMD_DMA_FROM_CHIP, kDmaChipToHost, kDmaPriorityList, kDmaEngine1, HostFrom::Parameter,
                   2},
    DmaCommandInfo{HAL_CMD_DMA_CHIP_COPY, kDmaChipToChip, kDmaPriorityList, kDmaEngine1, HostFrom::None, 0},
    DmaCommandInfo{HAL_CMD_DMA_FROM_CHIP_ALT, kDmaPortToHost, kDmaPriorityList, kDmaEngine1,
                   HostFrom::Parameter, 2},
    DmaCommandInfo{HAL_CMD_DMA_PORT_TO_CHIP, kDmaPortToChip, kDmaPriorityList, kDmaEngine1, HostFrom::None,
                   0},
    DmaCommandInfo{HAL_CMD_DMA2_TO_CHIP, kDma2HostToChip, kDmaPriorityList, kDmaEngine2, HostFrom::Header, 1},
    DmaCommandInfo{HAL_CMD_DMA2_FROM_CHIP, kDma2ChipToHost, kDmaPriorityList, kDmaEngine2, HostFrom::Header,
                   2},
    DmaCommandInfo{HAL_CMD_DMA_TO_CHIP_IMMEDIATE, kDmaHostToChip, kDmaPriorityImmediate, kDmaEngine1,
                   HostFrom::Parameter, 1},
    DmaCommandInfo{HAL_CMD_DMA_FROM_CHIP_IMMEDIATE, kDmaChipToHost, kDmaPriorityImmediate, kDmaEngine1,
                   HostFrom::Parameter, 2},
};

std::optional<DmaCommandInfo> LookUp(ULONG code) {
    for (const auto& row : kDmaCommands) {
        if (row.code == code) {
            return row;
        }
    }
    return std::nullopt;
}

// Decides whether ending a block touches its hostBuffer word; for the two kinds with both ends on
// the chip the word is left alone.
bool HasHostBuffer(ULONG kind) {
    return kind != kDmaChipToChip && kind != kDmaPortToChip;
}

// Works on the header's handle even when the transfer used the one in parameter 1. Zeroing the
// word makes a second call do nothing.
void ReleaseBlockBuffer(ChipContext* c, HalCommandBlock* block) {
    if (block->hostBuffer != 0) {
        DmaHostBufferRelease(c, block->hostBuffer);
        block->hostBuffer = 0;
    }
}

// Ends a block the engine did not take: its status, its host buffer released, result -1.
LONG Refuse(ChipContext* c, HalCommandBlock* block, const DmaCommandInfo& info, LONG status) {
    block->status = status;
    // Needed after a failed submission, because the word was set to 1 just before it.
    block->handlerArea[kDmaAreaAccepted] = 0;
    if (HasHostBuffer(info.kind)) {
        ReleaseBlockBuffer(c, block);
    }
    VEMBA_DEBUG("dma", "command %u refused with status %d", block->command, status);
    return kHalFailed;
}

// A request must go back to the pool it came from, and its own engine field tells which one that
// is.
void FreeRequest(ChipContext* c, DmaRequest* r) {
    if (r->engine == kDmaEngine2) {
        Dma2RequestFree(c, r);
    } else {
        DmaRequestFree(c, r);
    }
}

}  // namespace

// The fields are read out before the request returns to its pool. A request without an owner has
// no block to end and is only freed.
void HalDmaCommandDone(ChipContext* c, DmaRequest* r, ULONG, ULONG) {
    HalCommandBlock* block = r->owner;
    const LONG status = r->status;
    const ULONG kind = r->kind;
    DmaRequestFree(c, r);
    if (!block) {
        return;
    }
    if (HasHostBuffer(kind)) {
        ReleaseBlockBuffer(c, block);
    }
    HalCompleteWithStatus(c, block, status);
}

void HalDma2CommandDone(ChipContext* c, DmaRequest* r, ULONG, ULONG) {
    HalCommandBlock* block = r->owner;
    const LONG status = r->status;
    Dma2RequestFree(c, r);
    if (!block) {
        return;
    }
    // No test of the kind is needed, because both engine 2 rows of the table use a host buffer.
    ReleaseBlockBuffer(c, block);
    HalCompleteWithStatus(c, block, status);
}

LONG HalDmaCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    const auto info = LookUp(block->command);
    if (!info) {
        // An unknown command is reported through the status alone: the result is finished, not
        // failed.
        block->status = HAL_STATUS_UNSUPPORTED;
        return kHalFinished;
    }
    ULONG* p = HalParams(block);
    const ULONG length = p[0];

    // The host side: a live handle whose buffer covers the transfer.
    ULONG_PTR host = 0;
    if (info->host != HostFrom::None) {
        const ULONG handle = info->host == HostFrom::Parameter ? p[1] : block->hostBuffer;
        const auto bytes = DmaHostBufferBytes(c, handle);
        if (bytes.empty()) {
            return Refuse(c, block, *info, HAL_STATUS_BAD_PARAM);
        }
        // Checked against the size of the live buffer, so a length of 5000 on a 4096-byte buffer
        // is turned away before a request is taken.
        if (length > bytes.size()) {
            return Refuse(c, block, *info, HAL_STATUS_BAD_LENGTH);
        }
        host = reinterpret_cast<ULONG_PTR>(bytes.data());
    }
    const auto* keyed = reinterpret_cast<const HalDma2Block*>(block);
    // The engine test has to come first: the extra fields begin at byte 132, where the block of
    // the engine 1 commands ends.
    if (info->engine == kDmaEngine2 && keyed->fields.controlHigh >= dmareg::kControlHighLimit) {
        // Higher bits would land on the kind, direction and last-descriptor bits of the control word.
        return Refuse(c, block, *info, HAL_STATUS_BAD_PARAM);
    }

    DmaRequest* r = info->engine == kDmaEngine2 ? Dma2RequestAlloc(c) : DmaRequestAlloc(c);
    if (!r) {
        return Refuse(c, block, *info, HAL_STATUS_NO_MEMORY);
    }
    r->kind = info->kind;
    r->length = length;
    r->priority = info->priority;
    r->owner = block;
    r->hostBuffer = block->hostBuffer;
    r->callback = info->engine == kDmaEngine2 ? HalDma2CommandDone : HalDmaCommandDone;
    r->pageListMode = info->engine == kDmaEngine2 ? 2 : 0;
    switch (info->kind) {
        case kDmaHostToChip:
        case kDma2HostToChip:
            r->source = host;
            r->destination = p[2];
            break;
        case kDmaChipToHost:
        case kDmaPortToHost:
        case kDma2ChipToHost:
            r->source = p[2];
            r->destination = host;
            break;
        default:  // 13 and 45: destination chip offset in parameter 1, source in parameter 2
            r->source = p[2];
            r->destination = p[1];
            break;
    }
    if (info->direction != 0) {
        block->handlerArea[kDmaAreaHost] = p[1];
        block->handlerArea[kDmaAreaLength] = p[0];
        block->handlerArea[kDmaAreaDirection] = info->direction;
    }

    if (info->engine == kDmaEngine2) {
        std::memcpy(&r->keyed.block, &keyed->fields, sizeof(Dma2BlockFields));
        r->keyed.cipherMode = keyed->cipherMode;
        r->keyed.directionSelect = keyed->directionSelect;
        // The slot follows from the request's place in its pool. The keys are loaded before the
        // submission because the descriptors refer to them by slot.
        if (DmaKeySlot(r) < 0) {
            FreeRequest(c, r);
            return Refuse(c, block, *info, HAL_STATUS_BAD_STREAM);
        }
        if (Dma2LoadKeys(c, r) != 0) {
            FreeRequest(c, r);
            return Refuse(c, block, *info, HAL_STATUS_DMA_FAULT);
        }
    }

    // Also written ahead of the submission, or it could overwrite the final status of a block that
    // has already completed.
    block->status = HAL_STATUS_PENDING;
    // Set before the submission: the completion may come before this handler returns.
    block->handlerArea[kDmaAreaAccepted] = 1;
    // After a success neither request nor block may be touched, since the callback may have freed
    // one and completed the other. After a refusal both are still the handler's to clean up.
    const LONG submitted = info->engine == kDmaEngine2 ? Dma2Submit(c, r) : DmaSubmit(c, r);
    if (submitted != 0) {
        VEMBA_DEBUG("dma", "command %u: request refused with status %d", block->command, r->status);
        FreeRequest(c, r);
        return Refuse(c, block, *info, HAL_STATUS_FAILED);
    }
    return kHalPending;
}

}  // namespace chip
