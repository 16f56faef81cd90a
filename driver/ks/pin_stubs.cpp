// Filter and pin callbacks of the filters still to come. Filters open (their create keeps no context yet);
// pins are refused at creation, so nothing reaches the stubbed state, process and format routines.

#include "driver/ks/filter_dispatch.h"

namespace zq2avs {

NTSTATUS TunerFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS TvAudioFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS TvAudioFilterClose(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS CrossbarFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS CrossbarFilterClose(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}

// The analogue input pin carries no data: every state is accepted.
NTSTATUS AnalogVideoInSetDeviceState(PKSPIN, KSSTATE, KSSTATE) {
    return STATUS_SUCCESS;
}

}  // namespace zq2avs
