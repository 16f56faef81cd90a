#include "driver/ks/encoder_store.h"

#include <cstring>
#include <new>

#include "driver/ks/device_state.h"
#include "driver/ks/pin_context.h"

namespace zq2avs {

namespace {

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
    device->encoderStore = store;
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

}  // namespace zq2avs
