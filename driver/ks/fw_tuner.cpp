/*
 * Tunes a tuner that needs its firmware uploaded over I2C, and reads back lock and offset. A
 * frequency request opens a bus session for the tuner's index, fills the callback context in the
 * module's firmware state, picks a firmware set and channel table from the record, plays the
 * scripts that changed, then sends divider and trim. Sending, resetting, waiting and loading
 * refuse to run unless that context is complete, so they work only inside a tuning. The lock and
 * offset queries go through the bus session or the decoder directly and need no context.
 */
#include "driver/ks/fw_tuner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/core/chip_os.h"
#include "driver/ks/board_route.h"
#include "driver/ks/cx2584x.h"
#include "driver/ks/cx2584x_access.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/fw_tuner_tables.h"
#include "driver/ks/tuner_bus.h"

namespace zq2avs {

namespace {

constexpr ULONG kStepHz = 15625;
constexpr ULONG kMinHz = 1000000;
// With the 15625 Hz step, the limits give dividers from 64 to 65472. A divider is therefore never
// 0, which would mean a lookup by name, and fits the two bytes sent.
constexpr ULONG kMaxHz = 1023000000;
// In divider steps: 64 steps of 15625 Hz are 1 MHz.
constexpr ULONG kTrimNear = 64;
constexpr UCHAR kTrimAuto = 0xFF;
constexpr ULONG kMaxWrite = 64;
constexpr ULONG kLockPolls = 80;
constexpr ULONG kFmSelectPin = 0x100000;
constexpr USHORT kFmDetector = 0x0805;
constexpr UCHAR kFmOnStation = 14;
constexpr USHORT kEndMark = 0xFFFF;

TunerRecord* RecordOf(TunerModule* m, ULONG index) {
    return m && index < m->tunerCount && index < kTunerMaxRecords ? &m->tuners[index] : nullptr;
}

// Besides guarding the bus, this keeps the index within the per-tuner request array that loading
// and sending use.
bool ContextComplete(const TunerModule* m) {
    const FwTunerCallbackContext& c = m->firmware.callback;
    return c.module == m && c.index >= 0 && c.index < static_cast<LONG>(kTunerMaxRecords) && c.address >= 0 &&
           c.bus >= 0;
}

void ClearContext(TunerModule* m) {
    m->firmware.callback = {nullptr, -1, -1, -1};
}

// Sets the callback context for one tuning and clears it on every path.
class TuningContext {
  public:
    // Declare it after the bus session, as the caller does, so that the context is cleared before
    // the session ends.
    TuningContext(TunerModule* m, ULONG index, const TunerBusSession& bus) : m_(m) {
        m_->firmware.callback = {m, static_cast<LONG>(index), static_cast<LONG>(bus.Tuner()),
                                 static_cast<LONG>(bus.Bus())};
    }
    ~TuningContext() { ClearContext(m_); }
    TuningContext(const TuningContext&) = delete;
    TuningContext& operator=(const TuningContext&) = delete;

  private:
    TunerModule* m_;
};

// Null pointers make the next load see its scripts as changed and play them again. The active
// table and stored requests stay.
void MarkNoFirmware(TunerModule* m) {
    m->firmware.loadedBase = nullptr;
    m->firmware.loadedStandard = nullptr;
    m->firmware.loadedTrim = nullptr;
}

ULONG Distance(ULONG a, ULONG b) {
    return a > b ? a - b : b - a;
}

// Holds at most 8 bytes; a longer list would overrun the buffer.
LONG Send(TunerModule* m, std::initializer_list<UCHAR> bytes) {
    UCHAR data[8] = {};
    std::copy(bytes.begin(), bytes.end(), data);
    return FwTunerI2cSend(m, data, static_cast<ULONG>(bytes.size()));
}

bool OutsideRange(ULONG hertz) {
    return hertz > kMaxHz || hertz < kMinHz;
}

// The range is checked first, so a bad frequency touches neither the firmware nor the bus.
LONG TvTune(TunerModule* m, const TunerRecord& r, ULONG hertz) {
    if (OutsideRange(hertz)) {
        return kFwFrequencyOutside;
    }
    FwTunerFirmwareSet set{};
    if (!FwTunerTvSet(TvAudioSystemLookup(r.standard, r.country), r.standard, &set)) {
        return kFwScriptMalformed;
    }
    const TunerChannelTable* first = nullptr;
    const TunerChannelTable* second = nullptr;
    TunerTablesFor(r.standard, r.country, &first, &second);
    if (const LONG s = FwTunerLoad(m, set, FwTunerNearestTable(first, second, hertz)); s != kFwOk) {
        return s;
    }
    return FwTunerSetFrequency(m, hertz);
}

LONG FmTune(TunerModule* m, ULONG hertz) {
    if (OutsideRange(hertz)) {
        return kFwFrequencyOutside;
    }
    FwTunerFirmwareSet set{};
    if (!FwTunerFmSet(&set) || FwTunerLoad(m, set, TunerChannelTableAt(9)) != kFwOk) {
        return kFwFmUploadFailed;
    }
    return FwTunerSetFrequency(m, hertz);
}

// TV firmware is forgotten when mode, standard or country differs from the last successful tuning;
// for FM only the mode counts, as its set takes neither of the others.
LONG Tune(TunerModule* m, ULONG index, TunerRecord& r, ULONG hertz) {
    if (r.mode == KSPROPERTY_TUNER_MODE_TV) {
        if (r.mode != r.lastMode || r.standard != r.lastStandard || r.country != r.lastCountry) {
            MarkNoFirmware(m);
        }
        return TvTune(m, r, hertz);
    }
    if (r.mode == KSPROPERTY_TUNER_MODE_FM_RADIO) {
        if (r.mode != r.lastMode) {
            MarkNoFirmware(m);
        }
        return FmTune(m, hertz);
    }
    // No other mode can be set; a record that holds one tunes nothing and says so.
    (void)index;
    return kFwFrequencyOutside;
}

// Bits 15 and below of a little-endian status pair as a signed offset step: -2..2.
LONG OffsetStep(const UCHAR (&bytes)[2]) {
    // Low byte first: FA FF reads as -6, magnitude 6, so the step is -1. Widening before the
    // negation keeps -32768 from overflowing.
    const auto v = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
    const LONG magnitude = v < 0 ? -static_cast<LONG>(v) : v;
    const LONG step = magnitude < 4 ? 0 : magnitude < 8 ? 1 : 2;
    return v < 0 ? -step : step;
}

// FM lock comes from the decoder chip, not the tuner. On failure the output is left alone, so the
// caller must have set it to 0.
ULONG FmLock(TunerModule* m, ULONG index, ULONG* locked) {
    cx2584x::Access access(m->chip, index);
    UCHAR value = 0;
    if (!access || !access.Read(kFmDetector, &value)) {
        return 0;
    }
    *locked = value == kFmOnStation ? 1 : 0;
    return 1;
}

}  // namespace

void FwTunerForgetFirmware(TunerModule* m) {
    ClearContext(m);
    MarkNoFirmware(m);
}

LONG FwTunerI2cSend(TunerModule* m, const UCHAR* data, ULONG length) {
    if (!ContextComplete(m)) {
        return kFwSendFailed;
    }
    const FwTunerCallbackContext& c = m->firmware.callback;
    return TunerI2cWrite(m->chip, static_cast<ULONG>(c.address), static_cast<ULONG>(c.bus), data, length)
               ? kFwOk
               : kFwSendFailed;
}

LONG FwTunerReset(TunerModule* m) {
    if (!ContextComplete(m)) {
        return kFwResetNoContext;
    }
    const ULONG pin = m->firmware.callback.index == 0 ? 0x10 : 0x1000;
    // The reset line is active low: a pulse low, then high again.
    for (const ULONG level : {0ul, static_cast<unsigned long>(pin)}) {
        if (!BoardGpio(m->chip, chip::kGpioWriteLevels, pin, level)) {
            return kFwResetFailed;
        }
        // One tick after each level: the first holds the line low long enough, the second lets the
        // tuner come up before the script goes on.
        chip::HalDelayTicks(m->chip, 1);
    }
    return kFwOk;
}

LONG FwTunerWait(TunerModule* m, ULONG milliseconds) {
    if (!ContextComplete(m)) {
        return kFwWaitNoContext;
    }
    // Rounds down but waits at least one tick: 25 gives 2 ticks, 5 gives 1.
    chip::HalDelayTicks(m->chip, std::max<ULONG>(milliseconds / 10, 1));
    return kFwOk;
}

// A script is a run of big-endian words: 0 resets, a set top bit waits for the low 15 bits, and
// any other value is the length of the write that follows. Running out of bytes before the end
// mark is an error, though earlier records have already been sent.
LONG FwTunerPlayScript(TunerModule* m, const FwTunerScript* script) {
    if (!script || !script->bytes) {
        return kFwScriptMalformed;
    }
    const UCHAR* s = script->bytes;
    const ULONG size = script->length;
    ULONG at = 0;
    while (at + 2 <= size) {
        const auto word = static_cast<USHORT>(s[at] << 8 | s[at + 1]);
        at += 2;
        // Must come before the wait test, since the end mark has the top bit set too.
        if (word == kEndMark) {
            return kFwOk;
        }
        LONG r = kFwOk;
        if (word == 0) {
            r = FwTunerReset(m);
        } else if (word & 0x8000) {
            r = FwTunerWait(m, word & 0x7FFF);
        } else {
            if (word > size - at) {
                return kFwScriptMalformed;
            }
            UCHAR write[kMaxWrite];
            write[0] = s[at];
            // Long writes are split, and each piece repeats the record's first byte. A length of
            // 100 has 99 bytes after it, sent as 63 and 36, so the transfers are 64 and 37 bytes
            // long.
            for (ULONG i = 1; i < word && r == kFwOk; i += kMaxWrite - 1) {
                const ULONG n = std::min<ULONG>(kMaxWrite - 1, word - i);
                std::memcpy(write + 1, s + at + i, n);
                r = FwTunerI2cSend(m, write, n + 1);
            }
            at += word;
        }
        if (r != kFwOk) {
            return r;
        }
    }
    return kFwScriptMalformed;
}

// A new base means reset, base script and then the standard script, even if the standard is
// unchanged; a new standard alone plays without a reset. If neither changed, only the trim and
// table pointers are updated.
LONG FwTunerLoad(TunerModule* m, const FwTunerFirmwareSet& set, const TunerChannelTable* active) {
    if (!ContextComplete(m)) {
        return kFwSendFailed;
    }
    FwTunerState& fw = m->firmware;
    const bool baseChanged = set.base != fw.loadedBase;
    const bool standardChanged = set.standard != fw.loadedStandard;
    const bool play = baseChanged || standardChanged;
    if (play) {
        LONG r = kFwOk;
        if (baseChanged) {
            r = FwTunerReset(m);
            if (r == kFwOk) {
                r = FwTunerPlayScript(m, set.base);
            }
        }
        if (r == kFwOk) {
            r = FwTunerPlayScript(m, set.standard);
        }
        if (r != kFwOk) {
            // Part of a script may have reached the tuner: nothing it holds can be trusted now.
            MarkNoFirmware(m);
            return r;
        }
    }
    fw.loadedBase = set.base;
    fw.loadedStandard = set.standard;
    fw.loadedTrim = set.trim;
    fw.activeTable = active;
    if (play) {
        // The tuner forgot its tuning with its firmware: this tuner's last request goes out again.
        const TunerChannelEntry again = fw.request[fw.callback.index];
        // The active table must already be set, as the lookup uses it. The result is ignored, so
        // an old request that can't be sent doesn't fail the load.
        FwTunerSendTuning(m, again);
    }
    return kFwOk;
}

LONG FwTunerSendTuning(TunerModule* m, const TunerChannelEntry& request) {
    if (!ContextComplete(m)) {
        return kFwSendFailed;
    }
    FwTunerState& fw = m->firmware;
    // Stored before any check or send, so a later firmware upload can repeat it.
    fw.request[fw.callback.index] = request;
    const TunerChannelTable* table = fw.activeTable;
    ULONG divider = request.divider;
    UCHAR trim = request.trim;
    // A table is needed only to fill in a missing divider or trim; a request holding both goes out
    // without one.
    if (divider == 0 || trim == kTrimAuto) {
        if (!table) {
            return kFwNoActiveTable;
        }
    }
    if (divider == 0) {
        bool found = false;
        for (ULONG i = 0; i < table->count; ++i) {
            if (std::memcmp(table->entries[i].name, request.name, sizeof request.name) == 0) {
                divider = table->entries[i].divider;
                found = true;
            }
        }
        if (!found) {
            return kFwChannelNotFound;
        }
    }
    if (trim == kTrimAuto) {
        trim = 0;
        for (ULONG i = 0; i < table->count; ++i) {
            // With several entries in reach the last one wins, not the nearest; with none the trim
            // stays 0.
            if (Distance(table->entries[i].divider, divider) < kTrimNear) {
                trim = table->entries[i].trim;
            }
        }
    }
    // Masked only after the automatic value is resolved; it keeps the record index within 0 to 15.
    trim &= 0x0F;
    if (fw.loadedTrim) {
        if (LONG r = Send(m, {0x20, 0x00, 0x00, 0x00}); r != kFwOk) {
            return r;
        }
        if (LONG r = FwTunerI2cSend(m, fw.loadedTrim + trim * kFwTrimRecordBytes, kFwTrimRecordBytes);
            r != kFwOk) {
            return r;
        }
        if (LONG r = Send(m, {0x00, 0x8C}); r != kFwOk) {
            return r;
        }
    }
    if (LONG r = Send(m, {0x80, 0x02, 0x00, 0x00}); r != kFwOk) {
        return r;
    }
    // For 48.25 MHz the divider is 3088, or 0x0C10, so the last two bytes are 0C and 10.
    return Send(m, {0x00, trim, static_cast<UCHAR>(divider >> 8), static_cast<UCHAR>(divider)});
}

LONG FwTunerSetFrequency(TunerModule* m, ULONG hertz) {
    if (!m->firmware.activeTable) {
        return kFwNoActiveTable;
    }
    if (OutsideRange(hertz)) {
        return kFwFrequencyOutside;
    }
    TunerChannelEntry request{{' ', ' ', ' ', ' '}, hertz / kStepHz, kTrimAuto};
    return FwTunerSendTuning(m, request);
}

const TunerChannelTable* FwTunerNearestTable(const TunerChannelTable* first, const TunerChannelTable* second,
                                             ULONG hertz) {
    const ULONG wanted = hertz / kStepHz;
    const TunerChannelTable* best = nullptr;
    ULONG bestDistance = 0;
    for (const TunerChannelTable* table : {first, second}) {
        if (!table) {
            continue;
        }
        for (ULONG i = 0; i < table->count; ++i) {
            const ULONG d = Distance(wanted, table->entries[i].divider);
            // Strictly less, so on a tie the earlier table wins. The result is null if neither
            // table has entries.
            if (!best || d < bestDistance) {
                best = table;
                bestDistance = d;
            }
        }
    }
    return best;
}

ULONG FwTunerSetFrequencySlot(TunerModule* m, ULONG index, ULONG hertz) {
    TunerRecord* r = RecordOf(m, index);
    if (!r) {
        return 0;
    }
    TunerBusSession bus(m, index);
    if (!bus) {
        return 0;
    }
    // Only the second tuner has this select line: high for FM, low for other modes.
    if (index == 1 && !BoardGpio(m->chip, chip::kGpioWriteLevels, kFmSelectPin,
                                 r->mode == KSPROPERTY_TUNER_MODE_FM_RADIO ? kFmSelectPin : 0)) {
        return 0;
    }
    LONG result = kFwOk;
    {
        TuningContext context(m, index, bus);
        result = Tune(m, index, *r, hertz);
    }
    if (result != kFwOk) {
        return 0;
    }
    // Recorded only on success, so after a failed change of mode the next try still sees a
    // difference and reloads.
    r->lastMode = r->mode;
    r->lastStandard = r->standard;
    r->lastCountry = r->country;
    return 1;
}

// Returns 1 when the question was answered, with the lock itself in the output.
ULONG FwTunerGetLockSlot(TunerModule* m, ULONG index, ULONG* locked) {
    *locked = 0;
    TunerRecord* r = RecordOf(m, index);
    if (!r) {
        return 0;
    }
    if (r->mode == KSPROPERTY_TUNER_MODE_FM_RADIO) {
        return FmLock(m, index, locked);
    }
    if (r->mode != KSPROPERTY_TUNER_MODE_TV) {
        return 0;
    }
    TunerBusSession bus(m, index);
    if (!bus) {
        return 0;
    }
    const UCHAR status[2] = {0x00, 0x02};
    for (ULONG poll = 0; poll < kLockPolls; ++poll) {
        UCHAR answer[2] = {};
        if (!bus.WriteRead(bus.Tuner(), status, 2, answer, 2)) {
            return 0;
        }
        // 1 means locked and 2 not locked; other values are polled again, up to 80 times. If none
        // settles, the call succeeds and reports no lock.
        if (answer[1] == 1 || answer[1] == 2) {
            *locked = answer[1] == 1 ? 1 : 0;
            return 1;
        }
        chip::HalDelayTicks(m->chip, 1);
    }
    return 1;
}

ULONG FwTunerGetPllOffsetSlot(TunerModule* m, ULONG index, LONG* offset) {
    *offset = 0;
    TunerRecord* r = RecordOf(m, index);
    if (!r) {
        return 0;
    }
    if (r->mode == KSPROPERTY_TUNER_MODE_FM_RADIO) {
        // FM has no offset reading here: it succeeds with 0 and leaves the bus alone.
        return 1;
    }
    if (r->mode != KSPROPERTY_TUNER_MODE_TV) {
        return 0;
    }
    TunerBusSession bus(m, index);
    const UCHAR command[2] = {0x00, 0x01};
    UCHAR answer[2] = {};
    if (!bus || !bus.WriteRead(bus.Tuner(), command, 2, answer, 2)) {
        return 0;
    }
    *offset = OffsetStep(answer);
    return 1;
}

}  // namespace zq2avs
