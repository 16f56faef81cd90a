/*
 * Gives out handle values and keeps the shared objects filed under them. The file table draws its
 * values from the same counter, so a handle is found in at most one of the two tables.
 */
#include "platform/kernel/handle_table.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/kernel/lock_rank.h"

namespace kernel {
namespace {

// Values run 0x100, 0x104, 0x108; being atomic, the counter needs no table lock.
std::atomic<std::uintptr_t> gNextHandle{0x100};
RankedMutex gMutex(lock_rank::kHandleTable, "handle table");
std::map<HANDLE, std::shared_ptr<HandleObject>> gObjects;

}  // namespace

HANDLE NewHandleValue() {
    return reinterpret_cast<HANDLE>(gNextHandle.fetch_add(4));
}

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    HANDLE handle = NewHandleValue();
    std::lock_guard lock(gMutex);
    gObjects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    std::lock_guard lock(gMutex);
    auto it = gObjects.find(handle);
    return it == gObjects.end() ? nullptr : it->second;
}

NTSTATUS CloseObjectHandle(HANDLE handle) {
    // Outlives the locked block, so a destructor run by dropping the last reference does not run
    // under gMutex.
    std::shared_ptr<HandleObject> object;
    {
        std::lock_guard lock(gMutex);
        auto it = gObjects.find(handle);
        if (it == gObjects.end()) {
            return STATUS_INVALID_HANDLE;
        }
        object = std::move(it->second);
        gObjects.erase(it);
    }
    return STATUS_SUCCESS;
}

int OpenObjectHandles() {
    std::lock_guard lock(gMutex);
    return static_cast<int>(gObjects.size());
}

}  // namespace kernel
