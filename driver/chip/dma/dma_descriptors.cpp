/*
 * Cuts a transfer into descriptors of at most 4 KB, writes them into chip memory and starts the
 * engine on them. Host data passes through the bounce buffer, so descriptors carry bounce
 * addresses in place of host ones. DmaBuildPageList has to run before DmaBuildAndStart for a
 * listed transfer with a host side, because the page count decides how it is cut. Immediate
 * transfers skip the list and go straight into registers. The result is the number of bytes
 * covered; less than the length means that nothing was started.
 */
#include "driver/chip/dma/dma_descriptors.h"

#include <algorithm>
#include <array>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/dma/dma_registers.h"

namespace chip {

namespace {

// Indexed by transfer kind. Kinds 6 to 8 repeat the bits of 1 to 3, because the keyed part comes
// from Engine2Bits and the key word; a fixed port adds 0x00800000.
constexpr std::array<ULONG, 9> kKindBits{
    0,           // unused
    0x02000000,  // 1 host -> chip
    0x01000000,  // 2 chip -> host
    0x03000000,  // 3 chip -> chip
    0x01800000,  // 4 fixed chip port -> host
    0x03800000,  // 5 fixed chip port -> chip
    0x02000000,  // 6 host -> chip, keyed
    0x01000000,  // 7 chip -> host, keyed
    0x03000000,  // 8 chip -> chip, keyed
};

constexpr ULONG kFbPageBytes = 0x100000;

// Dma2KeyWord ORs slot numbers in without a mask, so even the last pool record's slots must fit
// the index field.
static_assert((kDmaKeyedRecords - 1) * kDmaKeySlotStride + 3 < dmareg::kKeyIndexFieldLimit);
static_assert((kDmaKeyedRecords - 1) * kDmaKeySlotStride + kDmaKeyHighBase + 2 < dmareg::kKeyTableEntries);

// Writes descriptors through the frame-buffer window. A second-generation chip shows one 1 MB page at a
// time: the page of the list is selected for the writes and the page shown before is put back.
class DescriptorWriter {
  public:
    DescriptorWriter(ChipContext* c, ULONG listOffset) : c_(c), list_(listOffset) {
        if (IsSecondGeneration(c_)) {
            oldPage_ = c_->frameBufferPage;
            // A list at 0x230000 selects page 2 and is written from window offset 0x30000. No
            // other page is selected later, so the whole list must lie within this one.
            const ULONG page = list_ / kFbPageBytes;
            if (page != oldPage_) {
                ChipSelectFbPage(c_, page);
                restore_ = true;
            }
            windowBase_ = list_ % kFbPageBytes;
        } else {
            windowBase_ = list_;
        }
    }
    ~DescriptorWriter() {
        if (restore_) {
            ChipSelectFbPage(c_, oldPage_);
        }
    }
    // A copy would put the old page back when destroyed, while the original might still be
    // writing.
    DescriptorWriter(const DescriptorWriter&) = delete;
    DescriptorWriter& operator=(const DescriptorWriter&) = delete;

    void Write(ULONG index, ULONG w0, ULONG w1, ULONG w2, ULONG w3) {
        const std::array<ULONG, 4> words{w0, w1, w2, w3};
        FbWriteWords(c_, windowBase_ + index * kDmaDescriptorBytes, words.data(), 4);
    }

  private:
    ChipContext* c_;
    ULONG list_;
    ULONG windowBase_ = 0;
    ULONG oldPage_ = 0;
    bool restore_ = false;
};

struct Piece {
    ULONG source;
    ULONG destination;
    ULONG length;
};

// Source and destination of the piece that starts `covered` bytes into the transfer.
Piece PieceAt(const DmaRequest& r, ULONG bounceBus, ULONG covered, ULONG length) {
    // For a host transfer one of these is a cut-off host address, and the cases below use the
    // bounce buffer in its place. Chip to host from 0x2000, the piece at 0x1000 reads 0x3000 and
    // writes bounceBus + 0x1000. A port address stays the same for each piece.
    const auto src = static_cast<ULONG>(r.source);
    const auto dst = static_cast<ULONG>(r.destination);
    switch (r.kind) {
        case kDmaHostToChip:
        case kDma2HostToChip:
            return {bounceBus + covered, dst + covered, length};
        case kDmaChipToHost:
        case kDma2ChipToHost:
            return {src + covered, bounceBus + covered, length};
        case kDmaPortToHost:
            return {src, bounceBus + covered, length};
        case kDmaPortToChip:
            return {src, dst + covered, length};
        default:  // chip to chip
            return {src + covered, dst + covered, length};
    }
}

// The part of every control word engine 2 adds, and what the first descriptor adds on top.
ULONG Engine2Bits(const DmaRequest& r) {
    // controlHigh is shifted in unmasked, so it relies on the limit check made in HalDmaCommand.
    const Dma2Fields& k = r.keyed;
    return (k.directionSelect == 1 ? dmareg::kDirectionSelected : dmareg::kDirectionOther) |
           (k.block.controlHigh << dmareg::kControlHighShift);
}

// Uses just the first bounce page, so the length may not exceed one page; DmaBuildAndStart checks
// that.
ULONG StartImmediate(ChipContext* c, DmaRequest* r) {
    const ULONG page0 = c->dma.bounceBus;
    if (r->kind == kDmaHostToChip) {
        const ULONG base = c->dma.immediateToChip;
        ChipWrite(c, base + 8, r->length | dmareg::kImmediate | kKindBits[kDmaHostToChip]);
        ChipWrite(c, base + 4, static_cast<ULONG>(r->destination));
        ChipWrite(c, base, page0);
    } else {
        const ULONG base = c->dma.immediateFromChip;
        ChipWrite(c, base + 8, r->length | dmareg::kImmediate | kKindBits[kDmaChipToHost]);
        ChipWrite(c, base + 4, page0);
        ChipWrite(c, base, static_cast<ULONG>(r->source));
    }
    return r->length;
}

}  // namespace

// Requests at different pool places get different slots, and place 0 gets slot 0. The -1 must be
// caught before the value reaches Dma2KeyWord, which takes it unsigned.
LONG DmaKeySlot(const DmaRequest* r) {
    if (!r || r->engine != kDmaEngine2 || r->poolIndex >= kDmaKeyedRecords) {
        return -1;
    }
    return static_cast<LONG>(r->poolIndex * kDmaKeySlotStride);
}

ULONG DmaKindBits(ULONG kind) {
    return kind < kKindBits.size() ? kKindBits[kind] : 0;
}

bool DmaHostIsSource(ULONG kind) {
    return kind == kDmaHostToChip || kind == kDma2HostToChip;
}

bool DmaHostSide(const DmaRequest& r, ULONG_PTR* host) {
    switch (r.kind) {
        case kDmaHostToChip:
        case kDma2HostToChip:
            *host = r.source;
            return true;
        case kDmaChipToHost:
        case kDmaPortToHost:
        case kDma2ChipToHost:
            *host = r.destination;
            return true;
        // `*host` is not written here, so the caller has to initialise it.
        default:
            return false;
    }
}

// Relies on the kinds of each engine being numbered without gaps.
bool DmaKindOfEngine(ULONG kind, DmaEngineId engine) {
    return engine == kDmaEngine1 ? (kind >= kDmaHostToChip && kind <= kDmaPortToChip)
                                 : (kind >= kDma2HostToChip && kind <= kDma2ChipToChip);
}

LONG DmaBuildPageList(ChipContext* c, DmaRequest* r, ULONG_PTR host) {
    DmaPageList& list = r->pageList;
    // Counts pages touched: 0x200 bytes from page offset 0xF00 give (0xF00 + 0x200 + 0xFFF) /
    // 0x1000 = 2. The 64-bit sum keeps a length near 4 GB from wrapping to a small count.
    const ULONGLONG pages =
        ((host & (kDmaPageBytes - 1)) + ULONGLONG(r->length) + kDmaPageBytes - 1) / kDmaPageBytes;
    // A list already built is refused, so DmaClearPageList has to come before a second build.
    if (pages > kDmaBouncePages || r->pageListMode > 2 || list.built) {
        r->status = HAL_STATUS_BAD_PAGE_LIST;
        return -1;
    }
    list.count = static_cast<ULONG>(pages);
    for (ULONG i = 0; i < list.count; ++i) {
        list.pages[i] = c->dma.bounceBus + kDmaPageBytes * i;
    }
    list.built = 1;
    return 0;
}

void DmaClearPageList(DmaRequest* r) {
    r->pageList.count = 0;
    r->pageList.built = 0;
}

// Each slot number has six bits before the next flag, so s + 2 may not exceed 63. Bit 2 of `f` is
// ignored. With s = 4 and f = 0xB the four bytes are 0xC4, 0xC5, 0xC6 and 0x04, giving 0x04C6C5C4.
ULONG Dma2KeyWord(ULONG s, ULONG f) {
    const ULONG f0 = f & 1;
    const ULONG f1 = (f >> 1) & 1;
    const ULONG f3 = (f >> 3) & 1;
    return s | f0 << 6 | f3 << 7 | (s + 1) << 8 | f1 << 14 | f3 << 15 | (s + 2) << 16 | f0 << 22 | f3 << 23 |
           s << 24;
}

ULONG DmaBuildAndStart(ChipContext* c, DmaRequest* r, DmaEngineId engine) {
    if (engine == kDmaEngine1 && r->priority == kDmaPriorityImmediate &&
        (r->kind == kDmaHostToChip || r->kind == kDmaChipToHost)) {
        // A longer immediate transfer is not split: it returns 0 with nothing started.
        return r->length <= kDmaPageBytes ? StartImmediate(c, r) : 0;
    }
    DmaEngineRegs& regs = engine == kDmaEngine1 ? c->dma.engine1 : c->dma.engine2;
    ULONG_PTR host = 0;
    const bool hostSide = DmaHostSide(*r, &host);
    const ULONG_PTR a = hostSide ? host : r->destination;
    const ULONG n = r->length;
    const ULONG kindBits = kKindBits[r->kind];
    ULONG extra = 0;
    ULONG word3 = 0;
    if (engine == kDmaEngine2) {
        extra = Engine2Bits(*r);
        word3 = Dma2KeyWord(static_cast<ULONG>(DmaKeySlot(r)), r->keyed.block.flags);
    }
    // Between chip addresses the length alone decides, so a short transfer stays in one descriptor
    // even across a page boundary.
    const bool single = hostSide ? r->pageList.count == 1 : (n >= 1 && n <= kDmaPageBytes);

    // Pieces: the first up to the next 4 KB boundary of `a`, then whole pages, the last with the rest.
    std::array<ULONG, kDmaMaxDescriptors> lengths{};
    ULONG count = 0;
    ULONG covered = 0;
    if (single) {
        lengths[count++] = n;
        covered = n;
    } else {
        // With `a` at page offset 0xC00 and n = 0x2800 the pieces are 0x400, 0x1000, 0x1000 and
        // 0x400.
        ULONG piece = kDmaPageBytes - static_cast<ULONG>(a & (kDmaPageBytes - 1));
        while (covered < n && count < kDmaMaxDescriptors) {
            piece = std::min(piece, n - covered);
            lengths[count++] = piece;
            covered += piece;
            piece = kDmaPageBytes;
        }
    }

    DescriptorWriter writer(c, regs.listOffset);
    auto write = [&](ULONG i, ULONG offset) {
        const Piece p = PieceAt(*r, c->dma.bounceBus, offset, lengths[i]);
        ULONG control = p.length | kindBits | extra;
        if (i + 1 == count) {
            control |= dmareg::kLast;
        }
        if (i == 0 && engine == kDmaEngine2 && r->keyed.cipherMode == 2) {
            control |= dmareg::kCipherFirst;
        }
        writer.Write(i, p.source, p.destination, control, word3);
    };
    // Descriptors 1.. first, descriptor 0 last, so the list is whole before its head is.
    ULONG offset = lengths[0];
    for (ULONG i = 1; i < count; ++i) {
        write(i, offset);
        offset += lengths[i];
    }
    write(0, 0);
    regs.descriptorsWritten += count;
    // If the descriptor limit ends the cutting early, the list is written but not kicked, and the
    // short result tells the caller.
    if (covered == n) {
        ChipWrite(c, regs.kickRegister, regs.listOffset);
    }
    return covered;
}

}  // namespace chip
