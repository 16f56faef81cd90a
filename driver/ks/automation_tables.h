#pragma once
// The automation tables of the filters, items in their declared order. The capture table here is the
// load-time template: each card's capture filters use the card's own copy (capture_automation.h).

#include "platform/ks/ks.h"

namespace zq2avs {

extern const KSAUTOMATION_TABLE CaptureAutomationTable;
extern const KSAUTOMATION_TABLE EncoderAutomationTable;
extern const KSAUTOMATION_TABLE TranscoderAutomationTable;
extern const KSAUTOMATION_TABLE TunerAutomationTable;
extern const KSAUTOMATION_TABLE TvAudioAutomationTable;
extern const KSAUTOMATION_TABLE CrossbarAutomationTable;

// The proc-amp items at load, in item order, and the load-time range and default of a control (code 1-5).
struct ProcAmpLoadValues {
    ULONG propertyId;
    LONG minimum;
    LONG maximum;
    LONG step;
    LONG defaultValue;
};
const ProcAmpLoadValues& ProcAmpAtLoad(ULONG code);

}  // namespace zq2avs
