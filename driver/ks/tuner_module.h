#pragma once
// The card's tuner module: one TunerRecord per tuner and a six-slot operation table chosen by board code.
// A board without tuner has tunerCount 0 and empty slots; callers test a slot before calling it. Slots answer
// 1 for success and 0 for failure.

#include "platform/base/guid.h"
#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}

namespace zq2avs {

struct DeviceState;
struct TunerModule;

inline constexpr ULONG kTagTunerModule = 0x54554E45;  // "ENUT" in memory

inline constexpr ULONG KSPROPERTY_TUNER_MODE_TV = 1;
inline constexpr ULONG KSPROPERTY_TUNER_MODE_FM_RADIO = 2;

// The fields of a tuner mode-capabilities answer after its property header.
struct TunerModeCaps {
    ULONG mode;
    ULONG standardsSupported;
    ULONG minFrequency;
    ULONG maxFrequency;
    ULONG tuningGranularity;
    ULONG numberOfInputs;
    ULONG settlingTime;
    ULONG strategy;
};
static_assert(sizeof(TunerModeCaps) == 32);

struct TunerRecord {
    ULONG streamKey;
    ULONG modeCapsCount;
    TunerModeCaps modeCaps[4];
    ULONG mode;
    ULONG standard;
    ULONG intermediateFrequency;
    ULONG frequency;
    ULONG channel;
    ULONG country;
    ULONG tuningFlags;
    ULONG input;
    ULONG lastMode;
    ULONG lastCountry;
    ULONG lastStandard;
};

struct TunerSlots {
    ULONG (*init)(TunerModule* m, ULONG index);                         // 0
    ULONG (*setFrequency)(TunerModule* m, ULONG index, ULONG hertz);    // 1
    ULONG (*setStandard)(TunerModule* m, ULONG index, ULONG standard);  // 2
    ULONG (*setMode)(TunerModule* m, ULONG index, ULONG mode);          // 3
    ULONG (*getLock)(TunerModule* m, ULONG index, ULONG* locked);       // 4
    ULONG (*getPllOffset)(TunerModule* m, ULONG index, LONG* offset);   // 5
};

inline constexpr ULONG kTunerMaxRecords = 4;

// ---- Family D: channel tables, firmware and the per-card upload state

// One channel of a plan: name (4 characters, right-aligned, blank-padded), divider (frequency / 15625 Hz)
// and the tuner's trim code (0-15; 0xFF in a request asks for the nearest channel's).
struct TunerChannelEntry {
    char name[4];
    ULONG divider;
    UCHAR trim;
};

struct TunerChannelTable {
    ULONG count;
    const TunerChannelEntry* entries;
};

// A script of tuner writes (16-bit big-endian record words; see fw_tuner.h).
struct FwTunerScript {
    const UCHAR* bytes;
    ULONG length;
};

// Trim tables: 16 records of 12 bytes, sent unchanged.
inline constexpr ULONG kFwTrimRecords = 16;
inline constexpr ULONG kFwTrimRecordBytes = 12;

struct FwTunerFirmwareSet {
    const FwTunerScript* base;
    const FwTunerScript* standard;
    const UCHAR* trim;  // kFwTrimRecords records, or null (FM)
};

// The tuning in progress: set for one family-D tuning, cleared (module none, the rest -1) afterwards.
struct FwTunerCallbackContext {
    TunerModule* module;
    LONG index;
    LONG address;
    LONG bus;
};

// Kept per card, used only under the card's HalLock: what was last uploaded (shared by the card's two
// tuners, which see the same scripts) and each tuner's current tuning request.
struct FwTunerState {
    FwTunerCallbackContext callback;
    const FwTunerScript* loadedBase;
    const FwTunerScript* loadedStandard;
    const UCHAR* loadedTrim;
    const TunerChannelTable* activeTable;
    TunerChannelEntry request[kTunerMaxRecords];
};

struct TunerModule {
    ULONG size;
    GUID identity;
    DeviceState* deviceState;
    chip::ChipContext* chip;
    ULONG boardCode;
    HANDLE softwareKey;
    ULONG tunerCount;
    TunerRecord tuners[kTunerMaxRecords];
    TunerSlots slots;
    FwTunerState firmware;
};

inline constexpr GUID kTunerModuleIdentity{
    0x7C0D2A52, 0x3E6B, 0x4F1A, {0x8D, 0x42, 0x5B, 0x1E, 0x0C, 0x97, 0x6A, 0x02}};

enum class TunerFamily : ULONG { None, A, B, C, D };
TunerFamily TunerFamilyOf(ULONG boardCode);

// Fills tunerCount and the slots by board code; answers 1.
ULONG BuildTunerModule(TunerModule* module);
// Called before the module is freed; nothing to release.
void TunerRelease(TunerModule* module);

// Tuner address, demodulator address (0: none) and bus of a tuner, 8-bit address forms; 0 for a board
// without tuners.
ULONG TunerAddresses(ULONG boardCode, ULONG index, ULONG* tuner, ULONG* demodulator, ULONG* bus);

// Bus routines of the tuner families: up to four attempts; 1 or 0.
ULONG TunerI2cWrite(chip::ChipContext* chip, ULONG device, ULONG bus, const UCHAR* data, ULONG length);
ULONG TunerI2cWriteRead(chip::ChipContext* chip, ULONG device, ULONG bus, const UCHAR* writeData,
                        ULONG writeLength, UCHAR* readBuffer, ULONG readLength);
// Bus switching. TunerRoute (boards 0x1000004, 0x1000005, 0x100000D) takes HalLock, released as the paged
// decoder releases its routing (HalLock only); other PLL boards switch nothing. FwTunerRoute takes HalLock
// and saves the levels, released by TunerRouteRelease (which does nothing without a held route).
ULONG TunerRoute(TunerModule* module, ULONG index);
ULONG FwTunerRoute(TunerModule* module, ULONG index);
void TunerRouteRelease(chip::ChipContext* chip);

}  // namespace zq2avs
