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
};

inline constexpr GUID kTunerModuleIdentity{
    0x7C0D2A52, 0x3E6B, 0x4F1A, {0x8D, 0x42, 0x5B, 0x1E, 0x0C, 0x97, 0x6A, 0x02}};

// Fills tunerCount and the slots by board code; answers 1.
ULONG BuildTunerModule(TunerModule* module);
// Called before the module is freed; nothing to release today.
void TunerRelease(TunerModule* module);

// Bus routines of the tuner families.
ULONG TunerI2cWrite(chip::ChipContext* chip, ULONG device, ULONG bus, const UCHAR* data, ULONG length);
ULONG TunerI2cWriteRead(chip::ChipContext* chip, ULONG device, ULONG bus, const UCHAR* writeData,
                        ULONG writeLength, UCHAR* readBuffer, ULONG readLength);
// Bus switching of the routed boards: takes HalLock (released by PagedDecoderUnroute or TunerRouteRelease).
ULONG TunerRoute(TunerModule* module, ULONG index);
ULONG FwTunerRoute(TunerModule* module, ULONG index);
void TunerRouteRelease(chip::ChipContext* chip);

}  // namespace zq2avs
