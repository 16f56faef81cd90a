#pragma once
// Data of the family-D tuner: the fourteen channel plans, the rules that pick a plan pair by standard and
// country, and the firmware (base scripts, standard scripts, trim tables) that the build embeds, bound to
// the firmware sets chosen by TV system.

#include <cstddef>
#include <iterator>

#include "driver/ks/tuner_module.h"

namespace zq2avs {

inline constexpr ULONG kTunerChannelTableCount = 14;
extern const TunerChannelTable kTunerChannelTables[kTunerChannelTableCount];
// Plan `number` (1-based), or null.
const TunerChannelTable* TunerChannelTableAt(ULONG number);

struct TunerTableRule {
    ULONG standard;  // 0: any
    ULONG country;   // 0: any
    UCHAR first;
    UCHAR second;
};
inline constexpr ULONG kTunerTableRuleCount = 33;
extern const TunerTableRule kTunerTableRules[kTunerTableRuleCount];
// The plans of the last matching rule; false (both null) when none matches.
bool TunerTablesFor(ULONG standard, ULONG country, const TunerChannelTable** first,
                    const TunerChannelTable** second);

inline constexpr ULONG kFwBaseScripts = 4;
inline constexpr ULONG kFwStandardScripts = 12;
inline constexpr ULONG kFwTrimTables = 8;
inline constexpr ULONG kFwTrimTableBytes = kFwTrimRecords * kFwTrimRecordBytes;

// The embedded firmware, cut into its scripts and tables; valid is false when the data is malformed.
struct FwTunerFirmware {
    FwTunerScript base[kFwBaseScripts];
    FwTunerScript standard[kFwStandardScripts];
    const UCHAR* trim[kFwTrimTables];
    bool valid;
};
const FwTunerFirmware& FwTunerFirmwareData();

// The set for a TV system code and standard; false when the firmware is not usable.
bool FwTunerTvSet(ULONG systemCode, ULONG standard, FwTunerFirmwareSet* set);
bool FwTunerFmSet(FwTunerFirmwareSet* set);

}  // namespace zq2avs
