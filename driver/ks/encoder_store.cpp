/*
 * Owns the per-card parameter memory and finds it again for a property request. Creation allocates
 * one zeroed EncoderStore and one PidTables, fills in the defaults and hangs them on the
 * DeviceState; the free functions release them and clear those pointers. The encoder store has to
 * be created first, because PidTables copies its block pointers. The request lookups go from IRP
 * to filter to card and filter index, and answer null as soon as a step fails.
 */
#include "driver/ks/encoder_store.h"

#include <cstring>
#include <new>

#include "driver/ks/device_state.h"
#include "driver/ks/pin_context.h"
#include "driver/ks/stream_setter_port.h"
#include "platform/ks/ks.h"

namespace zq2avs {

namespace {

// No constructor runs, so T must be valid as all-zero bytes; the memset is needed because pool
// memory arrives with arbitrary contents.
template <class T>
T* AllocateZeroed(ULONG tag) {
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), tag);
    if (!memory) {
        return nullptr;
    }
    std::memset(memory, 0, sizeof(T));
    return static_cast<T*>(memory);
}

}  // namespace

NTSTATUS EncoderStoreCreate(DeviceState* device) {
    auto* store = AllocateZeroed<EncoderStore>(kTagEncoderStore);
    if (!store) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    store->device = device;
    store->setters = &ChipStreamSetters();
    device->encoderStore = store;
    // Both arrays lie inside the store's one allocation, so they are never freed on their own.
    // They are published before the defaults run, which receive the device.
    device->encoderParams = store->encoderParams;
    device->transcoderParams = store->transcoderParams;
    for (ULONG i = 0; i < kParamBlocks; ++i) {
        EncoderParamsDefaults(device, i, &store->encoderParams[i]);
    }
    for (ULONG i = 0; i < kParamBlocks; ++i) {
        TranscoderParamsDefaults(device, i, &store->transcoderParams[i]);
    }
    return STATUS_SUCCESS;
}

NTSTATUS PidTablesCreate(DeviceState* device) {
    auto* tables = AllocateZeroed<PidTables>(kTagPidTables);
    if (!tables) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    tables->device = device;
    tables->encoderParams = device->encoderParams;
    tables->transcoderParams = device->transcoderParams;
    for (ULONG i = 0; i < kParamBlocks; ++i) {
        for (ULONG j = 0; j < 8; ++j) {
            tables->videoPidIn[i][j] = tables->videoPidOut[i][j] = kDefaultVideoPid;
            tables->audioPidIn[i][j] = tables->audioPidOut[i][j] = kDefaultAudioPid;
        }
    }
    device->pidTables = tables;
    return STATUS_SUCCESS;
}

NTSTATUS EncoderStoreFree(DeviceState* device) {
    if (device->encoderStore) {
        ExFreePoolWithTag(device->encoderStore, kTagEncoderStore);
        device->encoderStore = nullptr;
        // These two pointed into the memory just freed. The copies held in PidTables are not
        // cleared here.
        device->encoderParams = nullptr;
        device->transcoderParams = nullptr;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PidTablesFree(DeviceState* device) {
    if (device->pidTables) {
        ExFreePoolWithTag(device->pidTables, kTagPidTables);
        device->pidTables = nullptr;
    }
    return STATUS_SUCCESS;
}

StreamSetterPort& SettersOf(DeviceState* device) {
    if (device && device->encoderStore && device->encoderStore->setters) {
        return *device->encoderStore->setters;
    }
    return ChipStreamSetters();
}

namespace {

// The card and filter index of a request's filter. The card comes from the filter's device, the record
// every filter context refers to.
DeviceState* CardOfRequest(PIRP irp, ULONG* index) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    DeviceState* device = filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
    if (!device) {
        return nullptr;
    }
    // The index is signed, so a negative one is refused before the cast. *index is written only
    // when a card is returned.
    const LONG i = FilterIndexFromReference(filter);
    if (i < 0 || static_cast<ULONG>(i) >= kParamBlocks) {
        return nullptr;
    }
    *index = static_cast<ULONG>(i);
    return device;
}

}  // namespace

EncoderParams* EncoderParamsFromIrp(PIRP irp) {
    ULONG index = 0;
    DeviceState* device = CardOfRequest(irp, &index);
    return device && device->encoderParams ? &device->encoderParams[index] : nullptr;
}

TranscoderParams* TranscoderParamsFromIrp(PIRP irp) {
    ULONG index = 0;
    DeviceState* device = CardOfRequest(irp, &index);
    return device && device->transcoderParams ? &device->transcoderParams[index] : nullptr;
}

PidTables* PidTablesFromIrp(PIRP irp) {
    ULONG index = 0;
    DeviceState* device = CardOfRequest(irp, &index);
    // One record serves the whole card; the index is only checked, not used to pick an element.
    return device ? device->pidTables : nullptr;
}

ULONG PropertyOutputLength(PIRP irp) {
    PIO_STACK_LOCATION stack = irp ? IoGetCurrentIrpStackLocation(irp) : nullptr;
    // A KS property request carries its value in the output buffer for a Set as well as for a Get,
    // so this length serves both.
    return stack ? stack->Parameters.DeviceIoControl.OutputBufferLength : 0;
}

bool StreamIsRunning(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    PKSPIN pin = filter ? KsFilterGetFirstChildPin(filter, 0) : nullptr;
    // Acquire and pause count as running too. Pin 0 of the capture, encoder and transcoder filters
    // allows one instance, so the first child is enough.
    return pin && pin->DeviceState != KSSTATE_STOP;
}

}  // namespace zq2avs
