#pragma once
// The chip layer's thin kernel-service layer: register and frame-buffer access, DPC and timer helpers, the
// 10 ms tick, delays, common buffers, ports and PCI configuration space.

#include <cstring>
#include <new>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/spin_lock_guard.h"

namespace chip {

// Register window (byte offsets).
inline ULONG ChipRead(const ChipContext* c, ULONG offset) {
    return READ_REGISTER_ULONG(c->registers + offset / 4);
}
inline void ChipWrite(ChipContext* c, ULONG offset, ULONG value) {
    WRITE_REGISTER_ULONG(c->registers + offset / 4, value);
}
inline void ChipSetBits(ChipContext* c, ULONG offset, ULONG bits) {
    ChipWrite(c, offset, ChipRead(c, offset) | bits);
}
inline void ChipClearBits(ChipContext* c, ULONG offset, ULONG bits) {
    ChipWrite(c, offset, ChipRead(c, offset) & ~bits);
}

// Frame-buffer window (byte offsets inside the window).
inline ULONG FbRead(const ChipContext* c, ULONG offset) {
    return READ_REGISTER_ULONG(c->frameBuffer + offset / 4);
}
inline void FbWrite(ChipContext* c, ULONG offset, ULONG value) {
    WRITE_REGISTER_ULONG(c->frameBuffer + offset / 4, value);
}

// Writes consecutive words in one burst, as a bus-master write of a whole record would.
inline void FbWriteWords(ChipContext* c, ULONG offset, const ULONG* words, ULONG count) {
    WRITE_REGISTER_BUFFER_ULONG(c->frameBuffer + offset / 4, words, count);
}

inline bool IsSecondGeneration(const ChipContext* c) {
    return c->chipId >= 64;
}

// Selects the 1 MB chip-memory page shown in the frame-buffer window (second-generation chips); the one path
// every part of the driver uses, so the context always knows the current page.
void ChipSelectFbPage(ChipContext* context, ULONG page);

// Queues a DPC; when it was already queued, tries once more.
void ChipQueueDpc(ChipContext* context, DpcId dpc);
void ChipTimerArm(ChipContext* context, TimerId timer, DpcId dpc, ULONG milliseconds);
void ChipTimerCancel(ChipContext* context, TimerId timer, DpcId dpc);

// The tick clock: interrupt time in 10 ms units.
ULONGLONG HalTick();
// Busy-waits until at least count + 1 ticks have passed.
void HalDelayTicks(ChipContext* context, ULONG count);

// Common buffers through the DMA adapter, not cached; the bus address comes back as its low 32 bits.
PVOID ChipCommonBufferAlloc(ChipContext* context, ULONG length, ULONG* busAddress);
void ChipCommonBufferFree(ChipContext* context, ULONG length, ULONG busAddress, PVOID host);

// Ports of the device's port range (byte offsets from its start).
ULONG ChipPortRead(ChipContext* context, ULONG offset, int width);
void ChipPortWrite(ChipContext* context, ULONG offset, int width, ULONG value);

NTSTATUS PciConfigAccess(PDEVICE_OBJECT device, bool write, PVOID buffer, ULONG offset, ULONG length);
// 1, or the first failing status.
NTSTATUS ChipReadPciIds(ChipContext* context);

// Objects of the chip layer live in tagged non-paged pool, zeroed, so leaks show in the tag counts.
template <typename T>
T* PoolNew(ULONG tag) {
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), tag);
    if (!memory) {
        return nullptr;
    }
    std::memset(memory, 0, sizeof(T));
    return ::new (memory) T();
}

template <typename T>
void PoolDelete(T* object, ULONG tag) {
    if (object) {
        object->~T();
        ExFreePoolWithTag(object, tag);
    }
}

}  // namespace chip
