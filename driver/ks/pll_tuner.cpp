/*
 * Programs a PLL tuner and its demodulator over the tuner bus and reads back lock and frequency
 * error. A frequency change turns hertz into a divider and a band, then writes the tuner twice and
 * the demodulator once, within one bus session. The two read slots each fetch a fresh status byte
 * through ReadStatus and decode different bits of it. Slots answer 1 for success and 0 for
 * failure, and the read slots zero their result first.
 */
#include "driver/ks/pll_tuner.h"

#include <array>

#include "driver/ks/tuner_bus.h"

namespace zq2avs {

namespace {

constexpr ULONG kPllStepHz = 62500;
constexpr ULONG kIfAC = 45750000;
constexpr ULONG kMidBandLimit = 442000000;

// The three band bytes run from low to high frequency. lowLimit is the last frequency in hertz
// that still takes the first; the limit between the other two is shared by the families.
struct FamilyBytes {
    UCHAR control;
    UCHAR bands[3];
    ULONG lowLimit;
    UCHAR auxiliary[2];
};

constexpr FamilyBytes kFamilyAC{0x8E, {0x41, 0x42, 0x44}, 160000000, {0x9E, 0xB0}};
constexpr FamilyBytes kFamilyB{0xCE, {0x01, 0x02, 0x04}, 158000000, {0x9E, 0x00}};
// Family C takes everything else from kFamilyAC.
constexpr UCHAR kAuxiliaryC[2] = {0xDE, 0x40};
constexpr UCHAR kDemodulatorAC[4] = {0x00, 0x16, 0x30, 0x44};

// Family B's demodulator set-up by standard; false for a standard without one.
bool DemodulatorBytesB(ULONG standard, std::array<UCHAR, 4>* bytes) {
    // The value is matched whole, so two standards combined in one mask, such as 0x50, have no
    // set-up.
    switch (standard) {
        case 0x10:    // PAL-B
        case 0x40:    // PAL-G
        case 0x80:    // PAL-H
        case 0x200:   // PAL-M
        case 0x400:   // PAL-N
        case 0x1000:  // SECAM-B
        case 0x4000:  // SECAM-G
        case 0x8000:  // SECAM-H
            *bytes = {0x00, 0x96, 0x6E, 0x49};
            return true;
        case 0x100:  // PAL-I
            *bytes = {0x00, 0x96, 0x6E, 0x4A};
            return true;
        case 0x20:     // PAL-D
        case 0x2000:   // SECAM-D
        case 0x10000:  // SECAM-K
        case 0x20000:  // SECAM-K1
            *bytes = {0x00, 0x96, 0x6A, 0x4B};
            return true;
        case 0x40000:  // SECAM-L
            *bytes = {0x00, 0x86, 0x6A, 0x4B};
            return true;
        case 0x80000:  // SECAM-L1
            *bytes = {0x00, 0x06, 0x6A, 0x53};
            return true;
        default:
            return false;
    }
}

TunerRecord* RecordOf(TunerModule* m, ULONG index) {
    return m && index < m->tunerCount && index < kTunerMaxRecords ? &m->tuners[index] : nullptr;
}

// The demodulator's status byte; false when the read fails.
bool ReadStatus(TunerModule* m, ULONG index, UCHAR* status) {
    TunerBusSession bus(m, index);
    // A demodulator address of 0 means there is none: a status read then fails, whereas setting a
    // frequency still succeeds.
    return bus && bus.Demodulator() != 0 && bus.WriteRead(bus.Demodulator(), nullptr, 0, status, 1);
}

}  // namespace

ULONG PllTunerSetFrequencySlot(TunerModule* m, ULONG index, ULONG hertz) {
    TunerRecord* r = RecordOf(m, index);
    if (!r) {
        return 0;
    }
    const TunerFamily family = TunerFamilyOf(m->boardCode);
    const bool b = family == TunerFamily::B;
    const FamilyBytes& bytes = b ? kFamilyB : kFamilyAC;
    // The 64-bit sum cannot wrap, and the division drops any part of a step. In family A, 55250000
    // Hz plus 45750000 is 101000000, which gives 1616 or 0x0650; with the low band the tuning
    // bytes are 06 50 8E 41.
    const ULONGLONG divider = (ULONGLONG{hertz} + (b ? r->intermediateFrequency : kIfAC)) / kPllStepHz;
    // A divider the two bytes cannot carry would tune somewhere else.
    if (divider > 0xFFFF) {
        return 0;
    }
    const UCHAR band = hertz <= bytes.lowLimit  ? bytes.bands[0]
                       : hertz <= kMidBandLimit ? bytes.bands[1]
                                                : bytes.bands[2];
    TunerBusSession bus(m, index);
    if (!bus) {
        return 0;
    }
    const UCHAR tuning[4] = {static_cast<UCHAR>(divider >> 8), static_cast<UCHAR>(divider), bytes.control,
                             band};
    if (!bus.Write(bus.Tuner(), tuning, 4)) {
        return 0;
    }
    const UCHAR* auxiliary = family == TunerFamily::C ? kAuxiliaryC : bytes.auxiliary;
    if (!bus.Write(bus.Tuner(), auxiliary, 2)) {
        return 0;
    }
    if (bus.Demodulator() == 0) {
        return 1;
    }
    std::array<UCHAR, 4> setup{};
    if (!b) {
        return bus.Write(bus.Demodulator(), kDemodulatorAC, 4) ? 1 : 0;
    }
    // The tuner is already programmed by now, so a standard without set-up bytes leaves the
    // demodulator as it was and still counts as success.
    if (!DemodulatorBytesB(r->standard, &setup)) {
        return 1;
    }
    return bus.Write(bus.Demodulator(), setup.data(), 4) ? 1 : 0;
}

ULONG PllTunerGetLockSlot(TunerModule* m, ULONG index, ULONG* locked) {
    *locked = 0;
    UCHAR status = 0;
    if (!RecordOf(m, index) || !ReadStatus(m, index, &status)) {
        return 0;
    }
    *locked = (status & 0x20) ? 1 : 0;
    return 1;
}

// Codes 1 to 3 give 1, 4 to 7 give 2, 8 to 11 give -2 and 12 to 14 give -1; the ends, 0 and 15,
// give 0. A status of 0x2A has the lock bit set and carries code 5, so its offset is 2.
LONG PllOffsetOfAfc(ULONG code) {
    if (code == 0 || code >= 15) {
        return 0;
    }
    if (code <= 3) {
        return 1;
    }
    if (code <= 7) {
        return 2;
    }
    return code <= 11 ? -2 : -1;
}

ULONG PllTunerGetPllOffsetSlot(TunerModule* m, ULONG index, LONG* offset) {
    *offset = 0;
    UCHAR status = 0;
    if (!RecordOf(m, index) || !ReadStatus(m, index, &status)) {
        return 0;
    }
    *offset = PllOffsetOfAfc((status & 0x1E) >> 1);
    return 1;
}

}  // namespace zq2avs
