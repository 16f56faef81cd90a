/*
 * Serves the commands that allocate and free host memory and map the chip's two windows, recording
 * each result in the owner's table. A command finds a free entry, obtains its resource, maps it
 * through ProcessMapPhysical and fills the entry last, so a failure leaves the table as it was.
 * The user address links the steps: zero means free, any other value is the key that a later free
 * command looks up. ReleaseEntry undoes an entry, both for that command and for the release of a
 * whole table.
 */
#include "driver/chip/access/hal_mapping_table.h"

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_dispatch.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

HalMappingEntry* FreeEntry(HalMappingTable* table) {
    for (auto& e : table->entries) {
        if (e.userAddress == 0) {
            return &e;
        }
    }
    return nullptr;
}

// Zero is turned away first because every free entry holds it and would match.
HalMappingEntry* FindEntry(HalMappingTable* table, ULONG userAddress) {
    if (userAddress == 0) {
        return nullptr;
    }
    for (auto& e : table->entries) {
        if (e.userAddress == userAddress) {
            return &e;
        }
    }
    return nullptr;
}

// The mapping goes before the memory behind it. The entry is cleared last, since the free call
// still needs its length and addresses.
void ReleaseEntry(ChipContext* c, HalMappingEntry& e) {
    ProcessUnmap(e.section, e.userAddress);
    if (e.commonBuffer) {
        ChipCommonBufferFree(c, e.length, e.physicalAddress, e.commonBuffer);
    }
    e = {};
}

LONG Refuse(HalCommandBlock* block) {
    block->status = HAL_STATUS_FAILED;
    return kHalFinished;
}

// Codes 8 and 9: the whole window into the caller's process.
LONG MapWindow(HalMappingTable* table, HalCommandBlock* block, volatile void* window, ULONGLONG physical,
               ULONG length) {
    ULONG* p = HalParams(block);
    // Cleared before the checks, so a failed request returns 0 and not the caller's old word.
    p[0] = 0;
    block->status = HAL_STATUS_FAILED;
    HalMappingEntry* e = table ? FreeEntry(table) : nullptr;
    if (!e || !window) {
        return kHalFinished;
    }
    PVOID section = nullptr;
    ULONG user = 0;
    // A user address of 0 counts as a failure: stored, it would mark the entry as free.
    if (!NT_SUCCESS(ProcessMapPhysical(physical, length, &section, &user)) || user == 0) {
        return kHalFinished;
    }
    *e = {section, nullptr, user, const_cast<void*>(window), static_cast<ULONG>(physical), length};
    p[0] = user;
    block->status = HAL_STATUS_DONE;
    return kHalFinished;
}

}  // namespace

NTSTATUS ProcessMapPhysical(ULONGLONG, ULONG, PVOID* section, ULONG* userAddress) {
    *section = nullptr;
    *userAddress = 0;
    return STATUS_NOT_SUPPORTED;
}

void ProcessUnmap(PVOID, ULONG) {}

LONG HalAllocHostMemoryCommand(ChipContext* c, ULONG, HalMappingTable* table, HalCommandBlock* block) {
    ULONG* p = HalParams(block);
    if (!table) {
        return Refuse(block);
    }
    // Rounds up to whole granules in 64 bits: 5000 becomes 8192, 0 stays 0, and 0xFFFFF001 becomes
    // 0x100000000. The last two are refused below.
    const ULONGLONG rounded =
        (ULONGLONG(p[0]) + kHostMemoryGranule - 1) / kHostMemoryGranule * kHostMemoryGranule;
    if (rounded == 0 || rounded > 0xFFFFFFFFull) {
        block->status = HAL_STATUS_BAD_PARAM;
        return kHalFinished;
    }
    HalMappingEntry* e = FreeEntry(table);
    if (!e) {
        return Refuse(block);
    }
    const auto length = static_cast<ULONG>(rounded);
    ULONG bus = 0;
    PVOID buffer = ChipCommonBufferAlloc(c, length, &bus);
    if (!buffer) {
        return Refuse(block);
    }
    PVOID section = nullptr;
    ULONG user = 0;
    if (!NT_SUCCESS(ProcessMapPhysical(bus, length, &section, &user)) || user == 0) {
        VEMBA_DEBUG("chip", "ALLOC_HOST_MEMORY: %u bytes could not be mapped for the owner", length);
        // No entry records the buffer yet, so it has to be given back here.
        ChipCommonBufferFree(c, length, bus, buffer);
        return Refuse(block);
    }
    *e = {section, buffer, user, nullptr, bus, length};
    p[1] = bus;
    p[2] = user;
    // The block carries 32-bit words: the kernel address is informational, the user address is the key.
    p[3] = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(buffer));
    block->status = HAL_STATUS_DONE;
    return kHalFinished;
}

LONG HalFreeHostMemoryCommand(ChipContext* c, ULONG, HalMappingTable* table, HalCommandBlock* block) {
    ULONG* p = HalParams(block);
    HalMappingEntry* e = table ? FindEntry(table, p[2]) : nullptr;
    if (!e) {
        return Refuse(block);
    }
    ReleaseEntry(c, *e);
    // With the key cleared, sending the same block again is refused.
    p[2] = 0;
    block->status = HAL_STATUS_DONE;
    return kHalFinished;
}

LONG HalMapFrameBufferCommand(ChipContext* c, ULONG, HalMappingTable* table, HalCommandBlock* block) {
    return MapWindow(table, block, c->frameBuffer, c->frameBufferPhysical, c->frameBufferLength);
}

LONG HalMapRegistersCommand(ChipContext* c, ULONG, HalMappingTable* table, HalCommandBlock* block) {
    return MapWindow(table, block, c->registers, c->registersPhysical, c->registersLength);
}

void HalMappingTableRelease(ChipContext* c, HalMappingTable* table) {
    if (!table) {
        return;
    }
    for (auto& e : table->entries) {
        if (e.userAddress != 0) {
            ReleaseEntry(c, e);
        }
    }
    HalOwnerRelease(c, table);
}

}  // namespace chip
