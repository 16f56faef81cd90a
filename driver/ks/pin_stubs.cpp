// Pin callbacks that need no behaviour of their own.

#include "driver/ks/filter_dispatch.h"

namespace zq2avs {

// The analogue input pin carries no data: every state is accepted.
NTSTATUS AnalogVideoInSetDeviceState(PKSPIN, KSSTATE, KSSTATE) {
    return STATUS_SUCCESS;
}

}  // namespace zq2avs
