// Parameter defaults and stream staging until the parameter stores are built: blocks stay zero and staging
// sends nothing.

#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/pin_context.h"

namespace zq2avs {

void EncoderParamsDefaults(DeviceState*, ULONG, EncoderParams*) {}

void TranscoderParamsDefaults(DeviceState*, ULONG, TranscoderParams*) {}

namespace {
NTSTATUS CheckStaging(PinContext* pin) {
    const ULONG index = static_cast<ULONG>(pin->streamKey & 0xFF);
    if (index >= kParamBlocks || !pin->device || !pin->device->encoderParams) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
}  // namespace

NTSTATUS StageEncoderStream(PinContext* pin) {
    return CheckStaging(pin);
}

NTSTATUS StageTranscoderStream(PinContext* pin) {
    return CheckStaging(pin);
}

}  // namespace zq2avs
