/*
 * Binds each capture filter to its channel's slot in the device and to its card's automation
 * table. FilterSlotsCreate must have succeeded first: CaptureFilterCreate and StreamPushStandard
 * fail while there are no slots. Create records the filter in the slot; at stream start
 * StreamPushStandard notes the channel there and sends the channel's video standard to the chip.
 */
#include "driver/ks/capture_filter.h"

#include <cstring>

#include "driver/chip/stream/stream_setters.h"
#include "driver/ks/analog_routes.h"
#include "driver/ks/device_state.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/pin_context.h"

namespace zq2avs {

NTSTATUS FilterSlotsCreate(DeviceState* device) {
    const ULONG bytes = sizeof(FilterSlot) * kFilterSlotCount;
    auto* slots = static_cast<FilterSlot*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kTagFilterSlots));
    if (!slots) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(slots, 0, bytes);
    for (ULONG i = 0; i < kFilterSlotCount; ++i) {
        slots[i].device = device;
    }
    device->filterSlots = slots;
    return STATUS_SUCCESS;
}

void FilterSlotsFree(DeviceState* device) {
    if (device->filterSlots) {
        ExFreePoolWithTag(device->filterSlots, kTagFilterSlots);
        // With the pointer null a second free does nothing, and later creates are refused.
        device->filterSlots = nullptr;
    }
}

NTSTATUS CaptureFilterCreate(PKSFILTER filter, PIRP) {
    if (!filter) {
        return STATUS_UNSUCCESSFUL;
    }
    DeviceState* state = DeviceStateFromDevice(KsFilterGetDevice(filter));
    const LONG index = FilterIndexFromReference(filter);
    if (!state || !state->filterSlots || index < 0 || static_cast<ULONG>(index) >= kFilterSlotCount) {
        return STATUS_UNSUCCESSFUL;
    }
    // The filter answers from its own card's table: the proc-amp ranges are that card's decoder's.
    if (NTSTATUS s = KsEdit(filter, &filter->Descriptor, kTagCaptureDescriptor); !NT_SUCCESS(s)) {
        return s;
    }
    // KsEdit has given the filter its own descriptor copy, so the cast writes to that copy and not
    // to the descriptor shared with other filters.
    const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor)->AutomationTable = &state->captureAutomation.table;
    FilterSlot& slot = state->filterSlots[index];
    slot.referenceWord = filter->Descriptor->ReferenceGuid->Data1;
    slot.filter = filter;
    slot.device = state;
    filter->Context = &slot;
    return STATUS_SUCCESS;
}

NTSTATUS CaptureFilterClose(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}

NTSTATUS StreamPushStandard(PinContext* pin) {
    DeviceState* state = pin->device;
    if (!state || !state->filterSlots) {
        return STATUS_UNSUCCESSFUL;
    }
    // The low byte is the channel and the chip gets the whole key: 0x201 uses slot 1.
    const ULONG key = static_cast<ULONG>(pin->streamKey);
    const ULONG channel = key & 0xFF;
    if (channel >= kFilterSlotCount) {
        return STATUS_UNSUCCESSFUL;
    }
    LONG code;
    {
        // The lock covers the slot and the standard; it is released before the chip call.
        ChannelLockHold hold(state, channel);
        state->filterSlots[channel].streamKey = channel;
        code = VideoStandardToChip(state->videoStandard[channel]);
    }
    return chip::StrmSetVideoStandard(state->chip, key, static_cast<ULONG>(code));
}

}  // namespace zq2avs
