// Device start and teardown: the DeviceState, the chip, its host pools and interrupt, the board modules and
// the filter set-up, undone in full when any step fails.

#include <cstring>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/stream/host_pools.h"
#include "driver/ks/analog_routes.h"
#include "driver/ks/automation_tables.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_control.h"
#include "driver/ks/device_registry.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/pin_context.h"
#include "driver/ks/tuner_module.h"
#include "platform/base/debug_log.h"
#include "platform/kernel/lock_rank.h"
#include "platform/kernel/pnp.h"

namespace zq2avs {

namespace {

// No constructor runs, so T must be usable when all its bytes are zero. The memory has to be freed
// with the same tag.
template <class T>
T* AllocateZeroed(ULONG tag) {
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), tag);
    if (!memory) {
        return nullptr;
    }
    std::memset(memory, 0, sizeof(T));
    return static_cast<T*>(memory);
}

// The state is in the device's bag so that a device torn down without its Remove still lets go of it.
void ReleaseStateFromBag(PVOID item);

// The state arrives zeroed; this sets what must not be zero and prepares the locks before the
// state is published in device->Context.
void InitialiseState(DeviceState* state, PKSDEVICE device) {
    state->device = device;
    for (ULONG& standard : state->videoStandard) {
        standard = 1;
    }
    for (KMUTEX& lock : state->channelLock) {
        KeInitializeMutex(&lock, 0);
        kernel::SetLockRank(&lock, kChannelLockRank);
    }
    KeInitializeSpinLock(&state->halRequestLock);
    kernel::SetLockRank(&state->halRequestLock, kHalRequestListRank);
    CaptureAutomationInit(&state->captureAutomation);
}

// Called between ChipContextCreate and ChipInit, so the ranks are in place before the chip is
// initialised.
void RankChipLocks(chip::ChipContext* chip) {
    kernel::SetLockRank(&chip->halLock, kHalLockRank);
    kernel::SetLockRank(&chip->i2cBusLock, kI2cBusLockRank);
    kernel::SetLockRank(&chip->requestLock, kRequestTableLockRank);
}

NTSTATUS GetDmaAdapter(DeviceState* state) {
    PDEVICE_OBJECT pdo = state->device->PhysicalDeviceObject;
    // Bus master, no scatter/gather, 32-bit addresses, any length.
    DEVICE_DESCRIPTION description{};
    description.Version = 0;
    description.Master = TRUE;
    description.ScatterGather = FALSE;
    description.Dma32BitAddresses = TRUE;
    description.MaximumLength = 0xFFFFFFFF;
    ULONG mapRegisters = 0;
    // The adapter is stored before it is checked, so TearDownContents also returns one that came
    // without map registers.
    state->dmaAdapter = IoGetDmaAdapter(pdo, &description, &mapRegisters);
    state->mapRegisters = mapRegisters;
    if (!state->dmaAdapter || mapRegisters == 0) {
        VEMBA_DEBUG("ks", "device start: the DMA adapter granted no map registers");
        return STATUS_UNSUCCESSFUL;
    }
    // Kernel streaming may hand out mappings of at most 4096 bytes each, with table entries 16
    // bytes apart.
    KsDeviceRegisterAdapterObject(state->device, state->dmaAdapter, 4096, 16);
    return STATUS_SUCCESS;
}

// Each step records its success in the state at once, and TearDownContents reads those marks to
// decide what to undo. A failure can therefore simply return from the middle.
NTSTATUS BringUpChip(DeviceState* state, PCM_RESOURCE_LIST translated) {
    if (!translated || translated->Count == 0) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    chip::ChipContext* chip = nullptr;
    if (NTSTATUS s =
            chip::ChipContextCreate(state->device->FunctionalDeviceObject,
                                    &translated->List[0].PartialResourceList, state->dmaAdapter, &chip);
        !NT_SUCCESS(s)) {
        return s;
    }
    chip->physicalDevice = state->device->PhysicalDeviceObject;
    // The context is stored and flagged before ChipInit, so if that fails the context is destroyed
    // without ChipStop being called.
    state->chip = chip;
    state->flags |= kFlagChipContext;
    RankChipLocks(chip);
    if (chip::ChipInit(chip, 0, nullptr) != STATUS_SUCCESS) {
        return STATUS_UNSUCCESSFUL;
    }
    // From here ChipStop is due at teardown, whatever fails next.
    state->flags |= kFlagChipStarted;
    // The pools come before the interrupt is connected, so OnChipInterruptNotify cannot run while
    // they are being made.
    if (NTSTATUS s = DeviceCreateHostPools(chip); !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = chip::ChipConnectInterrupt(chip, OnChipInterruptNotify, state); !NT_SUCCESS(s)) {
        return s;
    }
    state->interruptObject = chip::ChipInterruptObject(chip);
    return state->interruptObject ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Nothing is undone here on failure: DeviceStart tears the whole state down, including the parts
// made before the failing step.
NTSTATUS SetUpFilters(DeviceState* state) {
    CrossbarInitRoutes(state);
    if (NTSTATUS s = FilterSlotsCreate(state); !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = EncoderStoreCreate(state); !NT_SUCCESS(s)) {
        return s;
    }
    return PidTablesCreate(state);
}

// The order follows the dependencies: the chip context is created with the DMA adapter, and the
// modules copy the chip id and the registry key. The tuner module comes after the decoder because
// it sends the decoder's audio routes again.
NTSTATUS StartSteps(DeviceState* state, PCM_RESOURCE_LIST translated) {
    ULONG busType = 0;
    ULONG length = 0;
    if (NTSTATUS s = IoGetDeviceProperty(state->device->PhysicalDeviceObject, DevicePropertyLegacyBusType,
                                         sizeof busType, &busType, &length);
        !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = GetDmaAdapter(state); !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = BringUpChip(state, translated); !NT_SUCCESS(s)) {
        return s;
    }
    // A key that cannot be opened does not stop the start; the modules then receive a null
    // softwareKey.
    RegOpenDeviceKey(state);
    if (NTSTATUS s = CreateDecoderModule(state, true); !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = CreateTunerModule(state, true); !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = SetUpFilters(state); !NT_SUCCESS(s)) {
        return s;
    }
    // The gate starts open. DeviceControlHook turns HAL commands away while the event is not
    // signalled, and a notification event stays signalled until it is explicitly cleared.
    KeInitializeEvent(&state->chip->powerGate, NotificationEvent, TRUE);
    return STATUS_SUCCESS;
}

// Lets go of everything the state holds; safe to run more than once.
void TearDownContents(DeviceState* state) {
    // The key goes first: the record it lives in is freed last.
    RegCloseDeviceKey(state);
    // The filter parts go in the reverse order of SetUpFilters, and they and the modules are freed
    // while the chip context still exists.
    PidTablesFree(state);
    EncoderStoreFree(state);
    FilterSlotsFree(state);
    FreeDecoderModule(state);
    FreeTunerModule(state);
    if (state->chip) {
        // Pending user blocks are marked while the chip is still running, because its engine is
        // what ends them.
        HalRequestsAbortAll(state);
    }
    if (state->flags & kFlagChipStarted) {
        chip::ChipStop(state->chip);
        state->flags &= ~kFlagChipStarted;
    }
    // The interrupt must be disconnected before the context is destroyed, since its routine
    // reaches the chip through state->chip.
    if (state->interruptObject) {
        chip::ChipDisconnectInterrupt(state->chip);
        state->interruptObject = nullptr;
    }
    if (state->flags & kFlagChipContext) {
        chip::ChipContextDestroy(state->chip);
        state->chip = nullptr;
        state->flags &= ~kFlagChipContext;
    }
    // This has to wait until the context is destroyed: it completes and releases the remaining
    // requests itself, so the chip layer must no longer be able to call BlockDone for them.
    HalRequestsFinishOrphans(state);
    // The adapter outlives the chip context, which was created with it.
    if (state->dmaAdapter) {
        state->dmaAdapter->DmaOperations->PutDmaAdapter(state->dmaAdapter);
        state->dmaAdapter = nullptr;
    }
    PKSDEVICE device = state->device;
    // The device's pointer is cleared only if it still names this state, so another state stored
    // there is left alone.
    if (device && device->Context == state) {
        device->Context = nullptr;
    }
}

// The bag's free routine: the memory goes with the bag entry (after whatever is still held).
void ReleaseStateFromBag(PVOID item) {
    // When DeviceStateFree takes the state out of the bag, this is the second teardown; the
    // cleared flags and pointers leave it nothing to undo.
    auto* state = static_cast<DeviceState*>(item);
    TearDownContents(state);
    ExFreePoolWithTag(state, kTagDeviceState);
}

}  // namespace

// A channel outside the range gives a hold on nothing, so callers may pass any index. The wait has
// no time limit, and the thread that takes the mutex must also be the one that releases it.
ChannelLockHold::ChannelLockHold(DeviceState* state, ULONG channel)
    : mutex_(channel < kChannels ? &state->channelLock[channel] : nullptr) {
    if (mutex_) {
        KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
    }
}

ChannelLockHold::~ChannelLockHold() {
    if (mutex_) {
        KeReleaseMutex(mutex_, FALSE);
    }
}

NTSTATUS DeviceStart(PKSDEVICE device, PCM_RESOURCE_LIST translatedResources) {
    auto* state = AllocateZeroed<DeviceState>(kTagDeviceState);
    if (!state) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    InitialiseState(state, device);
    device->Context = state;
    // Until the bag accepts the state, this function owns it and frees it directly. Afterwards the
    // bag's free routine does that, and failures go through DeviceStateFree.
    if (NTSTATUS s = KsAddItemToObjectBag(device->Bag, state, ReleaseStateFromBag); !NT_SUCCESS(s)) {
        device->Context = nullptr;
        ExFreePoolWithTag(state, kTagDeviceState);
        return s;
    }
    const NTSTATUS s = StartSteps(state, translatedResources);
    if (!NT_SUCCESS(s)) {
        VEMBA_DEBUG("ks", "device start failed: 0x%08x", static_cast<unsigned>(s));
        DeviceStateFree(state);
        device->Context = nullptr;
    }
    return s;
}

// The contents go first, while the state is still in the bag. state->device survives that teardown
// and is needed to find the bag; after the removal the state pointer is dead.
void DeviceStateFree(DeviceState* state) {
    if (!state) {
        return;
    }
    TearDownContents(state);
    // Taking the state out of the device's bag frees it.
    KsRemoveItemFromObjectBag(state->device->Bag, state, TRUE);
}

// The chip is read from the state on every interrupt, so state->chip must stay valid for as long
// as the interrupt is connected.
BOOLEAN OnChipInterruptNotify(PKINTERRUPT, PVOID state) {
    return chip::ChipInterruptService(static_cast<DeviceState*>(state)->chip);
}

NTSTATUS DeviceCreateHostPools(chip::ChipContext* chip) {
    ULONG sets = 0;
    // A chip id that is not listed gets no pools, and that counts as success.
    switch (chip->chipId) {
        case 5:
        case 40:
        case 41:
        case 42:
        case 43:
        case 0x1000004:
        case 0x1000005:
        case 0x100007E:
            sets = 2;
            break;
        case 0x1000002:
        case 0x1000003:
        case 0x100000D:
            sets = 1;
            break;
        default:
            return STATUS_SUCCESS;
    }
    struct PoolRow {
        ULONG pool;
        ULONG buffers;
        ULONG bytes;
    };
    // Each row is pool number, buffer count and buffer size. With two sets, the third row asks for
    // pool 2 with 2 sets, 6 buffers and 0x100000 bytes, which is 1 MiB.
    constexpr PoolRow kPools[] = {{0, 4, 0x10000}, {7, 4, 0x10000}, {2, 6, 0x100000}, {3, 4, 0x8000}};
    for (const PoolRow& row : kPools) {
        // A pool that cannot be made fails the start: streams would otherwise find no buffers later.
        if (chip::HostPoolCreate(chip, row.pool, {sets, row.buffers, row.bytes}) != 0) {
            VEMBA_DEBUG("ks", "host pool %u could not be created", row.pool);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

// ---- Board modules

NTSTATUS CreateDecoderModule(DeviceState* state, bool create) {
    // With create false the existing module is built and set up again, and a missing one is an
    // error. A failed build frees the module in either case.
    DecoderModule* m = state->decoder;
    if (create) {
        m = AllocateZeroed<DecoderModule>(kTagDecoderModule);
        // The module is stored before it is built, because FreeDecoderModule and
        // DecoderChannelFromIndex both find it through the state.
        state->decoder = m;
        if (!m) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m->size = sizeof(DecoderModule);
        m->identity = kDecoderModuleIdentity;
        m->deviceState = m->deviceState2 = state;
        m->chip = state->chip;
        m->boardCode = state->chip->chipId;
        m->softwareKey = state->softwareKey;
    } else if (!m) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!BuildDecoderModule(m)) {
        FreeDecoderModule(state);
        return STATUS_UNSUCCESSFUL;
    }
    for (ULONG i = 0; i < m->channelCount && i < kDecoderMaxChannels; ++i) {
        // The lock goes by the index, while the module's slots take the mapped channel; the two
        // can differ when mapChannel is set.
        const ULONG channel = DecoderChannelFromIndex(state, i);
        ChannelLockHold hold(state, i);
        if (m->slots.initChannel) {
            m->slots.initChannel(m, channel);
        }
        for (ULONG code = 1; code <= kProcAmpControls; ++code) {
            LONG minimum, maximum, step, def;
            // The table's values are loaded first, so def already holds a usable default if the
            // module supplies none. The ranges are stored by control code without a channel, so a
            // later channel's answer is applied over an earlier one's.
            ProcAmpGetRange(&state->captureAutomation, code, &minimum, &maximum, &step, &def);
            if (m->slots.getProcAmpRange &&
                m->slots.getProcAmpRange(m, channel, code, &step, &minimum, &maximum)) {
                // A failed default query keeps the table's default.
                if (m->slots.getProcAmpDefault) {
                    m->slots.getProcAmpDefault(m, channel, code, &def);
                }
                ProcAmpSetRange(&state->captureAutomation, code, minimum, maximum, step, def);
            } else {
                // A control for which the module reports no range is retired instead of keeping
                // the table's range.
                ProcAmpRetireControl(&state->captureAutomation, code);
            }
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CreateTunerModule(DeviceState* state, bool create) {
    // Unlike the decoder, the tuner module is built only when it is created; with create false
    // only the per-tuner set-up below runs again.
    TunerModule* m = state->tuner;
    if (create) {
        m = AllocateZeroed<TunerModule>(kTagTunerModule);
        if (!m) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m->size = sizeof(TunerModule);
        m->identity = kTunerModuleIdentity;
        m->deviceState = state;
        m->chip = state->chip;
        m->boardCode = state->chip->chipId;
        m->softwareKey = state->softwareKey;
        state->tuner = m;
        if (!BuildTunerModule(m)) {
            FreeTunerModule(state);
            return STATUS_UNSUCCESSFUL;
        }
    } else if (!m) {
        return STATUS_UNSUCCESSFUL;
    }
    DecoderModule* decoder = state->decoder;
    for (ULONG i = 0; i < m->tunerCount && i < kTunerMaxRecords; ++i) {
        ChannelLockHold hold(state, i);
        if (m->slots.init) {
            m->slots.init(m, DecoderChannelFromIndex(state, i));
        }
        // The decoder's audio route of the channel is sent again now that the tuner is set.
        if (decoder && i < decoder->channelCount && decoder->slots.setAudioRoute) {
            // The stored route is replaced by 0xFFFF so that it no longer matches the one being
            // sent. With route 1, the field goes from 1 to 0xFFFF, and setAudioRoute is then
            // called with 1.
            const LONG route = decoder->channels[i].audioRoute;
            decoder->channels[i].audioRoute = 0xFFFF;
            decoder->slots.setAudioRoute(decoder, i, route, route);
        }
    }
    return STATUS_SUCCESS;
}

void FreeDecoderModule(DeviceState* state) {
    // The module's own resources are released before its memory. Clearing the pointer lets a
    // failed build and the later teardown both call this.
    if (DecoderModule* m = state->decoder) {
        DecoderModuleRelease(m);
        ExFreePoolWithTag(m, kTagDecoderModule);
        state->decoder = nullptr;
    }
}

void FreeTunerModule(DeviceState* state) {
    // This follows the same order as the decoder: release, free, then clear the pointer, so a
    // repeated call finds nothing.
    if (TunerModule* m = state->tuner) {
        TunerRelease(m);
        ExFreePoolWithTag(m, kTagTunerModule);
        state->tuner = nullptr;
    }
}

}  // namespace zq2avs
