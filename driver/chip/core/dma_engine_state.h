#pragma once
// Per-card state of the two DMA descriptor engines, kept inside the ChipContext: the request pools, the one
// queue both engines share, the in-flight slot, the bounce buffer and the table of host-buffer handles.
// Everything is a fixed record: submission, the interrupt step and the DPCs allocate nothing.

#include <array>
#include <cstddef>

#include "driver/chip/core/hal_command_block.h"
#include "platform/kernel/wdm.h"

namespace chip {

struct ChipContext;
struct DmaRequest;

// Called when a request finishes: (context, request, 0, 0), at DISPATCH_LEVEL without an engine lock held.
using DmaRequestCallback = void (*)(ChipContext* context, DmaRequest* request, ULONG reserved1,
                                    ULONG reserved2);

inline constexpr ULONG kDmaPoolRecords = 100;
inline constexpr ULONG kDmaQueueEntries = 100;
inline constexpr ULONG kDmaPageBytes = 4096;
inline constexpr ULONG kDmaBouncePages = 132;
inline constexpr ULONG kDmaBounceBytes = kDmaBouncePages * kDmaPageBytes;
static_assert(kDmaBounceBytes == 0x84000);
// A request covers at most this many pages of data (the bounce buffer keeps two spare for the in-page
// offset).
inline constexpr ULONG kDmaMaxRequestPages = 130;
inline constexpr ULONG kDmaMaxDescriptors = 132;
inline constexpr ULONG kDmaDescriptorBytes = 16;
// Engine-2 records 0..15 own a key slot (see DmaKeySlot).
inline constexpr ULONG kDmaKeyedRecords = 16;
inline constexpr ULONG kDmaKeyPairs = 7;
inline constexpr ULONG kDma2ParamBlockBytes = 60;
// Host-buffer handles a card can hand out at once.
inline constexpr ULONG kDmaHostBuffers = 256;

enum DmaKind : ULONG {
    kDmaHostToChip = 1,
    kDmaChipToHost = 2,
    kDmaChipToChip = 3,
    kDmaPortToHost = 4,
    kDmaPortToChip = 5,
    kDma2HostToChip = 6,
    kDma2ChipToHost = 7,
    kDma2ChipToChip = 8,
};

enum DmaPriority : ULONG {
    kDmaPriorityImmediate = 10,  // one immediate descriptor (engine 1, kinds 1 and 2)
    kDmaPriorityList = 20,       // a descriptor list in chip memory
};

enum DmaEngineId : ULONG { kDmaEngine1 = 1, kDmaEngine2 = 2 };

// Bus addresses of the bounce pages a request's host side uses.
struct DmaPageList {
    ULONG count = 0;
    ULONG built = 0;
    std::array<ULONG, kDmaBouncePages> pages{};
};

struct DmaKeyPair {
    ULONG first = 0;
    ULONG second = 0;
};

// The 140 bytes a keyed command block carries from its offset 132.
struct Dma2BlockFields {
    ULONG controlHigh;  // bits 16 and up of every control word (only bits 16-19 are free for it)
    ULONG flags;        // bits 0, 1 and 3 go into word 3
    ULONG spare;
    DmaKeyPair keys[4];      // key-table entries slot + 0 .. slot + 3
    DmaKeyPair moreKeys[3];  // key-table entries slot + 64 .. slot + 66
    ULONG spare2[18];
};
static_assert(sizeof(Dma2BlockFields) == 140);
static_assert(offsetof(Dma2BlockFields, keys) == 12);
static_assert(offsetof(Dma2BlockFields, moreKeys) == 44);

// What the second engine adds to a request.
struct Dma2Fields {
    ULONG cipherMode = 0;       // 2 sets bit 22 in the first descriptor
    ULONG directionSelect = 0;  // 1 sets bit 20 in every descriptor, otherwise bit 21
    Dma2BlockFields block{};
    ULONG paramBlock = 0;  // chip address of the record's 60-byte parameter block
};

// One transfer. Host sides are host virtual addresses (the data passes through the bounce buffer), chip sides
// chip offsets.
struct DmaRequest {
    ULONG_PTR source = 0;
    ULONG_PTR destination = 0;
    ULONG length = 0;
    ULONG priority = kDmaPriorityList;
    ULONG hostBuffer = 0;  // the owner block's host-buffer handle, carried only
    ULONG kind = 0;
    LONG status = 0;  // HalStatus: -1 pending, 1 done, 5, 6, 7, 10, 11, 12
    ULONG pageListMode = 0;
    ULONG spare[2]{};
    DmaRequestCallback callback = nullptr;
    HalCommandBlock* owner = nullptr;
    ULONG poolIndex = 0;
    // Which pool the record came from, and a word its user may keep there.
    ULONG engine = kDmaEngine1;
    ULONG_PTR userContext = 0;
    Dma2Fields keyed{};
    DmaPageList pageList{};
};

struct DmaQueueEntry {
    DmaRequest* request = nullptr;
    ULONG engine = 0;
};

// Per-engine registers and counters.
struct DmaEngineRegs {
    ULONG listOffset = 0;    // chip offset of the descriptor list
    ULONG kickRegister = 0;  // write the list's chip offset here
    ULONG irqBits = 0;
    ULONG requestsStarted = 0;
    ULONG descriptorsWritten = 0;
    ULONG timeouts = 0;
    ULONG faults = 0;
    // The request the engine's time-out timer watches, by start serial.
    ULONG armedSerial = 0;
    ULONGLONG deadline = 0;  // interrupt time
};

struct DmaRequestPool {
    std::array<DmaRequest, kDmaPoolRecords> records{};
    std::array<LONG, kDmaPoolRecords> inUse{};
    KSPIN_LOCK lock;
};

// A caller's host buffer, described by an MDL; handed around as a 32-bit handle.
struct DmaHostBufferSlot {
    PMDL mdl = nullptr;
    USHORT generation = 0;
};

struct DmaEngineState {
    DmaRequestPool pool1;
    DmaRequestPool pool2;

    // One request runs at a time on either engine; engine 2 also keeps its own pointer.
    DmaRequest* inFlight = nullptr;
    DmaRequest* inFlight2 = nullptr;
    ULONG inFlightEngine = 0;
    ULONG startSerial = 0;

    std::array<DmaQueueEntry, kDmaQueueEntries> queue{};
    ULONG queueHead = 0;
    ULONG queueTail = 0;
    ULONG queueFull = 0;

    DmaEngineRegs engine1;
    DmaEngineRegs engine2;
    ULONG immediateToChip = 0;    // first of the three immediate registers, host to chip
    ULONG immediateFromChip = 0;  // chip to host

    // Bounce buffer: one common buffer the host data of every request passes through.
    PVOID bounce = nullptr;
    ULONG bounceBus = 0;

    // Interrupt bits the interrupt step took from the chip and the done DPC has not looked at yet.
    LONG irqStatus = 0;
    ULONG spuriousCauses = 0;
    ULONG maskedCauses = 0;
    ULONG keyTableReady = 0;

    // Host-buffer handles of this card.
    std::array<DmaHostBufferSlot, kDmaHostBuffers> hostBuffers{};
    KSPIN_LOCK hostBufferLock;

    // The block HalDmaTransfer fills; busy while the engine still holds it.
    struct TransferBlock {
        HalCommandBlock header;
        ULONG params[3];
    } transferBlock{};
    LONG transferBlockBusy = 0;
};

}  // namespace chip
