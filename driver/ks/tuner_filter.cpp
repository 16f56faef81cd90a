// The tuner filter: its create and PROPSETID_TUNER, translated into calls of the card's tuner module, the
// decoder module and the chip stream's setters.

#include "driver/ks/analog_properties.h"
#include "driver/ks/analog_request.h"
#include "driver/ks/analog_routes.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/property_handlers.h"
#include "driver/ks/stream_setter_port.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs {

// Answers tuner property requests from a per-tuner record and passes changes on to the tuner
// module, the decoder and the chip stream. The outer handlers let OnTarget resolve a request to an
// AnalogTarget and then call the function in the analog namespace that does the work. Those
// functions mostly hold the channel lock while they use the record, which t.index selects;
// hardware calls are addressed by t.channel. Setters check the request against the current mode's
// capabilities, apply it step by step and undo earlier steps on a refusal. Getters mostly answer
// from stored values, and the status query asks the tuner itself.
NTSTATUS TunerFilterCreate(PKSFILTER filter, PIRP) {
    DeviceState* state = filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
    // A module whose init slot is empty is treated as absent, so the filter does not open on a
    // card without a usable tuner.
    if (!state || !state->tuner || !state->tuner->slots.init) {
        return STATUS_UNSUCCESSFUL;
    }
    filter->Context = state->tuner;
    return STATUS_SUCCESS;
}

namespace analog {

// Copies the first medium of a pin. On false, *medium is left as it was.
bool PinMedium(PKSFILTER filter, ULONG pin, KSPIN_MEDIUM* medium) {
    const KSFILTER_DESCRIPTOR* d = filter ? filter->Descriptor : nullptr;
    if (!d || pin >= d->PinDescriptorsCount) {
        return false;
    }
    const auto* pins = reinterpret_cast<const UCHAR*>(d->PinDescriptors);
    // The descriptors are PinDescriptorSize bytes apart, which may be more than
    // sizeof(KSPIN_DESCRIPTOR_EX), so plain array indexing could land inside the wrong entry. Pin
    // 2 starts at twice that size.
    const auto& descriptor =
        *reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(pins + std::size_t{pin} * d->PinDescriptorSize);
    if (descriptor.PinDescriptor.MediumsCount == 0 || !descriptor.PinDescriptor.Mediums) {
        return false;
    }
    *medium = descriptor.PinDescriptor.Mediums[0];
    // The instance id is reported as 0 whatever the descriptor holds.
    medium->Id = 0;
    return true;
}

namespace {

// Null when the device, the module or the record is missing. The index is checked against both the
// module's count and the array limit, so a non-null result also proves that t.device and its tuner
// exist; callers rely on that.
TunerRecord* RecordOf(const AnalogTarget& t) {
    TunerModule* m = t.device ? t.device->tuner : nullptr;
    return m && t.index < m->tunerCount && t.index < kTunerMaxRecords ? &m->tuners[t.index] : nullptr;
}

// The last mode-table entry of a mode.
const TunerModeCaps* ModeEntry(const TunerRecord& r, ULONG mode) {
    const TunerModeCaps* found = nullptr;
    // The search goes on after a match, so of two entries for one mode the later wins. At most
    // four entries are read, whatever the count says.
    for (ULONG i = 0; i < r.modeCapsCount && i < 4; ++i) {
        if (r.modeCaps[i].mode == mode) {
            found = &r.modeCaps[i];
        }
    }
    return found;
}

// Only 32000 Hz gives code 2. Other rates give 1, and so does a decoder without the query, because
// hertz then stays 0.
ULONG AudioRateCode(DecoderModule* decoder, ULONG channel) {
    ULONG hertz = 0;
    if (decoder->slots.getAudioSampleRate) {
        decoder->slots.getAudioSampleRate(decoder, channel, &hertz);
    }
    return hertz == 32000 ? 2 : 1;
}

// Guards the index into the device's videoStandard array.
bool StandardSlotOf(const AnalogTarget& t) {
    return t.channel < kStandardSlots;
}

}  // namespace

NTSTATUS TunerCapsGet(const AnalogTarget& t, KSPROPERTY_TUNER_CAPS_S* out) {
    ChannelLockHold hold(t.device, t.index);
    const TunerRecord* r = RecordOf(t);
    if (!r) {
        return STATUS_UNSUCCESSFUL;
    }
    // Modes are single bits, so they combine: TV (1) and FM radio (2) give 3.
    ULONG modes = 0;
    for (ULONG i = 0; i < r->modeCapsCount && i < 4; ++i) {
        modes |= r->modeCaps[i].mode;
    }
    out->ModesSupported = modes;
    // Pin 0 supplies the video medium and pin 1 the TV audio medium.
    PinMedium(t.filter, 0, &out->VideoMedium);
    PinMedium(t.filter, 1, &out->TVAudioMedium);
    return STATUS_SUCCESS;
}

// Describes the mode asked for, which need not be the current one. A mode without a table entry
// fails.
NTSTATUS TunerModeCapsGet(const AnalogTarget& t, ULONG mode, KSPROPERTY_TUNER_MODE_CAPS_S* out) {
    ChannelLockHold hold(t.device, t.index);
    const TunerRecord* r = RecordOf(t);
    const TunerModeCaps* e = r ? ModeEntry(*r, mode) : nullptr;
    if (!e) {
        return STATUS_UNSUCCESSFUL;
    }
    out->Mode = e->mode;
    out->StandardsSupported = e->standardsSupported;
    out->MinFrequency = e->minFrequency;
    out->MaxFrequency = e->maxFrequency;
    out->TuningGranularity = e->tuningGranularity;
    out->NumberOfInputs = e->numberOfInputs;
    out->SettlingTime = e->settlingTime;
    out->Strategy = e->strategy;
    return STATUS_SUCCESS;
}

// Reports the recorded mode without asking the hardware.
NTSTATUS TunerModeGet(const AnalogTarget& t, KSPROPERTY_TUNER_MODE_S* out) {
    ChannelLockHold hold(t.device, t.index);
    const TunerRecord* r = RecordOf(t);
    if (!r) {
        return STATUS_UNSUCCESSFUL;
    }
    out->Mode = r->mode;
    return STATUS_SUCCESS;
}

// The tuner takes the mode, the decoder sets the channel's audio route up again for it, and the chip
// stream's audio input rate follows the decoder. A refused route puts the tuner back in its old mode.
NTSTATUS TunerModeSet(const AnalogTarget& t, const KSPROPERTY_TUNER_MODE_S& in) {
    ChannelLockHold hold(t.device, t.index);
    TunerRecord* r = RecordOf(t);
    TunerModule* tuner = t.device ? t.device->tuner : nullptr;
    if (!r || (in.Mode != KSPROPERTY_TUNER_MODE_TV && in.Mode != KSPROPERTY_TUNER_MODE_FM_RADIO) ||
        !tuner->slots.setMode) {
        return STATUS_UNSUCCESSFUL;
    }
    // Read before the module call, since the undo below needs the old mode.
    const ULONG previous = r->mode;
    if (tuner->slots.setMode(tuner, t.channel, in.Mode) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    DecoderModule* decoder = t.device->decoder;
    if (!decoder || !decoder->slots.setAudioRoute) {
        return STATUS_SUCCESS;
    }
    // The route itself does not change: the channel's present value is passed for both arguments.
    // A channel outside the decoder's table uses route 0.
    const LONG route = t.channel < kDecoderMaxChannels ? decoder->channels[t.channel].audioRoute : 0;
    if (decoder->slots.setAudioRoute(decoder, t.channel, route, route) == 0) {
        tuner->slots.setMode(tuner, t.channel, previous);
        return STATUS_UNSUCCESSFUL;
    }
    // Comes after the route is set, so the rate read from the decoder is the one that goes with
    // the new mode.
    SettersOf(t.device).Set(t.device->chip, StreamSetter::kAudioInputRate, t.channel,
                            AudioRateCode(decoder, t.channel));
    r->mode = in.Mode;
    return STATUS_SUCCESS;
}

// Returns the standard last stored by TunerStandardSet or set elsewhere in the device state, not a
// detected one.
NTSTATUS TunerStandardGet(const AnalogTarget& t, KSPROPERTY_TUNER_STANDARD_S* out) {
    ChannelLockHold hold(t.device, t.index);
    if (!RecordOf(t) || !StandardSlotOf(t)) {
        return STATUS_UNSUCCESSFUL;
    }
    out->Standard = t.device->videoStandard[t.channel];
    return STATUS_SUCCESS;
}

// The chip stream (while stopped), the tuner and the decoder take the standard in turn; a refusal puts back
// what the earlier steps had taken, so the hardware keeps the standard that stays stored.
NTSTATUS TunerStandardSet(const AnalogTarget& t, const KSPROPERTY_TUNER_STANDARD_S& in) {
    ChannelLockHold hold(t.device, t.index);
    const TunerRecord* r = RecordOf(t);
    const TunerModeCaps* e = r ? ModeEntry(*r, r->mode) : nullptr;
    // One shared bit with the current mode's standards is enough. A request for PAL-B (0x10) where
    // only NTSC-M (0x1) is supported gives 0 and is refused.
    if (!e || (in.Standard & e->standardsSupported) == 0 || !StandardSlotOf(t)) {
        return STATUS_UNSUCCESSFUL;
    }
    DeviceState* device = t.device;
    const ULONG current = device->videoStandard[t.channel];
    const auto code = static_cast<ULONG>(VideoStandardToChip(in.Standard));
    StreamSetterPort& setters = SettersOf(device);
    const bool running = EncoderStreamRunning(device, t.index);
    // The chip's standard is left alone while its stream runs, so only a standard compatible with
    // the current one may pass on to the tuner and decoder.
    if (running) {
        if (!StandardsCompatible(current, in.Standard)) {
            return STATUS_UNSUCCESSFUL;
        }
    } else if (setters.Set(device->chip, StreamSetter::kVideoStandard, t.channel, code) != STATUS_SUCCESS) {
        return STATUS_UNSUCCESSFUL;
    }
    // Has work to do only if the chip was changed above. It restores from the stored standard,
    // which is not overwritten until the end.
    auto undoChip = [&] {
        if (!running) {
            setters.Set(device->chip, StreamSetter::kVideoStandard, t.channel,
                        static_cast<ULONG>(VideoStandardToChip(current)));
        }
    };
    TunerModule* tuner = device->tuner;
    // A missing setter counts as a refusal, just like a failed call.
    if (!tuner->slots.setStandard || tuner->slots.setStandard(tuner, t.channel, in.Standard) == 0) {
        undoChip();
        return STATUS_UNSUCCESSFUL;
    }
    DecoderModule* decoder = device->decoder;
    if (!decoder || !decoder->slots.setVideoStandard ||
        decoder->slots.setVideoStandard(decoder, t.channel, static_cast<LONG>(in.Standard)) == 0) {
        // Undone in reverse order: first the tuner, then the chip.
        tuner->slots.setStandard(tuner, t.channel, current);
        undoChip();
        return STATUS_UNSUCCESSFUL;
    }
    // Stored once all steps have accepted it. TunerFrequencySet later sends this value to the
    // decoder.
    device->videoStandard[t.channel] = in.Standard;
    return STATUS_SUCCESS;
}

NTSTATUS TunerFrequencyGet(const AnalogTarget& t, KSPROPERTY_TUNER_FREQUENCY_S* out) {
    ChannelLockHold hold(t.device, t.index);
    const TunerRecord* r = RecordOf(t);
    if (!r) {
        return STATUS_UNSUCCESSFUL;
    }
    out->Frequency = r->frequency;
    // One frequency is kept per tuner, so both fields report the same value.
    out->LastFrequency = r->frequency;
    out->TuningFlags = r->tuningFlags;
    out->Channel = r->channel;
    out->Country = r->country;
    return STATUS_SUCCESS;
}

// Tunes within the current mode's range. The decoder takes the channel's standard again first, with the
// requested country already in the record (the tuner reads it); a failure restores the country, so the
// record keeps the previous tuning whole.
NTSTATUS TunerFrequencySet(const AnalogTarget& t, const KSPROPERTY_TUNER_FREQUENCY_S& in) {
    ChannelLockHold hold(t.device, t.index);
    TunerRecord* r = RecordOf(t);
    const TunerModeCaps* e = r ? ModeEntry(*r, r->mode) : nullptr;
    // Both limits are included: with a range of 100 to 200, 200 is accepted and 201 is refused.
    if (!e || in.Frequency < e->minFrequency || in.Frequency > e->maxFrequency) {
        return STATUS_UNSUCCESSFUL;
    }
    TunerModule* tuner = t.device->tuner;
    if (!tuner->slots.setFrequency || !StandardSlotOf(t)) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG oldCountry = r->country;
    r->country = in.Country;
    DecoderModule* decoder = t.device->decoder;
    // The chain stops at the first failure, so the tuner is not retuned unless the decoder took
    // the standard. A missing decoder makes the request fail.
    const bool tuned = decoder && decoder->slots.setVideoStandard &&
                       decoder->slots.setVideoStandard(
                           decoder, t.channel, static_cast<LONG>(t.device->videoStandard[t.channel])) &&
                       tuner->slots.setFrequency(tuner, t.channel, in.Frequency);
    if (!tuned) {
        r->country = oldCountry;
        return STATUS_UNSUCCESSFUL;
    }
    // Channel, frequency and flags are written only after tuning succeeded, which is why the
    // country alone needs restoring above.
    r->channel = in.Channel;
    r->frequency = in.Frequency;
    r->tuningFlags = in.TuningFlags;
    return STATUS_SUCCESS;
}

// The tuner has a single input, so index 0 is accepted and changes nothing.
NTSTATUS TunerInputSet(const AnalogTarget& t, const KSPROPERTY_TUNER_INPUT_S& in) {
    return RecordOf(t) && in.InputIndex == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Frequency comes from the record, while signal strength and PLL offset are read from the tuner at
// each call.
NTSTATUS TunerStatusGet(const AnalogTarget& t, KSPROPERTY_TUNER_STATUS_S* out) {
    ChannelLockHold hold(t.device, t.index);
    const TunerRecord* r = RecordOf(t);
    if (!r) {
        return STATUS_UNSUCCESSFUL;
    }
    TunerModule* tuner = t.device->tuner;
    out->CurrentFrequency = r->frequency;
    out->Busy = 0;
    out->PLLOffset = 0;
    if (!tuner->slots.getLock) {
        return STATUS_UNSUCCESSFUL;
    }
    // FM radio reports lock only; its PLL offset stays 0 and the offset slot is not needed.
    if (r->mode == KSPROPERTY_TUNER_MODE_FM_RADIO) {
        return tuner->slots.getLock(tuner, t.channel, &out->SignalStrength) ? STATUS_SUCCESS
                                                                            : STATUS_UNSUCCESSFUL;
    }
    if (!tuner->slots.getPllOffset || tuner->slots.getLock(tuner, t.channel, &out->SignalStrength) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // Without a signal the offset is not read, and the request still succeeds with PLLOffset 0.
    if (out->SignalStrength == 0) {
        return STATUS_SUCCESS;
    }
    LONG offset = 0;
    if (tuner->slots.getPllOffset(tuner, t.channel, &offset) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // Reduced to a direction: 7 becomes 1 and -3 becomes -1. The field is unsigned, so -1 is
    // stored as 0xFFFFFFFF.
    out->PLLOffset = static_cast<ULONG>(offset < -1 ? -1 : offset > 1 ? 1 : offset);
    return STATUS_SUCCESS;
}

}  // namespace analog

// ---- The handlers the tuner table names.

using analog::DataRecord;
using analog::OnTarget;
using analog::RequestRecord;

// This handler shares its name with the worker function, so the analog:: prefix is what selects
// the worker instead of this overload set.
NTSTATUS TunerCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerCapsGet(t, DataRecord<KSPROPERTY_TUNER_CAPS_S>(data));
    });
}

NTSTATUS TunerModeCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        // The mode is an input here: it comes from the request record, while the capabilities go
        // to the data buffer.
        return analog::TunerModeCapsGet(t, RequestRecord<KSPROPERTY_TUNER_MODE_CAPS_S>(request).Mode,
                                        DataRecord<KSPROPERTY_TUNER_MODE_CAPS_S>(data));
    });
}

NTSTATUS TunerModeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerModeGet(t, DataRecord<KSPROPERTY_TUNER_MODE_S>(data));
    });
}

// For a set request the data buffer carries the new value, so it is read rather than filled.
NTSTATUS TunerSetModeProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerModeSet(t, *DataRecord<KSPROPERTY_TUNER_MODE_S>(data));
    });
}

NTSTATUS TunerStandardGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerStandardGet(t, DataRecord<KSPROPERTY_TUNER_STANDARD_S>(data));
    });
}

NTSTATUS TunerSetStandardProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerStandardSet(t, *DataRecord<KSPROPERTY_TUNER_STANDARD_S>(data));
    });
}

NTSTATUS TunerFrequencyGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerFrequencyGet(t, DataRecord<KSPROPERTY_TUNER_FREQUENCY_S>(data));
    });
}

NTSTATUS TunerSetFrequencyProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerFrequencySet(t, *DataRecord<KSPROPERTY_TUNER_FREQUENCY_S>(data));
    });
}

// Answers input 0 for an existing tuner, matching the one index TunerInputSet accepts. It needs no
// worker function because nothing is stored.
NTSTATUS TunerInputGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        if (!t.device->tuner || t.index >= t.device->tuner->tunerCount) {
            return STATUS_UNSUCCESSFUL;
        }
        DataRecord<KSPROPERTY_TUNER_INPUT_S>(data)->InputIndex = 0;
        return STATUS_SUCCESS;
    });
}

NTSTATUS TunerInputSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerInputSet(t, *DataRecord<KSPROPERTY_TUNER_INPUT_S>(data));
    });
}

NTSTATUS TunerStatusGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TunerStatusGet(t, DataRecord<KSPROPERTY_TUNER_STATUS_S>(data));
    });
}

}  // namespace zq2avs
