// The paged decoder: bus routing of the boards that share bus 0, the access and table writer every
// operation uses, and the operations on video input, audio routing, standards and status.

#include "driver/ks/paged_decoder.h"

#include <algorithm>
#include <array>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/gpio_request.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/paged_access.h"

namespace zq2avs {

namespace {

// Turns requests for input, audio route, mode and standard into register tables, and reads back
// status, lock, sample rate and line count. An operation picks a constant table, patches a stack
// copy where a standard or language changes values, and writes it through a PagedAccess. That
// object routes the bus, which on shared-bus boards takes the HalLock and keeps it until the
// object is destroyed, so its lifetime is the locked section. Functions returning ULONG give 1 for
// success, including requests that need no write, and 0 for failure.
constexpr ULONG kRouteMask = 0xE0000000;
constexpr ULONG kRouteChannel0 = 0x80000000;
constexpr ULONG kRouteOtherChannels = 0x40000000;

constexpr int kTablePasses = 4;
constexpr int kReadyReads = 7;

constexpr USHORT kRegAudioReady = 0x0580;
constexpr USHORT kRegSampleRate = 0x059B;
constexpr USHORT kRegAudioCarrier = 0x0528;
constexpr USHORT kRegLines = 0x011E;
constexpr USHORT kRegStatus = 0x011F;
constexpr UCHAR kStatusNoLock = 0x40;
constexpr ULONGLONG kLockPollMs = 200;

// Lets the unroute step tell whether this thread has a lock to release.
bool HalLockHeldHere(const chip::ChipContext* chip) {
    return chip->halLock.Owner.load() == kernel::CurrentThreadToken();
}

// Sets every entry of `address` in a copied table.
template <std::size_t N>
void Patch(std::array<PagedEntry, N>& table, USHORT address, UCHAR value) {
    // The loop does not stop at the first match because an address may occur more than once; an
    // address the table lacks changes nothing and is not reported.
    for (PagedEntry& e : table) {
        if (e.Address() == address) {
            e.value = value;
        }
    }
}

// The three strobes of 0x0454: e, e + 0x80, e.
template <std::size_t N>
void PatchStrobes(std::array<PagedEntry, N>& table, UCHAR e) {
    // Counts only the entries at 0x0454, so other entries may stand between the strobes. With e =
    // 0x40 they become 0x40, 0xC0, 0x40.
    int group = 0;
    for (PagedEntry& entry : table) {
        if (entry.Address() == 0x0454) {
            entry.value = group++ == 1 ? static_cast<UCHAR>(e + 0x80) : e;
        }
    }
}

// Families of the KS standards the audio tables know.
enum class StandardFamily { M, BGH, DK, L, I };

// The whole word is compared, so a mask with several standard bits set, or zero, has no family and
// callers refuse it.
std::optional<StandardFamily> FamilyOf(ULONG standard) {
    switch (standard) {
        case 0x1:    // NTSC-M
        case 0x2:    // NTSC-M-J
        case 0x200:  // PAL-M
        case 0x400:  // PAL-N
            return StandardFamily::M;
        case 0x10:    // PAL-B
        case 0x40:    // PAL-G
        case 0x80:    // PAL-H
        case 0x1000:  // SECAM-B
        case 0x4000:  // SECAM-G
        case 0x8000:  // SECAM-H
            return StandardFamily::BGH;
        case 0x20:     // PAL-D
        case 0x2000:   // SECAM-D
        case 0x10000:  // SECAM-K
        case 0x20000:  // SECAM-K1
            return StandardFamily::DK;
        case 0x40000:  // SECAM-L
        case 0x80000:  // SECAM-L1
            return StandardFamily::L;
        case 0x100:  // PAL-I
            return StandardFamily::I;
        default:
            return std::nullopt;
    }
}

// Narrower than family M: PAL-M and PAL-N belong to that family for the TV table but take the
// non-NTSC values in the FM and line tables.
bool IsNtsc(ULONG standard) {
    return standard == 0x1 || standard == 0x2;
}

// The strobe value of a family: the first 0x0454 value of the TV table.
UCHAR StrobeOf(StandardFamily family) {
    switch (family) {
        case StandardFamily::M:
            return 0x40;
        case StandardFamily::BGH:
            return 0x04;
        case StandardFamily::DK:
            return 0x08;
        case StandardFamily::L:
            return 0x10;
        case StandardFamily::I:
            return 0x20;
    }
    return 0;
}

// The carrier registers 0x059C-0x059E of the TV table.
void PatchTvCarrier(PagedStdTvTable& t, StandardFamily family) {
    const bool m = family == StandardFamily::M;
    Patch(t, 0x059C, m ? 0x66 : 0x00);
    Patch(t, 0x059D, m ? 0x90 : 0xE0);
    Patch(t, 0x059E, 0x01);
    PatchStrobes(t, StrobeOf(family));
}

// The FM and line tables: NTSC and every other listed standard.
template <std::size_t N>
void PatchNtscOrOther(std::array<PagedEntry, N>& t, bool ntsc) {
    Patch(t, 0x059C, ntsc ? 0x73 : 0x00);
    Patch(t, 0x059D, ntsc ? 0xC2 : 0x1C);
    Patch(t, 0x059E, ntsc ? 0x01 : 0x02);
}

ULONG WriteStandardTable(chip::ChipContext* chip, ULONG channel, std::span<const PagedEntry> table) {
    PagedAccess access(chip, channel);
    return access.IsOpen() ? access.WriteTable(table) : 0;
}

}  // namespace

// ---- Routing

bool PagedBoardRoutesBus(ULONG boardCode) {
    return boardCode == 0x1000004 || boardCode == 0x1000005 || boardCode == 0x100000D;
}

bool PagedBoardOwnBuses(ULONG boardCode) {
    return boardCode == 0x1000002 || boardCode == 0x1000003;
}

// On a shared-bus board a result of 1 means the HalLock is still held, and PagedDecoderUnroute
// must follow on the same thread. Boards with their own buses get 1 without a lock, and a result
// of 0 leaves nothing to undo.
ULONG PagedDecoderRoute(chip::ChipContext* chip, ULONG boardCode, ULONG channel) {
    if (PagedBoardOwnBuses(boardCode)) {
        return 1;
    }
    if (!PagedBoardRoutesBus(boardCode)) {
        return 0;
    }
    ULONG token = 0;
    chip::HalLock(chip, &token);
    chip::GpioRequest request;
    request.operation = chip::kGpioWriteLevels;
    request.argument = kRouteMask;
    request.thirdArgument = channel == 0 ? kRouteChannel0 : kRouteOtherChannels;
    // The caller does not unroute after a failure, so the lock has to be released here.
    if (chip::HalGpioRequest(chip, &request) != 1) {
        chip::HalUnlock(chip, &token);
        return 0;
    }
    // The lock is kept on purpose: another thread could otherwise switch the route in the middle
    // of an operation.
    return 1;
}

void PagedDecoderUnroute(chip::ChipContext* chip) {
    if (HalLockHeldHere(chip)) {
        ULONG token = 1;
        chip::HalUnlock(chip, &token);
    }
}

// ---- Access and table writer

PagedAccess::PagedAccess(chip::ChipContext* chip, ULONG channel) : chip_(chip) {
    const ULONG board = chip->chipId;
    if (!PagedBoardOwnBuses(board) && !PagedBoardRoutesBus(board)) {
        return;
    }
    if (!PagedDecoderRoute(chip, board, channel)) {
        return;
    }
    // Set before the bus is opened, so the destructor gives the route back even when opening
    // fails.
    routed_ = true;
    // Shared-bus boards use bus 0 for every channel, since the route has already selected the
    // decoder; on the others the channel number is the bus number.
    bus_.emplace(chip, kPagedDecoderAddress, PagedBoardOwnBuses(board) ? channel : 0);
}

PagedAccess::~PagedAccess() {
    // Members are destroyed only after the destructor body, so without this explicit reset the
    // lock would be released while the bus access was still open.
    bus_.reset();
    if (routed_) {
        PagedDecoderUnroute(chip_);
    }
}

// Dereferences bus_ unchecked, as the reads do, so it is valid only while IsOpen is true.
ULONG PagedAccess::Write(const PagedEntry& entry) {
    return bus_->Write(entry.page, entry.reg, &entry.value, 1);
}

ULONG PagedAccess::Read(USHORT address, UCHAR* value) {
    // The high byte is the page and the low byte the register: 0x059B reads register 0x9B of page
    // 5.
    return bus_->Read(static_cast<UCHAR>(address >> 8), static_cast<UCHAR>(address & 0xFF), value, 1);
}

ULONG PagedAccess::Read4(USHORT address, UCHAR (&bytes)[4]) {
    return bus_->Read(static_cast<UCHAR>(address >> 8), static_cast<UCHAR>(address & 0xFF), bytes, 4);
}

// Four bytes are read each time but only bit 0 of the first decides. There is no delay between
// tries, so the wait lasts as long as the bus reads take.
ULONG PagedAccess::WaitReady() {
    for (int read = 0; read < kReadyReads; ++read) {
        UCHAR bytes[4] = {};
        if (!Read4(kRegAudioReady, bytes)) {
            return 0;
        }
        if (bytes[0] & 0x01) {
            return 1;
        }
    }
    return 2;
}

bool PagedAccess::WritePass(std::span<const PagedEntry> table) {
    for (const PagedEntry& entry : table) {
        // An audio processor that never became ready would drop the entry: the pass fails and starts again.
        if (entry.page == 4 && WaitReady() != 1) {
            return false;
        }
        if (!Write(entry)) {
            return false;
        }
    }
    return true;
}

// A new pass starts at the first entry, not at the failed one, so sequences such as the strobes
// are sent again in full. Entries may therefore be written several times, and after a failure the
// decoder can hold part of a table.
ULONG PagedAccess::WriteTable(std::span<const PagedEntry> table) {
    for (int pass = 0; pass < kTablePasses; ++pass) {
        if (WritePass(table)) {
            return 1;
        }
    }
    return 0;
}

// ---- Operations

ULONG PagedDecoderSelectInput(chip::ChipContext* chip, ULONG channel, LONG input, ULONG initialise) {
    std::span<const PagedEntry> table;
    // Initialisation takes precedence over the input, which is then ignored; values other than 1
    // count as no initialisation.
    if (initialise == 1) {
        table = PAGED_INIT;
    } else if (input == DECODER_VIDEO_TUNER) {
        table = PagedBoardOwnBuses(chip->chipId) ? std::span<const PagedEntry>(PAGED_INPUT_TUNER_A)
                                                 : std::span<const PagedEntry>(PAGED_INPUT_TUNER_B);
    } else if (input == DECODER_VIDEO_INPUT2) {
        table = PAGED_INPUT_2;
    } else if (input == DECODER_VIDEO_INPUT3) {
        table = PAGED_INPUT_3;
    } else {
        return 0;
    }
    PagedAccess access(chip, channel);
    return access.IsOpen() ? access.WriteTable(table) : 0;
}

// The tests run A, C, B and the first hit wins, so a word with both A and B gives A's value. Mono
// changes A and C only: A gives 0x41 with it and 0x00 without. An empty result means no language
// was named, which differs from the valid value 0x00.
std::optional<UCHAR> PagedAudioModeValue(ULONG mode) {
    const bool mono = (mode & DECODER_AUDIO_MODE_MONO) != 0;
    if (mode & DECODER_AUDIO_MODE_LANG_A) {
        return mono ? 0x41 : 0x00;
    }
    if (mode & DECODER_AUDIO_MODE_LANG_C) {
        return mono ? 0x61 : 0x00;
    }
    if (mode & DECODER_AUDIO_MODE_LANG_B) {
        return 0x02;
    }
    return std::nullopt;
}

namespace {

// The language choice the tuner route table itself carries.
constexpr UCHAR kTunerRouteLanguage = 0x00;

// The tuner route with the language choice of a mode word (a word without one keeps the table's own).
ULONG WriteTunerRoute(chip::ChipContext* chip, ULONG channel, UCHAR language) {
    // Patches a copy, so the constant table keeps its own language for later calls.
    PagedRouteTable table = PAGED_ROUTE_TUNER;
    Patch(table, 0x0464, language);
    PagedAccess access(chip, channel);
    return access.IsOpen() ? access.WriteTable(table) : 0;
}

}  // namespace

// The audio mode counts only for the tuner outside mode 2. Routes not handled here succeed without
// a write.
ULONG PagedDecoderSetAudioRoute(chip::ChipContext* chip, ULONG channel, LONG route, ULONG tunerMode,
                                ULONG audioMode) {
    if (route == DECODER_AUDIO_TUNER) {
        if (tunerMode == 2) {
            return WriteStandardTable(chip, channel, PAGED_ROUTE_FM);
        }
        return WriteTunerRoute(chip, channel, PagedAudioModeValue(audioMode).value_or(kTunerRouteLanguage));
    }
    if (route == DECODER_AUDIO_LINE || route == DECODER_AUDIO_LINE2) {
        return WriteStandardTable(chip, channel, PAGED_ROUTE_LINE);
    }
    return 1;
}

// Unlike the route call, a mode word that names no language fails here instead of falling back to
// the table's own. Inputs 2 and 3 succeed without touching the decoder.
ULONG PagedDecoderSetAudioMode(chip::ChipContext* chip, ULONG channel, LONG videoInput, ULONG mode) {
    if (videoInput == DECODER_VIDEO_INPUT2 || videoInput == DECODER_VIDEO_INPUT3) {
        return 1;
    }
    if (videoInput != DECODER_VIDEO_TUNER) {
        return 0;
    }
    const std::optional<UCHAR> language = PagedAudioModeValue(mode);
    return language ? WriteTunerRoute(chip, channel, *language) : 0;
}

ULONG PagedDecoderMute(chip::ChipContext* chip, ULONG channel) {
    return WriteStandardTable(chip, channel, PAGED_MUTE);
}

ULONG PagedDecoderSetStandard(chip::ChipContext* chip, ULONG channel, LONG route, ULONG standard,
                              ULONG tunerMode) {
    const bool tuner = route == DECODER_AUDIO_TUNER;
    if (!tuner && route != DECODER_AUDIO_LINE && route != DECODER_AUDIO_LINE2) {
        return 1;
    }
    // The FM and line branches use the family only to reject unknown standards; the TV branch also
    // takes its values from it.
    const std::optional<StandardFamily> family = FamilyOf(standard);
    if (!family) {
        return 0;
    }
    if (tuner && tunerMode == 2) {
        PagedStdFmTable table = PAGED_STD_FM;
        PatchNtscOrOther(table, IsNtsc(standard));
        // Gives 0x49, 0xC9, 0x49 for NTSC and 0x45, 0xC5, 0x45 for the rest.
        PatchStrobes(table, IsNtsc(standard) ? 0x49 : 0x45);
        return WriteStandardTable(chip, channel, table);
    }
    if (tuner) {
        PagedStdTvTable table = PAGED_STD_TV;
        PatchTvCarrier(table, *family);
        return WriteStandardTable(chip, channel, table);
    }
    PagedStdLineTable table = PAGED_STD_LINE;
    PatchNtscOrOther(table, IsNtsc(standard));
    return WriteStandardTable(chip, channel, table);
}

ULONG PagedDecoderSetAudioStandard(chip::ChipContext* chip, ULONG channel, LONG route, ULONG standard,
                                   ULONG tunerMode) {
    if (route != DECODER_AUDIO_TUNER || tunerMode == 2) {
        return 1;
    }
    const std::optional<StandardFamily> family = FamilyOf(standard);
    if (!family) {
        return 0;
    }
    // Rewrites the strobes alone, with the same values as the TV table, and leaves the carrier
    // registers as the last standard set them.
    PagedStrobeTable table = PAGED_AUDIO_STROBE;
    PatchStrobes(table, StrobeOf(*family));
    return WriteStandardTable(chip, channel, table);
}

// Only the exact value 0xD0 means 48000; any other reading gives 32000. On failure the rate stays
// 0.
ULONG PagedDecoderGetAudioSampleRate(chip::ChipContext* chip, ULONG channel, ULONG* hertz) {
    *hertz = 0;
    PagedAccess access(chip, channel);
    UCHAR value = 0;
    if (!access.IsOpen() || !access.Read(kRegSampleRate, &value)) {
        return 0;
    }
    *hertz = value == 0xD0 ? 48000 : 32000;
    return 1;
}

// The result is the masked bit itself, 0x20 or 0, so callers must test for nonzero and not compare
// with 1.
ULONG PagedDecoderGetAudioPresent(chip::ChipContext* chip, ULONG channel, UCHAR* present) {
    *present = 0;
    PagedAccess access(chip, channel);
    UCHAR bytes[4] = {};
    // The first reading is stale; the second one counts.
    if (!access.IsOpen() || !access.Read4(kRegAudioCarrier, bytes) ||
        !access.Read4(kRegAudioCarrier, bytes)) {
        return 0;
    }
    *present = bytes[0] & 0x20;
    return 1;
}

ULONG PagedDecoderReadStatus(chip::ChipContext* chip, ULONG channel, UCHAR* status) {
    PagedAccess access(chip, channel);
    return access.IsOpen() ? access.Read(kRegStatus, status) : 0;
}

ULONG PagedDecoderGetLocked(chip::ChipContext* chip, ULONG channel, UCHAR* locked) {
    *locked = 0;
    UCHAR status = 0;
    // Sleeping is not allowed at this IRQL, so a single reading decides.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        if (!PagedDecoderReadStatus(chip, channel, &status)) {
            return 0;
        }
        *locked = (status & kStatusNoLock) ? 0 : 1;
        return 1;
    }
    // Each read opens and closes its own access, so the sleeps between them hold no lock.
    const ULONGLONG start = DecoderMsClock();
    for (;;) {
        if (!PagedDecoderReadStatus(chip, channel, &status)) {
            return 0;
        }
        if (!(status & kStatusNoLock)) {
            *locked = 1;
            return 1;
        }
        // Running out of time is not an error: the call returns 1 with locked still 0. The limit
        // is tested after a read, so at least one read takes place and the call can last somewhat
        // longer than 200 ms.
        if (DecoderMsClock() - start >= kLockPollMs) {
            return 1;
        }
        DecoderSleep20ms();
    }
}

ULONG PagedDecoderGetLineCount(chip::ChipContext* chip, ULONG channel, USHORT* lines) {
    *lines = 0;
    PagedAccess access(chip, channel);
    UCHAR value = 0;
    if (!access.IsOpen() || !access.Read(kRegLines, &value)) {
        return 0;
    }
    // Only the low two bits count: 0x05 gives 1 and so 525 lines. A value of 0 succeeds with a
    // count of 0, which callers must tell apart from a failed read by the return value.
    switch (value & 0x3) {
        case 1:
            *lines = 525;
            break;
        case 2:
        case 3:
            *lines = 625;
            break;
        default:
            break;
    }
    return 1;
}

}  // namespace zq2avs
