#pragma once
// Non-paged pool with four-byte tags and a live count per tag that tests read (a leak is a test failure).

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// The tag whose four bytes in memory are the given characters ("KELM").
constexpr ULONG PoolTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
// Freeing with another tag than the allocation's is a bug check.
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

namespace kernel {

std::int64_t PoolLiveCount(ULONG tag);
std::int64_t PoolLiveTotal();
// The next `count` allocations with this tag fail (0 clears).
void PoolFailNext(ULONG tag, int count);
void PoolResetFaults();

}  // namespace kernel
