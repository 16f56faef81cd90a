/*
 * Connects the card's plug and play and power events to the KS framework. The entry routine
 * registers a descriptor whose dispatch table leads to the callbacks below: add creates the filter
 * factories for the board found, start builds the DeviceState, and remove frees it. The later
 * callbacks fetch that state from the device and cope with finding none. Power changes share one
 * gate: it shuts before the chip leaves D0 and opens again only once the chip and its modules are
 * back.
 */
#include "driver/ks/driver_entry.h"

#include "driver/chip/core/chip_context.h"
#include "driver/ks/device_control.h"
#include "driver/ks/device_state.h"
#include "driver/ks/filter_descriptors.h"
#include "platform/base/debug_log.h"
#include "platform/kernel/pnp.h"

namespace zq2avs {

namespace {

// The entries are positional. The null ones are, in order, query-stop, cancel-stop,
// query-capabilities and query-interface, so a callback put one place off would answer the wrong
// request.
const KSDEVICE_DISPATCH kDeviceDispatch{
    DeviceAdd,      DeviceStartEntry, DevicePostStart,       nullptr,
    nullptr,        DeviceStop,       DeviceQueryRemove,     DeviceCancelRemove,
    DeviceRemove,   nullptr,          DeviceSurpriseRemoval, DeviceQueryPower,
    DeviceSetPower, nullptr,
};

// One factory on the device, its cache data refreshed from its own descriptor.
NTSTATUS AddFactory(PKSDEVICE device, const KSFILTER_DESCRIPTOR& descriptor) {
    PKSFILTERFACTORY factory = nullptr;
    const NTSTATUS s = KsCreateFilterFactory(device->FunctionalDeviceObject, &descriptor, nullptr, nullptr,
                                             KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory);
    if (!NT_SUCCESS(s)) {
        VEMBA_DEBUG("ks", "device add: a filter factory could not be created: 0x%08x",
                    static_cast<unsigned>(s));
        return s;
    }
    KsFilterFactoryUpdateCacheData(factory, nullptr);
    return STATUS_SUCCESS;
}

// The four tuner and TV audio factories are the same for every board; only the first crossbar
// depends on the board type. The first failure ends the list and becomes the status of the add.
NTSTATUS AddFactories(PKSDEVICE device) {
    for (const KSFILTER_DESCRIPTOR* d : {&TunerFilter1, &TunerFilter2, &TvAudioFilter1, &TvAudioFilter2}) {
        if (NTSTATUS s = AddFactory(device, *d); !NT_SUCCESS(s)) {
            return s;
        }
    }
    // No ChipContext exists before the device starts, hence the null chip: the board is told from
    // the PCI device alone. Type 0 fails the add, 1 picks the seven-pin crossbar and 2 the ten-pin
    // one.
    const ULONG board = BoardTypeFromPci(nullptr, device->FunctionalDeviceObject, 0);
    if (board == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    if (NTSTATUS s = AddFactory(device, board == 1 ? CrossbarFilter1SevenPin : CrossbarFilter1TenPin);
        !NT_SUCCESS(s)) {
        return s;
    }
    return AddFactory(device, CrossbarFilter2);
}

// A null IRP counts as no set-power request, and the caller then leaves the gate as it was.
bool IsSetPower(PIRP irp) {
    return irp && IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_SET_POWER;
}

// Between a request for a low-power state and a successful return to D0, users of the chip wait at the gate
// and stream starts are refused.
void ShutGate(DeviceState* state) {
    state->chip->lowPower = 1;
    KeClearEvent(&state->chip->powerGate);
    state->powerDown = 1;
}

// The flag drops before the event is signalled, so a waiter released by the event already reads
// lowPower as 0.
void OpenGate(DeviceState* state) {
    state->chip->lowPower = 0;
    KeSetEvent(&state->chip->powerGate, IO_NO_INCREMENT, FALSE);
    state->powerDown = 0;
}

}  // namespace

const KSDEVICE_DESCRIPTOR kDeviceDescriptor{&kDeviceDispatch, kStaticFilterCount, kStaticFilters,
                                            KSDEVICE_DESCRIPTOR_VERSION, 0};

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    // KsInitializeDriver fills in the driver object's dispatch entries, so the hook has to come
    // after it or be overwritten.
    const NTSTATUS s = KsInitializeDriver(driver, registryPath, &kDeviceDescriptor);
    InstallDeviceControlHook(driver);
    return s;
}

NTSTATUS DeviceAdd(PKSDEVICE device) {
    KsAcquireDevice(device);
    const NTSTATUS s = AddFactories(device);
    KsReleaseDevice(device);
    return s;
}

NTSTATUS DeviceStartEntry(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST) {
    return DeviceStart(device, translated);
}

NTSTATUS DevicePostStart(PKSDEVICE) {
    return STATUS_SUCCESS;
}

void DeviceStop(PKSDEVICE, PIRP) {}

NTSTATUS DeviceQueryRemove(PKSDEVICE device, PIRP) {
    DeviceState* state = DeviceStateFromDevice(device);
    if (!state) {
        return STATUS_SUCCESS;
    }
    // Marked before the chip is asked, and left set if the chip refuses; DeviceCancelRemove clears
    // it.
    InterlockedExchange(&state->removing, 1);
    return state->chip ? chip::ChipQueryRemove(state->chip) : STATUS_SUCCESS;
}

void DeviceCancelRemove(PKSDEVICE device, PIRP) {
    if (DeviceState* state = DeviceStateFromDevice(device)) {
        InterlockedExchange(&state->removing, 0);
    }
}

void DeviceSurpriseRemoval(PKSDEVICE device, PIRP) {
    if (DeviceState* state = DeviceStateFromDevice(device)) {
        InterlockedExchange(&state->removing, 1);
    }
}

void DeviceRemove(PKSDEVICE device, PIRP) {
    // After a failed start there is no state, and the free accepts that null.
    DeviceStateFree(DeviceStateFromDevice(device));
    device->Context = nullptr;
}

NTSTATUS DeviceQueryPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE deviceFrom,
                          SYSTEM_POWER_STATE systemTo, SYSTEM_POWER_STATE systemFrom, POWER_ACTION) {
    DeviceState* state = DeviceStateFromDevice(device);
    if (!state || !state->chip) {
        return STATUS_SUCCESS;
    }
    return chip::ChipQueryPower(state->chip, deviceTo, deviceFrom, systemTo, systemFrom);
}

void DeviceSetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    DeviceState* state = DeviceStateFromDevice(device);
    if (!state || !state->chip) {
        return;
    }
    const bool setPower = IsSetPower(irp);
    // The gate shuts before the chip loses power, so that new users already wait while the change
    // is made.
    if (setPower && to != PowerDeviceD0) {
        ShutGate(state);
    }
    const NTSTATUS s = chip::ChipSetPowerState(state->chip, to, from, 0);
    if (to != PowerDeviceD0) {
        return;
    }
    if (!NT_SUCCESS(s)) {
        // The chip did not come back: the gate stays shut until a later return to D0 reboots it.
        VEMBA_DEBUG("ks", "return to D0 failed (0x%08x): the card stays powered down",
                    static_cast<unsigned>(s));
        ShutGate(state);
        return;
    }
    // The routing flags and both modules are dealt with while the gate is still shut; opening it
    // earlier would let users in before the card is set up again.
    for (ULONG& flag : state->reapplyRouting) {
        flag = 1;
    }
    CreateDecoderModule(state, false);
    CreateTunerModule(state, false);
    if (setPower) {
        OpenGate(state);
    }
}

}  // namespace zq2avs
