#pragma once
// The capture filters' automation table as one card holds it: the proc-amp items, their stepped ranges and
// defaults live in the card's own copy, filled by that card's decoder start and used by its capture filters.

#include "platform/ks/ks.h"

namespace zq2avs {

inline constexpr ULONG kProcAmpControls = 5;
// Sets of the capture table: video decoder, proc-amp, debug, top field first, inverse telecine, time-base
// correction, capture page.
inline constexpr ULONG kCaptureSetCount = 7;

struct ProcAmpControl {
    KSPROPERTY_STEPPING_LONG range;
    LONG defaultValue;
    KSPROPERTY_MEMBERSLIST lists[2];
    KSPROPERTY_VALUES values;
};

struct CaptureAutomation {
    // By control code - 1: brightness, contrast, hue, saturation, sharpness.
    ProcAmpControl controls[kProcAmpControls];
    // In item order: brightness, contrast, saturation, hue, sharpness.
    KSPROPERTY_ITEM procAmpItems[kProcAmpControls];
    KSPROPERTY_SET sets[kCaptureSetCount];
    KSAUTOMATION_TABLE table;
};

// Copies the load-time table into `automation` and links its pointers; the record must not move afterwards.
void CaptureAutomationInit(CaptureAutomation* automation);

// The proc-amp routines of decoder start, on one card's table (control codes 1-5; other codes are ignored,
// and read as 0).
void ProcAmpGetRange(CaptureAutomation* automation, ULONG code, LONG* minimum, LONG* maximum, LONG* step,
                     LONG* defaultValue);
void ProcAmpSetRange(CaptureAutomation* automation, ULONG code, LONG minimum, LONG maximum, LONG step,
                     LONG defaultValue);
// The control's item leaves the card's proc-amp set: requests for it are answered as for no item.
void ProcAmpRetireControl(CaptureAutomation* automation, ULONG code);

}  // namespace zq2avs
