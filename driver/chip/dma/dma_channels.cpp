/*
 * Runs the capture channels from the done interrupt to the finished block. The interrupt routine
 * flags a done channel and stops it; the deferred routine turns each flag into a switch to the
 * other half, a restart and a copy of the finished half into the oldest queued block, which the
 * copy's completion then ends. The channel lock guards the table, the queues and the extra-slot
 * map, while the two routines hand the done flags over by interlocked exchange. A channel must be
 * allocated before it is configured or queued to, and configuring is what first starts it.
 */
#include "driver/chip/dma/dma_channels.h"

#include <algorithm>
#include <array>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/dma/dma_engine.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/dma/dma_registers.h"
#include "driver/chip/dma/index_rings.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

// Blocks taken off a queue under the channel lock, finished once it is released.
class FinishList {
  public:
    // The list has room for as many items as one channel can queue, so a whole queue fits; each
    // list serves one channel.
    void Add(HalCommandBlock* block, LONG status) {
        if (count_ < items_.size()) {
            items_[count_++] = {block, status};
        }
    }
    // The handle is zeroed before the block is completed, so a completed block no longer names a
    // released buffer.
    void Run(ChipContext* c) {
        for (ULONG i = 0; i < count_; ++i) {
            HalCommandBlock* b = items_[i].block;
            DmaHostBufferRelease(c, b->hostBuffer);
            b->hostBuffer = 0;
            HalCompleteWithStatus(c, b, items_[i].status);
        }
        count_ = 0;
    }

  private:
    struct Item {
        HalCommandBlock* block;
        LONG status;
    };
    std::array<Item, kDmaChannelQueueDepth> items_{};
    ULONG count_ = 0;
};

// One value of a word array: `word` is its index there, `shift` and `width` its place in the
// register. Fits and Pack read the same table, so the check and the layout cannot drift apart.
struct Field {
    ULONG word;
    ULONG shift;
    ULONG width;
};

// The config words and where they land in the channel's two config registers.
constexpr std::array kConfigFields{
    Field{0, 0, 1},   Field{2, 1, 1},  Field{4, 2, 1},  Field{9, 3, 1},   Field{10, 4, 1},
    Field{11, 5, 1},  Field{5, 6, 2},  Field{6, 8, 3},  Field{12, 11, 1}, Field{13, 12, 1},
    Field{14, 13, 1}, Field{7, 16, 8}, Field{3, 24, 8},
};
constexpr std::array kConfig2Fields{Field{1, 0, 6}, Field{15, 6, 2}, Field{16, 8, 24}};
// Address block: a1 | a0 << 13 | a2 << 16.
constexpr std::array kAddressFields{Field{1, 0, 13}, Field{0, 13, 3}, Field{2, 16, 13}};
// Word 8 is in neither config table: it goes whole, without a width check, to the register of the
// channel's extra slot, and only when word 4 asks for a slot.
constexpr ULONG kExtraSlotValueWord = 8;

// Checks that no listed word has bits above its field. Config word 5 is 2 bits wide, so 3 passes
// (3 >> 2 is 0) and 4 fails (4 >> 2 is 1). The width test comes first because shifting a 32-bit
// value by 32 is undefined.
template <std::size_t N>
bool Fits(const std::array<Field, N>& fields, const ULONG* words) {
    for (const Field& f : fields) {
        if (f.width < 32 && (words[f.word] >> f.width) != 0) {
            return false;
        }
    }
    return true;
}

// Does no masking, so the words must have passed Fits; a wider one would spill into the next
// field. With kAddressFields, a0 = 2, a1 = 5 and a2 = 7 give 0x4000 | 5 | 0x70000 = 0x74005.
template <std::size_t N>
ULONG Pack(const std::array<Field, N>& fields, const ULONG* words) {
    ULONG v = 0;
    for (const Field& f : fields) {
        v |= words[f.word] << f.shift;
    }
    return v;
}

bool Allocated(const DmaChannel& ch) {
    return ch.free == 0;
}

// Removes `block` from the channel's queue; false when it is not there.
bool Unlink(DmaChannel& ch, const HalCommandBlock* block) {
    for (ULONG i = 0; i < ch.pendingCount; ++i) {
        if (ch.pending[i] == block) {
            // Later blocks move down one place, which keeps the order of arrival and leaves the
            // next block to fill at index 0.
            for (ULONG k = i + 1; k < ch.pendingCount; ++k) {
                ch.pending[k - 1] = ch.pending[k];
            }
            ch.pending[--ch.pendingCount] = nullptr;
            return true;
        }
    }
    return false;
}

// Takes the slot by reference so that the channel's own number is reset together with the in-use
// mark.
void FreeExtraSlot(ChipContext* c, ULONG& slot) {
    if (slot < kDmaExtraSlots) {
        c->channels.extraSlotInUse[slot] = 0;
    }
    slot = kDmaNoExtraSlot;
}

void DmaChannelCopyDone(ChipContext* c, DmaRequest* r, ULONG, ULONG);

// Copies the half the chip just finished into the channel's first queued block (channel lock held). A copy
// the engine refuses leaves the block queued for the next half.
void StartCopyLocked(ChipContext* c, ULONG number, ULONG_PTR finishedHalf, FinishList& finished) {
    DmaChannel& ch = c->channels.table[number];
    // The caller has checked that the queue is not empty. The block stays at the head during the
    // copy and still counts against the queue depth; DmaChannelCopyDone takes it out.
    HalCommandBlock* block = ch.pending[0];
    const auto bytes = DmaHostBufferBytes(c, block->hostBuffer);
    if (bytes.size() < kDmaChannelHalfBytes) {
        // The caller let go of its buffer while the block waited.
        Unlink(ch, block);
        finished.Add(block, HAL_STATUS_BAD_PARAM);
        return;
    }
    DmaRequest* r = DmaRequestAlloc(c);
    if (!r) {
        ++ch.halvesDropped;
        return;
    }
    r->kind = kDmaChipToHost;
    r->priority = kDmaPriorityList;
    r->pageListMode = 2;
    r->source = DmaChannelChipOffset(c, finishedHalf);
    r->destination = reinterpret_cast<ULONG_PTR>(bytes.data());
    r->length = kDmaChannelHalfBytes;
    r->owner = block;
    r->hostBuffer = block->hostBuffer;
    r->callback = DmaChannelCopyDone;
    r->userContext = number;
    // DmaChannelCopyDone takes the same lock, so it cannot clear these two before this pass is
    // over. `idle` at 0 makes DmaChannelFree refuse and keeps the deferred routine from starting a
    // second copy; `copy` keeps the watchdog off the block.
    ch.idle = 0;
    ch.copy = r;
    // After a refusal the request is freed and both marks are undone here; the status is logged
    // first, while the request is still held.
    if (DmaSubmit(c, r) != 0) {
        VEMBA_DEBUG("dma", "channel %u: copy refused with status %d", number, r->status);
        DmaRequestFree(c, r);
        ch.copy = nullptr;
        ch.idle = 1;
        ++ch.halvesDropped;
    }
}

// Reads what it needs out of the request before giving it back. The block leaves the queue
// whatever the status, so a copy that fails in the engine ends its block with that status and is
// not tried again.
void DmaChannelCopyDone(ChipContext* c, DmaRequest* r, ULONG, ULONG) {
    HalCommandBlock* block = r->owner;
    const auto number = static_cast<ULONG>(r->userContext);
    const LONG status = r->status;
    DmaRequestFree(c, r);
    FinishList finished;
    {
        SpinLockGuard lock(c->channelLock);
        DmaChannel& ch = c->channels.table[number];
        ch.copy = nullptr;
        ch.idle = 1;
        Unlink(ch, block);
        if (status == HAL_STATUS_DONE) {
            ++ch.halvesCopied;
        }
        finished.Add(block, status);
    }
    finished.Run(c);
}

// Sets the flag that DmaChannelDoneDpc clears, and drops the run bit until that routine has chosen
// the next half. It does not take the channel lock, hence the interlocked write.
void MarkDone(ChipContext* c, ULONG number) {
    if (number < kDmaChannels) {
        InterlockedExchange(&c->channels.doneFlags[number], 1);
        DmaChannelStop(c, number);
    }
}

}  // namespace

// The address must lie in the frame-buffer window, since the difference is cut to 32 bits
// unchecked. With the window at 0x80000000, address 0x80012000 gives 0x12000.
ULONG DmaChannelChipOffset(const ChipContext* c, ULONG_PTR address) {
    return static_cast<ULONG>(address - reinterpret_cast<ULONG_PTR>(c->frameBuffer));
}

void DmaChannelTableInit(ChipContext* c) {
    SpinLockGuard lock(c->channelLock);
    auto& s = c->channels;
    for (ULONG i = 0; i < kDmaChannels; ++i) {
        // Overwrites the entry without freeing its buffer, so this belongs before the first
        // allocation.
        s.table[i] = DmaChannel{};
        s.table[i].number = i;
        s.doneFlags[i] = 0;
    }
    s.extraSlotInUse.fill(0);
}

void DmaChannelsInit(ChipContext* c) {
    IndexRingsInit(c);
    DmaChannelTableInit(c);
}

// Searches twice in ascending order, first for a free channel without a preference, then for any
// free one, so channels with a preference go last. If 0 has one and 1 has none, 1 is picked first.
// Numbers from kDmaAllocatableChannels up are not handed out here.
ULONG DmaChannelAlloc(ChipContext* c) {
    SpinLockGuard lock(c->channelLock);
    auto& table = c->channels.table;
    ULONG pick = kDmaChannels;
    for (ULONG i = 0; i < kDmaAllocatableChannels && pick == kDmaChannels; ++i) {
        if (table[i].free && !table[i].preference) {
            pick = i;
        }
    }
    for (ULONG i = 0; i < kDmaAllocatableChannels && pick == kDmaChannels; ++i) {
        if (table[i].free) {
            pick = i;
        }
    }
    if (pick == kDmaChannels) {
        return kDmaChannels;
    }
    DmaChannel& ch = table[pick];
    ch.free = 0;
    ch.buffer = PageAlloc(c, kDmaChannelBufferBytes);
    // The channel goes back to free before the in-flight count is raised, so a failed call leaves
    // nothing for DmaChannelFree to balance.
    if (!ch.buffer) {
        ch.free = 1;
        return kDmaChannels;
    }
    ch.currentHalf = ch.buffer;
    ch.idle = 1;
    ch.copy = nullptr;
    ch.pendingCount = 0;
    ch.halvesDropped = ch.halvesCopied = 0;
    InterlockedIncrement(&c->requests.inFlight[kInFlightChannels]);
    return pick;
}

LONG DmaChannelFree(ChipContext* c, ULONG number) {
    if (number >= kDmaChannels) {
        return 1;
    }
    FinishList finished;
    {
        SpinLockGuard lock(c->channelLock);
        DmaChannel& ch = c->channels.table[number];
        if (!Allocated(ch)) {
            return -1;
        }
        // Interrupt and run bit go off before the pages are given back, since the chip writes into
        // them while it runs. A copy in progress still reads them, so the channel is kept until
        // DmaChannelCopyDone has set `idle` again.
        DmaChannelIrqDisable(c, number);
        DmaChannelStop(c, number);
        if (!ch.idle) {
            return -1;
        }
        InterlockedDecrement(&c->requests.inFlight[kInFlightChannels]);
        ch.free = 1;
        // An idle channel has no block in the engine's hands, so the whole queue can be ended at
        // once.
        for (ULONG i = 0; i < ch.pendingCount; ++i) {
            finished.Add(ch.pending[i], HAL_STATUS_CHANNEL_CLOSED);
            ch.pending[i] = nullptr;
        }
        ch.pendingCount = 0;
        ch.currentHalf = 0;
        PageFree(c, ch.buffer);
        ch.buffer = 0;
        FreeExtraSlot(c, ch.extraSlot);
    }
    finished.Run(c);
    return 1;
}

// The checks come before the first register write, so a refused configuration leaves the chip's
// registers as they were. On success the channel begins again at its first half and is running on
// return. Both caller arrays are read in full even when the channel number turns out to be bad.
LONG DmaChannelConfigure(ChipContext* c, ULONG number, const ULONG* callerConfig, const ULONG* callerAddress,
                         LONG* status) {
    // The caller's words are copied once: the words checked are the words written to the chip.
    std::array<ULONG, kDmaConfigWords> config;
    std::array<ULONG, kDmaAddressWords> address;
    std::copy_n(callerConfig, config.size(), config.begin());
    std::copy_n(callerAddress, address.size(), address.begin());
    if (number >= kDmaChannels) {
        *status = HAL_STATUS_NONE_FREE;
        return -1;
    }
    SpinLockGuard lock(c->channelLock);
    DmaChannel& ch = c->channels.table[number];
    if (!Allocated(ch)) {
        *status = HAL_STATUS_NOT_ALLOCATED;
        return -1;
    }
    if (!Fits(kConfigFields, config.data()) || !Fits(kConfig2Fields, config.data()) ||
        !Fits(kAddressFields, address.data())) {
        *status = HAL_STATUS_BAD_PARAM;
        return -1;
    }
    // Word 4 sets its config bit and also asks for an extra slot. A channel that has a slot keeps
    // it through later configurations, even one with word 4 at 0, until DmaChannelFree returns it.
    const bool wantsSlot = config[4] != 0;
    if (wantsSlot && ch.extraSlot == kDmaNoExtraSlot) {
        auto& inUse = c->channels.extraSlotInUse;
        for (ULONG s = 0; s < kDmaExtraSlots; ++s) {
            if (!inUse[s]) {
                inUse[s] = 1;
                ch.extraSlot = s;
                break;
            }
        }
        if (ch.extraSlot == kDmaNoExtraSlot) {
            *status = HAL_STATUS_NO_EXTRA_SLOT;
            return -1;
        }
    }
    // The channel is stopped while its registers change, so it does not run on a mixture of old
    // and new settings.
    DmaChannelIrqDisable(c, number);
    DmaChannelStop(c, number);
    ch.currentHalf = ch.buffer;
    ChipWrite(c, dmareg::ChannelHalf(number), DmaChannelChipOffset(c, ch.buffer));
    ChipWrite(c, dmareg::ChannelConfig(number), Pack(kConfigFields, config.data()));
    ChipWrite(c, dmareg::ChannelConfig2(number), Pack(kConfig2Fields, config.data()));
    if (wantsSlot) {
        ChipWrite(c, dmareg::ExtraSlot(ch.extraSlot), config[kExtraSlotValueWord]);
    }
    ULONG control = Pack(kAddressFields, address.data());
    // a3 has no field of its own: only whether it is zero counts.
    if (address[1] != address[2]) {
        control |= dmareg::kChannelSplit;
    }
    if (address[3] != 0) {
        control |= dmareg::kChannelOption;
    }
    // This write replaces the whole control register, so the run bit has to be set after it;
    // DmaChannelStart adds that bit to what is written here.
    ChipWrite(c, dmareg::ChannelControl(number), control);
    DmaChannelIrqEnable(c, number);
    DmaChannelStart(c, number);
    *status = HAL_STATUS_DONE;
    return 0;
}

// The first check that fails gives the status, and the range check leads because the later ones
// index the table. They share one hold of the lock with the append, so the channel cannot be freed
// in between. A 2048-byte buffer gives HAL_STATUS_BAD_LENGTH; one of 8192 bytes is accepted, but
// only 4096 are copied into it.
LONG DmaChannelQueue(ChipContext* c, HalCommandBlock* block) {
    const ULONG number = HalParams(block)[0];
    LONG status = HAL_STATUS_PENDING;
    {
        SpinLockGuard lock(c->channelLock);
        if (number >= kDmaChannels) {
            status = HAL_STATUS_NONE_FREE;
        } else if (!Allocated(c->channels.table[number])) {
            status = HAL_STATUS_CHANNEL_CLOSED;
        } else if (const auto bytes = DmaHostBufferBytes(c, block->hostBuffer); bytes.empty()) {
            status = HAL_STATUS_BAD_PARAM;
        } else if (bytes.size() < kDmaChannelHalfBytes) {
            status = HAL_STATUS_BAD_LENGTH;
        } else if (c->channels.table[number].pendingCount == kDmaChannelQueueDepth) {
            status = HAL_STATUS_QUEUE_FULL;
        } else {
            DmaChannel& ch = c->channels.table[number];
            block->status = HAL_STATUS_PENDING;
            // Once the lock is released the block may be filled and completed at any moment, so
            // nothing touches it after this.
            ch.pending[ch.pendingCount++] = block;
            return kHalPending;
        }
    }
    block->status = status;
    // A refused block was never queued, so no FinishList will release its buffer.
    DmaHostBufferRelease(c, block->hostBuffer);
    block->hostBuffer = 0;
    return kHalFailed;
}

LONG DmaChannelStart(ChipContext* c, ULONG number) {
    if (number >= kDmaChannels) {
        return -1;
    }
    ChipSetBits(c, dmareg::ChannelControl(number), dmareg::kChannelRun);
    return 0;
}

LONG DmaChannelStop(ChipContext* c, ULONG number) {
    if (number >= kDmaChannels) {
        return -1;
    }
    ChipClearBits(c, dmareg::ChannelControl(number), dmareg::kChannelRun);
    return 0;
}

void DmaChannelIrqEnable(ChipContext* c, ULONG number) {
    // The chip-level enable of the group as well: without it no done interrupt reaches the driver.
    if (number < 16) {
        // Channel 3 uses bit 19. The enable is off while the done bit is written, the same write
        // the interrupt routine acknowledges with, so a done left from earlier does not interrupt
        // as soon as the channel is enabled.
        const ULONG bit = 1u << (16 + number);
        ChipClearBits(c, dmareg::kLowDoneEnable, bit);
        ChipWrite(c, dmareg::kRingAndLowDone, bit);
        ChipSetBits(c, dmareg::kLowDoneEnable, bit);
        ChipSetBits(c, dmareg::kChipIrqEnable, dmareg::kChipIrqLowDone);
    } else if (number < kDmaChannels) {
        // Channel 20 uses bit 4 and channel 47 bit 31; channel 48 wraps round to bit 0, the bit of
        // channel 16.
        const ULONG bit = 1u << ((number - 16) % 32);
        ChipClearBits(c, dmareg::kHighDoneEnable, bit);
        ChipWrite(c, dmareg::kHighDone, bit);
        ChipSetBits(c, dmareg::kHighDoneEnable, bit);
        ChipSetBits(c, dmareg::kChipIrqEnable, dmareg::kChipIrqHighDone);
    }
}

// The chip-level enable of the group stays on, since its other channels may need it.
void DmaChannelIrqDisable(ChipContext* c, ULONG number) {
    if (number < 16) {
        ChipClearBits(c, dmareg::kLowDoneEnable, 1u << (16 + number));
    } else if (number < kDmaChannels) {
        ChipClearBits(c, dmareg::kHighDoneEnable, 1u << ((number - 16) % 32));
    }
}

void DmaChannelDoneIsr(ChipContext* c) {
    // The low 16 bits are not channel bits, so they are neither looked at nor acknowledged here.
    // Each channel is flagged and stopped before its bit is written back.
    const ULONG low = ChipRead(c, dmareg::kRingAndLowDone) & 0xFFFF0000u;
    for (ULONG bit = 16; bit < 32; ++bit) {
        if (low & (1u << bit)) {
            MarkDone(c, bit - 16);
            ChipWrite(c, dmareg::kRingAndLowDone, 1u << bit);
        }
    }
    const ULONG high = ChipRead(c, dmareg::kHighDone);
    for (ULONG k = 0; k < 32; ++k) {
        if (high & (1u << k)) {
            MarkDone(c, 16 + k);
            if (k == 0) {
                MarkDone(c, 48);  // shares the bit with channel 16
            }
            ChipWrite(c, dmareg::kHighDone, 1u << k);
        }
    }
}

void DmaChannelDoneDpc(ChipContext* c) {
    for (ULONG number = 0; number < kDmaChannels; ++number) {
        // Reading and clearing in one step means that a done arriving later sets the flag anew for
        // the next pass.
        if (InterlockedExchange(&c->channels.doneFlags[number], 0) == 0) {
            continue;
        }
        FinishList finished;
        {
            SpinLockGuard lock(c->channelLock);
            DmaChannel& ch = c->channels.table[number];
            // The channel may have been freed between the interrupt and this pass.
            if (!Allocated(ch) || !ch.currentHalf) {
                continue;
            }
            if (!ch.idle) {
                // The other half is still being copied: the chip fills this one again.
                ++ch.halvesDropped;
                DmaChannelStart(c, number);
                continue;
            }
            // The chip moves on to the other half while the one it finished is copied.
            const ULONG_PTR finishedHalf = ch.currentHalf;
            // With the buffer at B, finishing B leads to B + 4096, and finishing that leads back
            // to B.
            ch.currentHalf = finishedHalf == ch.buffer ? ch.buffer + kDmaChannelHalfBytes : ch.buffer;
            ChipWrite(c, dmareg::ChannelHalf(number), DmaChannelChipOffset(c, ch.currentHalf));
            DmaChannelStart(c, number);
            // A half that finds no block waiting is counted and lost; a block queued afterwards
            // gets a later half.
            if (ch.pendingCount != 0) {
                StartCopyLocked(c, number, finishedHalf, finished);
            } else {
                ++ch.halvesDropped;
            }
        }
        finished.Run(c);
    }
}

void DmaChannelWatchdog(ChipContext* c) {
    for (ULONG number = 0; number < kDmaChannels; ++number) {
        FinishList finished;
        {
            SpinLockGuard lock(c->channelLock);
            DmaChannel& ch = c->channels.table[number];
            if (!Allocated(ch)) {
                continue;
            }
            // The index moves on only when a block stays, because Unlink slides the next one into
            // place. With A, B and C queued and A and B aborted, i remains 0 for both removals and
            // C is kept.
            for (ULONG i = 0; i < ch.pendingCount;) {
                HalCommandBlock* b = ch.pending[i];
                // The block being copied belongs to the engine until its copy ends.
                const bool copying = ch.copy && ch.copy->owner == b;
                if (!copying && HalIsAborted(c, b)) {
                    Unlink(ch, b);
                    finished.Add(b, HAL_STATUS_TIMED_OUT);
                } else {
                    ++i;
                }
            }
        }
        finished.Run(c);
    }
}

LONG HalDmaChannelAlloc(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    const ULONG number = DmaChannelAlloc(c);
    // On failure the owner gets kDmaChannels here, a number the other channel calls treat as out
    // of range.
    HalParams(block)[0] = number;
    block->status = number < kDmaChannels ? HAL_STATUS_DONE : HAL_STATUS_NONE_FREE;
    return number < kDmaChannels ? kHalFinished : kHalFailed;
}

LONG HalDmaChannelFree(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    // Both refusals, not allocated and copy in progress, reach the owner as
    // HAL_STATUS_NOT_ALLOCATED, while a number out of range counts as done.
    if (DmaChannelFree(c, HalParams(block)[0]) == 1) {
        block->status = HAL_STATUS_DONE;
        return kHalFinished;
    }
    block->status = HAL_STATUS_NOT_ALLOCATED;
    return kHalFailed;
}

LONG HalDmaChannelConfig(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    auto* b = reinterpret_cast<HalDmaChannelConfigBlock*>(block);
    LONG status = HAL_STATUS_FAILED;
    // DmaChannelConfigure sets the status on each of its paths, so the initial value does not
    // reach the block.
    const LONG r = DmaChannelConfigure(c, b->channel, b->config, b->address, &status);
    block->status = status;
    return r == 0 ? kHalFinished : kHalFailed;
}

LONG HalDmaChannelQueue(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    return DmaChannelQueue(c, block);
}

}  // namespace chip
