// The target of an analogue property request, and the crossbar's context values per board type.

#include <cstring>

#include "driver/ks/analog_properties.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"

namespace zq2avs {

bool AnalogTargetFromIrp(PIRP irp, AnalogTarget* target) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    DeviceState* device = filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
    const LONG index = FilterIndexFromReference(filter);
    // The target is filled only after these checks, so a refused request leaves it as it was.
    if (!device || index < 0 || static_cast<ULONG>(index) >= kChannels) {
        return false;
    }
    target->device = device;
    target->filter = filter;
    target->index = static_cast<ULONG>(index);
    target->channel = DecoderChannelFromIndex(device, target->index);
    target->running = StreamIsRunning(irp);
    return true;
}

bool CrossbarContextInit(CrossbarContext* c, ULONG boardType) {
    // 255 marks a logical input the board has no pin for: here composite 2, S-Video 2 and the
    // second line input. The audio inputs then move up to pins 3 and 4.
    constexpr UCHAR kSevenPin[8] = {0, 1, 2, 255, 255, 3, 4, 255};
    constexpr UCHAR kTenPin[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    if (boardType != 1 && boardType != 2) {
        return false;
    }
    const bool ten = boardType == 2;
    c->videoInput = 0;
    // Must agree with entry 5 of the map, the audio tuner: pin 5 or pin 3. Inputs plus the two
    // outputs make 10 or 7 pins. The device and filter fields are left to the caller.
    c->audioInput = ten ? 5 : 3;
    c->inputCount = ten ? 8 : 5;
    c->outputCount = 2;
    std::memcpy(c->logicalToPin, ten ? kTenPin : kSevenPin, sizeof c->logicalToPin);
    c->videoOutput = 0;
    c->audioOutput = 1;
    c->boardType = boardType;
    return true;
}

}  // namespace zq2avs
