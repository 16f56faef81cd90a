#pragma once
// Families A, B and C: a PLL tuner programmed with a four-byte divider write and a two-byte auxiliary write,
// and its IF demodulator (set-up bytes, lock bit and AFC code). Slots of the tuner module.

#include "driver/ks/tuner_module.h"

namespace zq2avs {

ULONG PllTunerSetFrequencySlot(TunerModule* module, ULONG index, ULONG hertz);
ULONG PllTunerGetLockSlot(TunerModule* module, ULONG index, ULONG* locked);
ULONG PllTunerGetPllOffsetSlot(TunerModule* module, ULONG index, LONG* offset);

// The offset step of an AFC code (bits 1-4 of the demodulator's status): -2..2.
LONG PllOffsetOfAfc(ULONG code);

}  // namespace zq2avs
