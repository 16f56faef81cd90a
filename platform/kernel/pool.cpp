/*
 * Puts a header in front of each malloc block, so that a free can check the block's mark and tag
 * and lower the right live count. Allocation consults the forced-failure counts first. One mutex
 * guards both maps, and misuse ends in BugCheck.
 */
#include "platform/kernel/pool.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/irql.h"
#include "platform/kernel/lock_rank.h"

namespace {

// The alignment makes the header's size a multiple of 16, so the memory handed out right behind it
// keeps malloc's alignment up to 16 bytes.
struct alignas(16) PoolHeader {
    ULONG tag;
    ULONG magic;
    SIZE_T bytes;
};
constexpr ULONG kMagic = 0x6C6F6F50;  // "Pool"

kernel::RankedMutex gMutex(kernel::lock_rank::kPool, "pool");
std::map<ULONG, std::int64_t> gLive;
std::map<ULONG, int> gFailNext;

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG tag) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: pool allocated above DISPATCH_LEVEL");
    }
    {
        std::lock_guard lock(gMutex);
        auto it = gFailNext.find(tag);
        if (it != gFailNext.end() && it->second > 0) {
            // Each forced failure uses up one count: after PoolFailNext(tag, 2), two allocations
            // return null and the third goes on to malloc.
            --it->second;
            return nullptr;
        }
    }
    auto* header = static_cast<PoolHeader*>(std::malloc(sizeof(PoolHeader) + bytes));
    if (!header) {
        return nullptr;
    }
    header->tag = tag;
    header->magic = kMagic;
    header->bytes = bytes;
    {
        std::lock_guard lock(gMutex);
        ++gLive[tag];
    }
    // Pool contents are undefined; fill them so code that forgets to zero shows it.
    std::memset(header + 1, 0xCD, bytes);
    return header + 1;
}

namespace {
void FreeChecked(PVOID p, const ULONG* expectedTag) {
    if (!p) {
        kernel::BugCheck("BAD_POOL_CALLER: free of a null pointer");
    }
    auto* header = static_cast<PoolHeader*>(p) - 1;
    if (header->magic != kMagic) {
        kernel::BugCheck("BAD_POOL_CALLER: free of memory that is not pool (or freed twice)");
    }
    if (expectedTag && header->tag != *expectedTag) {
        kernel::BugCheck("BAD_POOL_CALLER: freed with a tag other than its own");
    }
    {
        std::lock_guard lock(gMutex);
        // Goes by the header's tag because ExFreePool supplies none.
        --gLive[header->tag];
    }
    header->magic = 0;
    std::free(header);
}
}  // namespace

void ExFreePoolWithTag(PVOID p, ULONG tag) {
    FreeChecked(p, &tag);
}

void ExFreePool(PVOID p) {
    FreeChecked(p, nullptr);
}

namespace kernel {

std::int64_t PoolLiveCount(ULONG tag) {
    std::lock_guard lock(gMutex);
    auto it = gLive.find(tag);
    return it == gLive.end() ? 0 : it->second;
}

std::int64_t PoolLiveTotal() {
    std::lock_guard lock(gMutex);
    std::int64_t total = 0;
    for (auto& [tag, n] : gLive) {
        total += n;
    }
    return total;
}

void PoolFailNext(ULONG tag, int count) {
    std::lock_guard lock(gMutex);
    // Replaces what was left of an earlier count instead of adding to it.
    gFailNext[tag] = count;
}

void PoolResetFaults() {
    std::lock_guard lock(gMutex);
    gFailNext.clear();
}

}  // namespace kernel
