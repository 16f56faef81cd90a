/*
 * Loads the MIPS firmware into chip memory, releases the cores and follows the boot handshake
 * until the message ring is set up. FirmwareStart drives it: reset and quiet the cores, copy an
 * embedded or file image, fill the boot block, run StartSequence, then wait for the answer word
 * and the boot event. On second-generation chips the image goes in through page 1 and the boot
 * block through page 0, so the selected page is shared state that the steps must leave as the next
 * one expects. The free region reported by the firmware replaces the configured layout in the
 * settings.
 */
#include "driver/chip/boot/firmware_start.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "driver/chip/access/access_commands.h"
#include "driver/chip/boot/firmware_images.h"
#include "driver/chip/boot/firmware_layout.h"
#include "driver/chip/boot/mips_events.h"
#include "driver/chip/boot/mips_registers.h"
#include "driver/chip/boot/mips_ring.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/os_file.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

constexpr ULONG kPageBytes = 0x100000;  // one second-generation frame-buffer page
// Sets the size of the word buffer in CopyToWindow, 4 KB of stack, and the step of ZeroWindow.
constexpr ULONG kCopyChunkWords = 1024;
constexpr ULONG kFileChunkBytes = 1024;
// The patch count and the table behind it are read through page 1, where a second-generation image
// begins.
constexpr ULONG kPatchCountOffset = 0x110;
constexpr ULONG kPatchTableOffset = 0x120;
constexpr ULONG kPatchEntryBytes = 16;
constexpr ULONG kIdentOffset0 = 256;
constexpr ULONG kIdentOffset1 = 260;
// Pause between two reads of a handshake wait, so a register that keeps a value which is neither a hit nor a
// miss still lets the one-second bound pass.
constexpr ULONG kPollPauseUs = 50;

// The other start kinds skip both the wait for the answer word and BootHandshake.
bool RunsHandshake(ULONG kind) {
    return kind == kStartCore0 || kind == kStartCore1 || kind == kStartBothCores;
}

// Run-control bits pulsed low before the cores are released.
ULONG PulsedCores(ULONG kind) {
    switch (kind) {
        case kStartCore0:
            return 0x1;
        case kStartCore1:
            return 0x2;
        case kStartBothCores:
        case kStartWithoutHandshake:
            return 0x3;
        default:
            return 0;
    }
}

// word is a byte offset from the boot block's base. On a second-generation chip it lands in the
// selected page, so page 0 has to be selected first.
ULONG BootBlockRead(const ChipContext* c, ULONG word) {
    return FbRead(c, boot_block::kBase + word);
}
void BootBlockWrite(ChipContext* c, ULONG word, ULONG value) {
    FbWrite(c, boot_block::kBase + word, value);
}

// Second-generation chips show one page in the window; the first generation the whole memory.
ULONG PageWindowBytes(const ChipContext* c) {
    return IsSecondGeneration(c) ? std::min(c->frameBufferLength, kPageBytes) : c->frameBufferLength;
}

// Does no bounds check, so callers must have tested offset plus length against the window. From an
// aligned offset 4102 bytes go out as 1024 words, one word and two single bytes; from an unaligned
// offset everything goes byte by byte.
void CopyToWindow(ChipContext* c, ULONG offset, std::span<const UCHAR> bytes) {
    std::size_t i = 0;
    if (offset % 4 == 0) {
        std::array<ULONG, kCopyChunkWords> words;
        while (bytes.size() - i >= 4) {
            const std::size_t n = std::min<std::size_t>(kCopyChunkWords, (bytes.size() - i) / 4);
            // Copied through a local array because the source bytes need not be word aligned.
            std::memcpy(words.data(), bytes.data() + i, n * 4);  // little-endian image, little-endian host
            WRITE_REGISTER_BUFFER_ULONG(c->frameBuffer + (offset + i) / 4, words.data(),
                                        static_cast<ULONG>(n));
            i += n * 4;
        }
    }
    auto* window = reinterpret_cast<volatile UCHAR*>(c->frameBuffer);
    for (; i < bytes.size(); ++i) {
        WRITE_REGISTER_UCHAR(window + offset + i, bytes[i]);
    }
}

// Clears whole words of the selected page; one to three bytes left at the end are not written.
void ZeroWindow(ChipContext* c, ULONG bytes) {
    static constexpr std::array<ULONG, kCopyChunkWords> kZero{};
    for (ULONG at = 0; at + 4 <= bytes; at += kCopyChunkWords * 4) {
        const ULONG n = std::min<ULONG>(kCopyChunkWords, (bytes - at) / 4);
        WRITE_REGISTER_BUFFER_ULONG(c->frameBuffer + at / 4, kZero.data(), n);
    }
}

// The MIPS start sequence with the given start word.
void StartSequence(ChipContext* c, ULONG kind, ULONG startWord) {
    // The start word and boot vector are in place before the run-control write that lets the cores
    // go.
    ChipWrite(c, mips_reg::kStartWord, startWord);
    ChipWrite(c, mips_reg::kAnswer, mips_reg::kAnswerInitial);
    ChipWrite(c, mips_reg::kBootVector, mips_reg::kBootVectorInitial);
    ChipWrite(c, mips_reg::kStartClear, 0);
    ULONG v = ChipRead(c, mips_reg::kRunControl) & ~PulsedCores(kind);
    BootBlockWrite(c, boot_block::kRegisterBus, 0);
    // AnswerWait takes any steady non-zero word as the answer, so one left from an earlier run
    // must be gone before the cores are released.
    BootBlockWrite(c, boot_block::kAnswer, 0);
    ChipWrite(c, mips_reg::kRunControl, v);
    // Run control is read again after the low pulse, and the run bits are set in what the register
    // now holds. kStartNoCores clears them instead.
    v = ChipRead(c, mips_reg::kRunControl);
    v = kind == kStartNoCores ? (v & ~mips_reg::kRunCores) : (v | mips_reg::kRunCores);
    ChipWrite(c, mips_reg::kRunControl, v);
    HalDelayTicks(c, 1);
}

// One handshake wait: reads until three hits; five misses in a row cost one tick; gives up after 100 ticks or
// one second. A read that is neither breaks a row of misses.
enum class Poll { Hit, Miss, Neither };

// read is called once per pass and sorts its own result. Hits add up over the whole wait and are
// not reset by a miss, so hit, miss, hit, hit succeeds.
template <typename ReadFn>
bool WaitFor(ChipContext* c, const char* what, ReadFn read) {
    const ULONGLONG startTick = HalTick();
    const ULONGLONG startTime = KeQueryInterruptTime();
    ULONG hits = 0;
    ULONG misses = 0;
    for (;;) {
        // Both limits are tested before each read, so the wait ends by whichever clock gets there
        // first. The time limit is turned from milliseconds into 100 ns units.
        if (HalTick() - startTick >= kFirmwareWaitTicks ||
            KeQueryInterruptTime() - startTime >= ULONGLONG(kFirmwareWaitMs) * 10'000) {
            VEMBA_DEBUG("firmware", "%s: gave up after %u hits", what, hits);
            return false;
        }
        switch (read()) {
            case Poll::Hit:
                misses = 0;
                if (++hits == 3) {
                    return true;
                }
                break;
            case Poll::Miss:
                if (++misses == 5) {
                    // Gives the firmware a whole tick after five misses in a row; a hit or an
                    // unclear read starts the count again.
                    HalDelayTicks(c, 1);
                    misses = 0;
                }
                break;
            case Poll::Neither:
                misses = 0;
                break;
        }
        KeStallExecutionProcessor(kPollPauseUs);
    }
}

// Each hit takes two equal non-zero reads, so a word caught while it is changing counts as
// neither.
bool AnswerWait(ChipContext* c) {
    return WaitFor(c, "answer word", [c] {
        const ULONG v = BootBlockRead(c, boot_block::kAnswer);
        if (v == 0) {
            return Poll::Miss;
        }
        return BootBlockRead(c, boot_block::kAnswer) == v ? Poll::Hit : Poll::Neither;
    });
}

// The flags are written even for an absent group, as 0, while the group's words are written only
// when it is present.
void WriteBootOptions(ChipContext* c) {
    const BootOptions& o = c->access.bootOptions;
    BootBlockWrite(c, boot_block::kGroupAFlag, o.groupA.present ? 1 : 0);
    if (o.groupA.present) {
        for (ULONG i = 0; i < o.groupA.words.size(); ++i) {
            BootBlockWrite(c, boot_block::kGroupA + 4 * i, o.groupA.words[i]);
        }
    }
    BootBlockWrite(c, boot_block::kGroupBFlag, o.groupB.present ? 1 : 0);
    if (o.groupB.present) {
        for (ULONG i = 0; i < o.groupB.words.size(); ++i) {
            BootBlockWrite(c, boot_block::kGroupB + 4 * i, o.groupB.words[i]);
        }
    }
}

// Boot event, region and layout, page map, settle, acknowledge. 0 or -1.
LONG BootHandshake(ChipContext* c, ChipMemoryLayout& layout) {
    if (!WaitFor(c, "boot event", [c] {
            const ULONG v = ChipRead(c, mips_reg::kEventIndex);
            return v == kMipsEventBootDone ? Poll::Hit : v == 0 ? Poll::Miss : Poll::Neither;
        })) {
        return -1;
    }
    // Offset and size belong to the boot event, so they are read before it is acknowledged.
    const ULONG offset = ChipRead(c, mips_reg::kEventRecord);
    const ULONG size = ChipRead(c, mips_reg::kRegionSize);
    ChipWrite(c, mips_reg::kEventAck, mips_reg::kBootEventAck);
    VEMBA_DEBUG("firmware", "free region 0x%x + 0x%x", offset, size);

    // The numbers come from the chip; nothing is stored or mapped until they have been checked
    // against the window.
    const auto fromRegion = ChipMemoryLayoutFromRegion(layout, offset, size, c->frameBufferLength);
    if (!fromRegion) {
        return -1;
    }
    // Handed back to FirmwareStart, which places the message ring by it. The store also puts the
    // new offsets into the settings for code that reads them there.
    layout = *fromRegion;
    ChipMemoryLayoutStore(layout, c->settings);
    // Replaces the map that AttemptLoop made from the configured layout before the start.
    PageMapInit(c, reinterpret_cast<ULONG_PTR>(c->frameBuffer) + layout.FbMemoryPoolOffset,
                layout.FbMemoryPoolSize);

    // Keeps the value of the latest read, since a hit can mean either the cleared event or a
    // failed boot and WaitFor does not say which.
    ULONG last = 0;
    if (!WaitFor(c, "settle", [c, &last] {
            last = ChipRead(c, mips_reg::kEventIndex);
            return last == 0 || last == kMipsEventBootFailed ? Poll::Hit : Poll::Miss;
        })) {
        return -1;
    }
    // Acknowledged before the value is judged, so a failure event is answered too.
    MipsEventAck(c);
    if (last == kMipsEventBootFailed) {
        VEMBA_DEBUG("firmware", "the firmware reported a failed boot");
        return -1;
    }
    // Event handling is switched on before the interrupt, so the first interrupt already finds it
    // enabled.
    c->mips.eventsEnabled.store(1);
    MipsIrqEnable(c);
    return 0;
}

// Page 1 is selected for the copy and page 0 again afterwards, even when the copy failed, because
// the boot-block writes below go through page 0. The patch step relies on imageLength, which
// FirmwareImageCopy sets.
LONG CopyEmbeddedImage(ChipContext* c, ULONG codeOffset) {
    const bool gen2 = IsSecondGeneration(c);
    if (gen2) {
        ChipSelectFbPage(c, 1);
    }
    LONG r = FirmwareImageCopy(c, codeOffset);
    if (gen2) {
        ChipSelectFbPage(c, 0);
        if (r == 0) {
            r = FirmwarePatchApply(c, c->mips.imageLength);
        }
    }
    if (r != 0) {
        return -1;
    }
    BootBlockWrite(c, boot_block::kDramSize, c->dramSize);
    BootBlockWrite(c, boot_block::kCoreKhz, c->coreClockKhz);
    // Reading one word back shows whether writes reach chip memory at all before the cores are
    // started on it.
    if (const ULONG back = BootBlockRead(c, boot_block::kCoreKhz); back != c->coreClockKhz) {
        VEMBA_DEBUG("firmware", "download check: boot block 0x%x reads 0x%x, wrote 0x%x",
                    boot_block::kBase + boot_block::kCoreKhz, back, c->coreClockKhz);
        return -1;
    }
    return 0;
}

}  // namespace

void FirmwareSettingsReset(ChipContext* c) {
    c->mips.image = nullptr;
    c->mips.imageLength = 0;
}

// Needs at least 264 bytes of image, the end of the second word. Both outputs stay untouched when
// it returns false.
bool FirmwareImageIdentification(const ChipContext* c, ULONG* word256, ULONG* word260) {
    if (c->mips.image == nullptr || c->mips.imageLength < kIdentOffset1 + 4) {
        return false;
    }
    std::memcpy(word256, c->mips.image + kIdentOffset0, 4);
    std::memcpy(word260, c->mips.image + kIdentOffset1, 4);
    return true;
}

// Picks the image by identifier and DRAM size, so dramSize must be settled before the call.
// mips.image points into the driver's embedded data and is not to be freed. On a second-generation
// chip the caller selects page 1 first, and the function may leave page 2 selected.
LONG FirmwareImageCopy(ChipContext* c, ULONG codeOffset) {
    const FirmwareImageId id = FirmwareImageFor(c->chipId, c->dramSize);
    const auto image = FirmwareImageEmbedded(id);
    if (!image) {
        VEMBA_DEBUG("firmware", "embedded firmware data is damaged");
        return -1;
    }
    c->mips.image = image->data();
    c->mips.imageLength = static_cast<ULONG>(image->size());
    const ULONG window = PageWindowBytes(c);
    if (!IsSecondGeneration(c)) {
        if (ULONGLONG(codeOffset) + image->size() > window) {
            VEMBA_DEBUG("firmware", "image of %zu bytes at 0x%x does not fit the window", image->size(),
                        codeOffset);
            return -1;
        }
        CopyToWindow(c, codeOffset, *image);
        return 0;
    }
    // Each 1 MB of the image fills one page, from page 1 on.
    if (codeOffset != 0 || window < kPageBytes || image->size() > 2 * std::size_t{kPageBytes}) {
        VEMBA_DEBUG("firmware", "image of %zu bytes cannot be paged from offset 0x%x", image->size(),
                    codeOffset);
        return -1;
    }
    // An image of 914,000 bytes fits the first page of 1,048,576 and needs no second; a longer one
    // continues at the start of page 2.
    const std::size_t first = std::min<std::size_t>(image->size(), kPageBytes);
    CopyToWindow(c, 0, image->subspan(0, first));
    if (image->size() > first) {
        ChipSelectFbPage(c, 2);
        CopyToWindow(c, 0, image->subspan(first));
    }
    return 0;
}

// Copies the file in pieces of up to 1024 bytes and counts in *length what has been written. An
// empty file succeeds with length 0. On failure the pieces already copied stay in the window. A
// second-generation file has to fit the one selected page, since no page is switched here.
LONG FirmwareFileLoad(ChipContext* c, const char* path, ULONG codeOffset, ULONG* length) {
    *length = 0;
    OsFile file = OsFile::Open(path, kOsFileRead);
    if (!file.IsOpen()) {
        VEMBA_DEBUG("firmware", "cannot open %s", path);
        return -1;
    }
    const ULONG limit = PageWindowBytes(c);
    std::array<UCHAR, kFileChunkBytes> chunk;
    for (;;) {
        const ULONG n = file.Read(chunk.data(), kFileChunkBytes);
        if (n == 0) {
            return 0;
        }
        // Tested before each piece is written and in 64 bits, so the copy stops short of the
        // window's end and the sum cannot wrap.
        if (ULONGLONG(codeOffset) + *length + n > limit) {
            VEMBA_DEBUG("firmware", "%s is longer than the 0x%x bytes from 0x%x", path, limit - codeOffset,
                        codeOffset);
            return -1;
        }
        CopyToWindow(c, codeOffset + *length, std::span<const UCHAR>(chunk.data(), n));
        *length += n;
    }
}

// Applies the image's patch table, read from page 1, to chip memory in page 0. An entry of 0x400,
// A, B, C leaves 0, A, B, C in the four words from 0x400. Every way out leaves page 0 selected,
// and a bad target stops the run with earlier entries already applied.
LONG FirmwarePatchApply(ChipContext* c, ULONG imageBytes) {
    const ULONG window = PageWindowBytes(c);
    const ULONG limit = std::min(imageBytes, window);
    ChipSelectFbPage(c, 1);
    // The count comes from the image and is checked before use. The limit is compared with 0x120
    // first so the subtraction cannot wrap; an image of 914,000 bytes has room for 57,107 entries.
    const ULONG count = FbRead(c, kPatchCountOffset);
    if (limit < kPatchTableOffset ||
        ULONGLONG(count) * kPatchEntryBytes > ULONGLONG(limit) - kPatchTableOffset) {
        VEMBA_DEBUG("firmware", "patch table of %u entries runs past the image", count);
        ChipSelectFbPage(c, 0);
        return -1;
    }
    for (ULONG i = 0; i < count; ++i) {
        std::array<ULONG, 4> w;
        // Table and targets lie in different pages, so all four words are fetched before switching
        // to page 0.
        ChipSelectFbPage(c, 1);
        for (ULONG k = 0; k < 4; ++k) {
            w[k] = FbRead(c, kPatchTableOffset + kPatchEntryBytes * i + 4 * k);
        }
        ChipSelectFbPage(c, 0);
        const ULONG target = w[0];
        if (target % 4 != 0 || ULONGLONG(target) + kPatchEntryBytes > window) {
            VEMBA_DEBUG("firmware", "patch %u: target 0x%x outside the first page", i, target);
            return -1;
        }
        // The three payload words go in first and the leading word is zeroed last.
        FbWrite(c, target + 4, w[1]);
        FbWrite(c, target + 8, w[2]);
        FbWrite(c, target + 12, w[3]);
        FbWrite(c, target, 0);
    }
    ChipSelectFbPage(c, 0);
    return 0;
}

// Returns 0 without touching the chip when DoDriverChipInit is off. Otherwise the cores are reset
// and engineRunning stays 0 until the last step, so a caller can tell a return of 0 without
// running firmware from a full start.
LONG FirmwareStart(ChipContext* c, const char* codePath, const char* /*cfgPath*/, ULONG codeOffset,
                   ULONG startKind, ULONG fromFile) {
    const ChipSettings& s = c->settings;
    if (startKind > kStartWithoutHandshake) {
        return -1;
    }
    if (s.DoDriverChipInit) {
        ChipSetBits(c, mips_reg::kMipsReset, mips_reg::kMipsResetBit);
        ChipClearBits(c, mips_reg::kMipsReset, mips_reg::kMipsResetBit);
    }
    if (!s.DoDriverChipInit) {
        return 0;
    }
    // The cores were just reset: whatever ran there is gone.
    c->engineRunning = 0;
    // Events, interrupt and message timer of the previous firmware are shut off before its memory
    // is cleared and overwritten.
    c->mips.eventsEnabled.store(0);
    MipsIrqDisable(c);
    ChipTimerCancel(c, kTimerMipsMsg, kDpcMipsMsgTimeout);
    for (ULONG r : {mips_reg::kRunControl, mips_reg::kRunControl2, mips_reg::kRunControl3}) {
        ChipWrite(c, r, ChipRead(c, r) & mips_reg::kRunControlKeep);
    }
    ChipSetBits(c, mips_reg::kBlockControl, mips_reg::kBlockMipsBits);
    ChipClearBits(c, mips_reg::kBlockControl, mips_reg::kBlockMipsRelease);
    const bool gen2 = IsSecondGeneration(c);
    if (gen2) {
        ChipSelectFbPage(c, 0);
    }
    FbWrite(c, mips_reg::kEventAck, 0);
    FbWrite(c, mips_reg::kEventIndex, 0);
    if (gen2) {
        // Both pages are cleared before the image and the boot block are written, since doing it
        // later would wipe them. Page 0 is left selected.
        ZeroWindow(c, PageWindowBytes(c));
        ChipSelectFbPage(c, 1);
        ZeroWindow(c, PageWindowBytes(c));
        ChipSelectFbPage(c, 0);
    }
    // A local copy with the caller's code offset; BootHandshake replaces its offsets when the
    // start kind runs one.
    ChipMemoryLayout layout = ChipMemoryLayoutFromSettings(s);
    layout.MipsCodeOffset = codeOffset;

    const bool noPath = codePath == nullptr || codePath[0] == '\0';
    if (!fromFile) {
        if (noPath) {
            // An embedded start without a path ends here, with no image copied and no cores
            // released.
            return 0;
        }
        if (CopyEmbeddedImage(c, codeOffset) != 0) {
            return -1;
        }
    } else {
        if (noPath) {
            // Without a file the cores are started on what chip memory holds, and no handshake
            // follows.
            StartSequence(c, startKind,
                          gen2 ? mips_reg::kStartWordSecondGenFile : mips_reg::kStartWordNormal);
            return 0;
        }
        ULONG length = 0;
        if (gen2) {
            ChipSelectFbPage(c, 1);
        }
        LONG r = FirmwareFileLoad(c, codePath, codeOffset, &length);
        if (gen2) {
            ChipSelectFbPage(c, 0);
            if (r == 0) {
                r = FirmwarePatchApply(c, length);
            }
        }
        if (r != 0) {
            // The start sequence runs even after a failed load, but the call still reports the
            // failure.
            StartSequence(c, startKind, mips_reg::kStartWordNormal);
            return -1;
        }
        BootBlockWrite(c, boot_block::kDramSize, c->dramSize);
        BootBlockWrite(c, boot_block::kCoreKhz, c->coreClockKhz);
    }

    // The last boot-block words go in after the image and before the cores are released, so the
    // firmware finds them when it starts.
    BootBlockWrite(c, boot_block::kClockMode, c->activeClockMode);
    WriteBootOptions(c);
    StartSequence(c, startKind, mips_reg::kStartWordNormal);
    if (RunsHandshake(startKind) && !AnswerWait(c)) {
        return -1;
    }
    c->mips.answerWord = BootBlockRead(c, boot_block::kAnswer);
    // The answer found in the boot block is echoed to the register before the handshake goes on.
    ChipWrite(c, mips_reg::kAnswer, c->mips.answerWord);
    // StartSequence zeroes this word, so the register address can be written only after it.
    BootBlockWrite(c, boot_block::kRegisterBus, static_cast<ULONG>(c->registersPhysical));
    if (RunsHandshake(startKind) && BootHandshake(c, layout) != 0) {
        return -1;
    }
    LONG result = 0;
    if (startKind != kStartWithoutHandshake) {
        // Uses the offsets BootHandshake may have just replaced, so it must come after the
        // handshake.
        result = MipsRingInit(c, layout.MipsRingOffset, layout.MipsRingSize);
    } else {
        // No ring for this firmware; the last one went with the firmware it belonged to.
        (void)MipsRingInit(c, 0, 0);
    }
    if (result == 0) {
        c->engineRunning = 1;
    }
    return result;
}

}  // namespace chip
