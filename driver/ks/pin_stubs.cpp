// Filter and pin callbacks of the filters still to come. Filters open (their create keeps no context yet);
// pins are refused at creation, so nothing reaches the stubbed state, process and format routines.

#include "driver/ks/filter_dispatch.h"

namespace zq2avs {

NTSTATUS TcFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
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

#define ZQ2_STUB_PIN_CREATE(name)      \
    NTSTATUS name(PKSPIN, PIRP) {      \
        return STATUS_NOT_IMPLEMENTED; \
    }
ZQ2_STUB_PIN_CREATE(TcPinCreate)
#undef ZQ2_STUB_PIN_CREATE

NTSTATUS TcPinClose(PKSPIN, PIRP) {
    return STATUS_SUCCESS;
}

#define ZQ2_STUB_PROCESS(name) \
    NTSTATUS name(PKSPIN) {    \
        return STATUS_SUCCESS; \
    }
ZQ2_STUB_PROCESS(TcInputProcess)
ZQ2_STUB_PROCESS(TcOutputProcess)
#undef ZQ2_STUB_PROCESS

#define ZQ2_STUB_STATE(name)                  \
    NTSTATUS name(PKSPIN, KSSTATE, KSSTATE) { \
        return STATUS_NOT_IMPLEMENTED;        \
    }
ZQ2_STUB_STATE(TcPsInSetDeviceState)
ZQ2_STUB_STATE(TcInputSetDeviceState)
ZQ2_STUB_STATE(TcPcmInSetDeviceState)
ZQ2_STUB_STATE(TcOutputSetDeviceState)
ZQ2_STUB_STATE(TcAudioOutSetDeviceState)
#undef ZQ2_STUB_STATE

// The analogue input pin carries no data: every state is accepted.
NTSTATUS AnalogVideoInSetDeviceState(PKSPIN, KSSTATE, KSSTATE) {
    return STATUS_SUCCESS;
}

}  // namespace zq2avs
