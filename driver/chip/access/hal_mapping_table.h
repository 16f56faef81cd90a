#pragma once
// Owner mappings of host and chip memory (codes 6 to 9). A kernel caller of HalDispatchCommand may pass its
// own HalMappingTable as the owner; the table records the common buffers and window mappings made for the
// owner's process, keyed by their user address. Mapping into a process is not available in this system, so
// every mapping step fails and the commands answer status 2; the table logic still frees what it holds.

#include <array>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip {

inline constexpr ULONG kMappingEntries = 50;
inline constexpr ULONG kHostMemoryGranule = 4096;

struct HalMappingEntry {
    PVOID section = nullptr;       // section object of the mapping
    PVOID commonBuffer = nullptr;  // kernel address of a host common buffer; null for a window mapping
    ULONG userAddress = 0;         // the lookup key; 0 marks a free entry
    PVOID window = nullptr;        // kernel address of the mapped window; null for a common buffer
    ULONG physicalAddress = 0;
    ULONG length = 0;
};

struct HalMappingTable {
    std::array<HalMappingEntry, kMappingEntries> entries{};
};

// Maps `length` bytes at `physicalAddress` into the calling process; STATUS_NOT_SUPPORTED in this system.
NTSTATUS ProcessMapPhysical(ULONGLONG physicalAddress, ULONG length, PVOID* section, ULONG* userAddress);
void ProcessUnmap(PVOID section, ULONG userAddress);

// Unmaps and frees every entry of the table and forgets the owner's handle. Call before the table goes away.
void HalMappingTableRelease(ChipContext* context, HalMappingTable* table);

}  // namespace chip
