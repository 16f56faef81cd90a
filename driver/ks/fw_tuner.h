#pragma once
// Family D: a tuner that runs uploaded firmware. A tuning picks the firmware set of its TV system (or the FM
// set), uploads the base and standard scripts when they are not the card's loaded ones, picks the channel
// plan nearest the frequency and sends the trim record and the tuning words. Everything runs under the
// card's HalLock and the I2C bus lock; the upload state is the card's (TunerModule::firmware).
//
// Script records start with a 16-bit big-endian word L: 0xFFFF ends the script, 0x0000 resets the tuner,
// 0x8000 | ms waits, 1..0x7FFF is followed by L bytes (a register byte and L - 1 data bytes, sent as writes
// of the register byte and at most 63 data bytes).

#include "driver/ks/tuner_module.h"

namespace zq2avs {

// Step codes of the family-D tuning.
enum FwTunerStep : LONG {
    kFwOk = 0,
    kFwResetFailed = 1,
    kFwSendFailed = 2,
    kFwResetNoContext = 3,
    kFwWaitNoContext = 4,
    kFwFrequencyOutside = 5,
    kFwChannelNotFound = 6,
    kFwNoActiveTable = 7,
    kFwScriptMalformed = 8,
    kFwFmUploadFailed = static_cast<LONG>(0xC0000001),
};

ULONG FwTunerSetFrequencySlot(TunerModule* module, ULONG index, ULONG hertz);
ULONG FwTunerGetLockSlot(TunerModule* module, ULONG index, ULONG* locked);
ULONG FwTunerGetPllOffsetSlot(TunerModule* module, ULONG index, LONG* offset);

// Marks no firmware as loaded and clears the callback context (initialisation, return to D0).
void FwTunerForgetFirmware(TunerModule* module);

// The steps, for the slots and the tests. Each needs the callback context that the tuning sets.
LONG FwTunerI2cSend(TunerModule* module, const UCHAR* data, ULONG length);
LONG FwTunerReset(TunerModule* module);
LONG FwTunerWait(TunerModule* module, ULONG milliseconds);
LONG FwTunerPlayScript(TunerModule* module, const FwTunerScript* script);
LONG FwTunerLoad(TunerModule* module, const FwTunerFirmwareSet& set, const TunerChannelTable* active);
LONG FwTunerSendTuning(TunerModule* module, const TunerChannelEntry& request);
LONG FwTunerSetFrequency(TunerModule* module, ULONG hertz);
// The plan whose entry is nearest the frequency (the first on a tie); null without plans.
const TunerChannelTable* FwTunerNearestTable(const TunerChannelTable* first, const TunerChannelTable* second,
                                             ULONG hertz);

}  // namespace zq2avs
