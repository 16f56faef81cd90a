// The capture filters' video-decoder and proc-amp sets, over the card's decoder and tuner modules and the
// chip stream's video-standard setter.

#include "driver/ks/analog_properties.h"
#include "driver/ks/analog_request.h"
#include "driver/ks/analog_routes.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/property_handlers.h"
#include "driver/ks/stream_setter_port.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs {

namespace analog {

namespace {

// NTSC_M, NTSC_M_J, PAL_B, PAL_D, PAL_G, PAL_H, PAL_I, PAL_M, PAL_N, SECAM_D, SECAM_K, SECAM_L, SECAM_L1.
constexpr ULONG kDecoderStandards = 0xD27F3;

// Proc-amp property ids 0-4 are the decoder's control codes 1-5.
bool ProcAmpCode(ULONG propertyId, ULONG* code) {
    if (propertyId > KSPROPERTY_VIDEOPROCAMP_SHARPNESS) {
        return false;
    }
    *code = propertyId + 1;
    return true;
}

}  // namespace

// The chip stream (while stopped), the tuner and the decoder take the standard in turn. A decoder refusal
// puts the tuner and the chip stream back, so what the hardware holds matches the standard that stays.
NTSTATUS VideoDecoderStandardSet(const AnalogTarget& t, ULONG standard) {
    if (t.index >= kStandardSlots) {
        return STATUS_UNSUCCESSFUL;
    }
    ChannelLockHold hold(t.device, t.index);
    DeviceState* device = t.device;
    const ULONG current = device->videoStandard[t.index];
    if (standard == current) {
        return STATUS_SUCCESS;
    }
    StreamSetterPort& setters = SettersOf(device);
    if (t.running) {
        if (!StandardsCompatible(current, standard)) {
            return STATUS_UNSUCCESSFUL;
        }
    } else if (setters.Set(device->chip, StreamSetter::kVideoStandard, t.index,
                           static_cast<ULONG>(VideoStandardToChip(standard))) != STATUS_SUCCESS) {
        return STATUS_UNSUCCESSFUL;
    }
    TunerModule* tuner = device->tuner;
    const bool tunerTook = tuner && tuner->slots.setStandard;
    if (tunerTook) {
        tuner->slots.setStandard(tuner, t.channel, standard);
    }
    DecoderModule* decoder = device->decoder;
    if (!decoder || !decoder->slots.setVideoStandard) {
        return STATUS_SUCCESS;
    }
    if (decoder->slots.setVideoStandard(decoder, t.channel, static_cast<LONG>(standard)) == 0) {
        if (tunerTook) {
            tuner->slots.setStandard(tuner, t.channel, current);
        }
        if (!t.running) {
            setters.Set(device->chip, StreamSetter::kVideoStandard, t.index,
                        static_cast<ULONG>(VideoStandardToChip(current)));
        }
        return STATUS_UNSUCCESSFUL;
    }
    device->videoStandard[t.index] = standard;
    return STATUS_SUCCESS;
}

// A slot that fails reports no lines and no lock rather than values it never wrote.
NTSTATUS VideoDecoderStatusGet(const AnalogTarget& t, KSPROPERTY_VIDEODECODER_STATUS_S* out) {
    DecoderModule* decoder = t.device->decoder;
    if (!decoder || !decoder->slots.getLineCount || !decoder->slots.getLocked) {
        return STATUS_UNSUCCESSFUL;
    }
    USHORT lines = 0;
    UCHAR locked = 0;
    out->NumberOfLines = decoder->slots.getLineCount(decoder, t.channel, &lines) ? lines : 0;
    out->SignalLocked = decoder->slots.getLocked(decoder, t.channel, &locked) && locked ? 1 : 0;
    return STATUS_SUCCESS;
}

// The value kept by the decoder module for the filter's own index (not its decoder channel).
NTSTATUS ProcAmpGet(const AnalogTarget& t, ULONG propertyId, KSPROPERTY_VIDEOPROCAMP_S* out) {
    DecoderModule* decoder = t.device->decoder;
    ULONG code = 0;
    LONG value = 0;
    if (!ProcAmpCode(propertyId, &code) || !decoder || !decoder->slots.getProcAmp ||
        decoder->slots.getProcAmp(decoder, t.index, code, &value) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    out->Value = value;
    out->Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    out->Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    return STATUS_SUCCESS;
}

NTSTATUS ProcAmpSet(const AnalogTarget& t, ULONG propertyId, LONG value) {
    DecoderModule* decoder = t.device->decoder;
    ULONG code = 0;
    if (!ProcAmpCode(propertyId, &code) || !decoder || !decoder->slots.setProcAmp) {
        return STATUS_UNSUCCESSFUL;
    }
    ChannelLockHold hold(t.device, t.index);
    return decoder->slots.setProcAmp(decoder, t.channel, code, value) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace analog

// ---- The handlers the capture table names.

using analog::DataRecord;
using analog::OnTarget;

NTSTATUS VideoDecoderCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget&) {
        auto* out = DataRecord<KSPROPERTY_VIDEODECODER_CAPS_S>(data);
        out->StandardsSupported = analog::kDecoderStandards;
        out->Capabilities = KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED;
        out->SettlingTime = 33;
        out->HSyncPerVSync = 6;
        return STATUS_SUCCESS;
    });
}

NTSTATUS VideoDecoderStandardGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        if (t.index >= kStandardSlots) {
            return STATUS_UNSUCCESSFUL;
        }
        ChannelLockHold hold(t.device, t.index);
        DataRecord<KSPROPERTY_VIDEODECODER_S>(data)->Value = t.device->videoStandard[t.index];
        return STATUS_SUCCESS;
    });
}

NTSTATUS DecoderSetStandardProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::VideoDecoderStandardSet(t, DataRecord<KSPROPERTY_VIDEODECODER_S>(data)->Value);
    });
}

NTSTATUS VideoDecoderStatusGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::VideoDecoderStatusGet(t, DataRecord<KSPROPERTY_VIDEODECODER_STATUS_S>(data));
    });
}

NTSTATUS ProcAmpGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::ProcAmpGet(t, request->Id, DataRecord<KSPROPERTY_VIDEOPROCAMP_S>(data));
    });
}

NTSTATUS ProcAmpSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::ProcAmpSet(t, request->Id, DataRecord<KSPROPERTY_VIDEOPROCAMP_S>(data)->Value);
    });
}

}  // namespace zq2avs
