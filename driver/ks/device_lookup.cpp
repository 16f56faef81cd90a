// The small lookups of the KS layer: filter indexes from reference GUIDs, the card of a request, chip
// stream ids, decoder channels and the board type from the PCI identifiers.

#include "driver/chip/core/chip_os.h"
#include "driver/chip/stream/stream_setters.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/guids.h"
#include "driver/ks/pin_context.h"

namespace zq2avs {

// Only chip ids 48 and 50 use packed ids; on other chips, or with no chip, the channel number
// itself is the id. The packed form puts the channel at bit 16 and leaves the low bits 0 for
// S-Video and composite. Another kind adds 2 on channel 0 and 3 elsewhere, so channel 1 gives
// 0xEE010003, but 0xEE010000 when it is composite.
ULONG ChipStreamId(DeviceState* state, ULONG channel) {
    const ULONG chipId = state->chip ? state->chip->chipId : 0;
    if (chipId != 48 && chipId != 50) {
        return channel;
    }
    ULONG id = 0xEE000000 | (channel << 16);
    // A channel outside the table takes kind 0, so inputKinds is not read past its end.
    const ULONG kind = channel < kChannels ? state->inputKinds[channel].video : 0;
    if (kind != kVideoKindSVideo && kind != kVideoKindComposite) {
        id += channel == 0 ? 2 : 3;
    }
    return id;
}

// The channel starts out equal to the index, so a missing module or an empty mapChannel slot gives
// the index back unchanged.
ULONG DecoderChannelFromIndex(DeviceState* state, ULONG index) {
    DecoderModule* m = state ? state->decoder : nullptr;
    ULONG channel = index;
    if (m && m->slots.mapChannel) {
        m->slots.mapChannel(m, index, &channel);
    }
    return channel;
}

// The GUID's last byte counts from one: a 1 there gives index 0, or index 4 for a transcoder
// filter, whose indexes are moved up by four. The top byte of Data1 plays no part in the
// transcoder test.
LONG FilterIndexFromReference(PKSFILTER filter) {
    if (!filter || !filter->Descriptor || !filter->Descriptor->ReferenceGuid) {
        return -1;
    }
    const GUID& reference = *filter->Descriptor->ReferenceGuid;
    const LONG index = LONG{reference.Data4[7]} - 1;
    return (reference.Data1 & 0x00FFFFFF) == ((kReferenceWordBase | kKindTranscoder) & 0x00FFFFFF) ? index + 4
                                                                                                   : index;
}

UCHAR FilterKindFromReference(PKSFILTER filter) {
    if (!filter || !filter->Descriptor || !filter->Descriptor->ReferenceGuid) {
        return 0;
    }
    return static_cast<UCHAR>(filter->Descriptor->ReferenceGuid->Data1 & 0xFF);
}

LONG FilterIndexOfPin(PinContext* pin) {
    if (!pin || !pin->pin) {
        return -1;
    }
    PKSFILTER filter = KsPinGetParentFilter(pin->pin);
    return filter ? FilterIndexFromReference(filter) : -1;
}

DeviceState* DeviceStateFromDevice(PKSDEVICE device) {
    return device ? static_cast<DeviceState*>(device->Context) : nullptr;
}

DeviceState* DeviceStateFromIrp(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    return filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
}

chip::ChipContext* ChipContextFromIrp(PIRP irp) {
    DeviceState* state = DeviceStateFromIrp(irp);
    return state ? state->chip : nullptr;
}

// The chip is called only when the value differs from the cached one. A key beyond the channels is
// dropped before it can index the cache.
void SetDataServiceCached(DeviceState* state, ULONG key, ULONG value) {
    if (key >= kChannels || state->dataService[key] == value) {
        return;
    }
    chip::StrmSetDataService(state->chip, key, value, 1);
    state->dataService[key] = value;
}

ULONG BoardTypeFromPci(chip::ChipContext* chip, PDEVICE_OBJECT device, ULONG crossbarChannel) {
    USHORT subsystemVendor = 0;
    USHORT subsystem = 0;
    if (chip) {
        subsystemVendor = chip->pciIds.subsystemVendor;
        subsystem = chip->pciIds.subsystem;
        if (subsystemVendor == 0 || subsystem == 0) {
            return 0;
        }
    } else {
        ULONG ids = 0;
        ULONG subsystemWord = 0;
        UCHAR revision = 0;
        // All three reads must succeed, although only the subsystem word decides the type.
        if (!device || !NT_SUCCESS(chip::PciConfigAccess(device, false, &ids, 0, 4)) ||
            !NT_SUCCESS(chip::PciConfigAccess(device, false, &subsystemWord, 44, 4)) ||
            !NT_SUCCESS(chip::PciConfigAccess(device, false, &revision, 8, 1))) {
            return 0;
        }
        // The word at offset 44 carries the vendor in its low half and the subsystem in its high
        // half.
        subsystemVendor = static_cast<USHORT>(subsystemWord);
        subsystem = static_cast<USHORT>(subsystemWord >> 16);
    }
    if (subsystemVendor != kSelectableCrossbarVendor) {
        return 1;
    }
    if (subsystem >= 0x2010 && subsystem <= 0x2013) {
        return 1;
    }
    // These two subsystems are the only ones whose type depends on the crossbar channel: 2 on
    // channel 0, 1 on the others.
    if (subsystem == 0x2014 || subsystem == 0x2015) {
        return crossbarChannel == 0 ? 2 : 1;
    }
    return 0;
}

}  // namespace zq2avs
