// The TV-audio filter: its context and PROPSETID_VIDCAP_TVAUDIO over the decoder module, which it addresses
// by the filter index.

#include <cstring>

#include "driver/ks/analog_properties.h"
#include "driver/ks/analog_request.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/property_handlers.h"

namespace zq2avs {

namespace {

// Manages the TV-audio filter's context and answers its property requests by translating between
// KS mode flags and the decoder's. Create ties the context to the device state and puts it in the
// filter's object bag, with this routine as its free callback; close removes it. A property
// request enters through a handler at the end, passes OnTvAudio, which refuses it when the filter
// has no context, and reaches the worker of the same name or purpose in the analog namespace. The
// workers call the decoder module's slots with the target's index and fail when the slot is
// absent.
void FreeTvAudioContext(PVOID context) {
    ExFreePoolWithTag(context, kTagTvAudioContext);
}

}  // namespace

NTSTATUS TvAudioFilterCreate(PKSFILTER filter, PIRP) {
    DeviceState* state = filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
    // The filter needs a tuner module on the card, although its properties go to the decoder.
    if (!state || !state->tuner) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* context = static_cast<TvAudioContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(TvAudioContext), kTagTvAudioContext));
    if (!context) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->device = state;
    context->filter = filter;
    // Once added, the context belongs to the bag, which frees it with the filter if close has not
    // done so. If adding fails, it is still ours and must be freed here.
    if (NTSTATUS s = KsAddItemToObjectBag(filter->Bag, context, FreeTvAudioContext); !NT_SUCCESS(s)) {
        FreeTvAudioContext(context);
        return s;
    }
    // Set last, so a failed create never leaves the filter pointing at freed memory.
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS TvAudioFilterClose(PKSFILTER filter, PIRP) {
    if (filter && filter->Context) {
        // TRUE makes the bag call FreeTvAudioContext, so an explicit free here would be a second
        // one. Clearing the pointer makes a repeated close do nothing.
        KsRemoveItemFromObjectBag(filter->Bag, filter->Context, TRUE);
        filter->Context = nullptr;
    }
    return STATUS_SUCCESS;
}

namespace analog {

namespace {

// Decoder mode bits and the KS bits they stand for.
struct ModeBit {
    ULONG decoder;
    ULONG ks;
};
constexpr ModeBit kModeBits[] = {
    {DECODER_AUDIO_MODE_LANG_A, KS_TVAUDIO_MODE_LANG_A}, {DECODER_AUDIO_MODE_LANG_C, KS_TVAUDIO_MODE_LANG_C},
    {DECODER_AUDIO_MODE_LANG_B, KS_TVAUDIO_MODE_LANG_B}, {DECODER_AUDIO_MODE_MONO, KS_TVAUDIO_MODE_MONO},
    {DECODER_AUDIO_MODE_STEREO, KS_TVAUDIO_MODE_STEREO},
};

// Translates each flag on its own, so combinations survive; decoder bits without a table row are
// dropped.
ULONG ToKs(ULONG decoderFlags) {
    ULONG ks = 0;
    for (const ModeBit& b : kModeBits) {
        if (decoderFlags & b.decoder) {
            ks |= b.ks;
        }
    }
    return ks;
}

// Mono is the fallback: a word with neither bit set still gives mono.
ULONG MonoOrStereo(ULONG decoderFlags) {
    return decoderFlags & DECODER_AUDIO_MODE_STEREO ? KS_TVAUDIO_MODE_STEREO : KS_TVAUDIO_MODE_MONO;
}

DecoderModule* DecoderOf(const AnalogTarget& t) {
    return t.device ? t.device->decoder : nullptr;
}

}  // namespace

// First match wins: with a language, mono before stereo; without one, stereo before mono.
ULONG TvAudioModeToDecoder(ULONG ks) {
    // Used for languages A and C only. It may be 0, so LANG_A alone is sent without a mono or
    // stereo bit.
    const ULONG withLanguage = ks & KS_TVAUDIO_MODE_MONO     ? DECODER_AUDIO_MODE_MONO
                               : ks & KS_TVAUDIO_MODE_STEREO ? DECODER_AUDIO_MODE_STEREO
                                                             : 0;
    if (ks & KS_TVAUDIO_MODE_LANG_A) {
        return DECODER_AUDIO_MODE_LANG_A | withLanguage;
    }
    if (ks & KS_TVAUDIO_MODE_LANG_C) {
        return DECODER_AUDIO_MODE_LANG_C | withLanguage;
    }
    if (ks & KS_TVAUDIO_MODE_LANG_B) {
        // Language B is always paired with mono: LANG_B with STEREO becomes LANG_B with MONO.
        return DECODER_AUDIO_MODE_LANG_B | DECODER_AUDIO_MODE_MONO;
    }
    return ks & KS_TVAUDIO_MODE_STEREO ? DECODER_AUDIO_MODE_STEREO
           : ks & KS_TVAUDIO_MODE_MONO ? DECODER_AUDIO_MODE_MONO
                                       : 0;
}

// Reduces a decoder word to one mode, testing language C before A, while TvAudioModeToDecoder
// tests A before C. A round trip can add a bit: LANG_A alone comes back as LANG_A with MONO. Zero
// means no known mode bit was set.
ULONG TvAudioModeFromDecoder(ULONG d) {
    if (d & DECODER_AUDIO_MODE_LANG_C) {
        return KS_TVAUDIO_MODE_LANG_C | MonoOrStereo(d);
    }
    if (d & DECODER_AUDIO_MODE_LANG_A) {
        return KS_TVAUDIO_MODE_LANG_A | MonoOrStereo(d);
    }
    if (d & DECODER_AUDIO_MODE_LANG_B) {
        return KS_TVAUDIO_MODE_LANG_B | KS_TVAUDIO_MODE_MONO;
    }
    if (d & DECODER_AUDIO_MODE_STEREO) {
        return KS_TVAUDIO_MODE_STEREO;
    }
    if (d & DECODER_AUDIO_MODE_MONO) {
        return KS_TVAUDIO_MODE_MONO;
    }
    return 0;
}

NTSTATUS TvAudioCapsGet(const AnalogTarget& t, KSPROPERTY_TVAUDIO_CAPS_S* out) {
    DecoderModule* decoder = DecoderOf(t);
    if (!decoder || !decoder->slots.getTvAudioCaps) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG caps = 0;
    // The slot's result is not tested; if it writes nothing, caps stays 0 and no capabilities are
    // reported.
    decoder->slots.getTvAudioCaps(decoder, t.index, &caps);
    out->Capabilities = ToKs(caps);
    // Pin 0 is the filter's input and pin 1 its output.
    PinMedium(t.filter, 0, &out->InputMedium);
    PinMedium(t.filter, 1, &out->OutputMedium);
    return STATUS_SUCCESS;
}

NTSTATUS TvAudioModesGet(const AnalogTarget& t, KSPROPERTY_TVAUDIO_S* out) {
    DecoderModule* decoder = DecoderOf(t);
    ULONG modes = 0;
    if (!decoder || !decoder->slots.getAudioModes ||
        decoder->slots.getAudioModes(decoder, t.index, &modes) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // All languages present are kept, but mono and stereo are reduced to one. LANG_A, LANG_B, MONO
    // and STEREO together give LANG_A, LANG_B and STEREO; a word of 0 gives MONO.
    out->Mode = (ToKs(modes) & (KS_TVAUDIO_MODE_LANG_A | KS_TVAUDIO_MODE_LANG_B | KS_TVAUDIO_MODE_LANG_C)) |
                MonoOrStereo(modes);
    return STATUS_SUCCESS;
}

// A decoder word that names no mode is refused rather than answered with a mode never written.
NTSTATUS TvAudioModeGet(const AnalogTarget& t, KSPROPERTY_TVAUDIO_S* out) {
    DecoderModule* decoder = DecoderOf(t);
    ULONG mode = 0;
    if (!decoder || !decoder->slots.getAudioMode ||
        decoder->slots.getAudioMode(decoder, t.index, &mode) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // The single-mode translation is used here, unlike in TvAudioModesGet, because the answer is
    // the current mode and not a set of choices.
    const ULONG ks = TvAudioModeFromDecoder(mode);
    if (ks == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    out->Mode = ks;
    return STATUS_SUCCESS;
}

NTSTATUS TvAudioModeSet(const AnalogTarget& t, KSPROPERTY_TVAUDIO_S* inOut) {
    const ULONG code = TvAudioModeToDecoder(inOut->Mode);
    DecoderModule* decoder = DecoderOf(t);
    // A request without a known mode bit translates to 0 and is refused before the lock is taken
    // or the decoder called.
    if (code == 0 || !decoder || !decoder->slots.setAudioMode) {
        return STATUS_UNSUCCESSFUL;
    }
    // Held until the return, so the slot call runs under the channel's lock. The device is not
    // null here, because DecoderOf found a decoder through it.
    ChannelLockHold hold(t.device, t.index);
    return decoder->slots.setAudioMode(decoder, t.index, code) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace analog

// ---- The handlers the TV-audio table names: each needs the filter's context.

namespace {

template <class Procedure>
NTSTATUS OnTvAudio(PIRP irp, PKSIDENTIFIER request, PVOID data, Procedure procedure) {
    return analog::OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        // Tested for each request, so properties fail once TvAudioFilterClose has cleared the
        // context.
        return t.filter->Context ? procedure(t) : STATUS_UNSUCCESSFUL;
    });
}

}  // namespace

NTSTATUS TvAudioCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTvAudio(irp, request, data, [&](const AnalogTarget& t) {
        // The analog:: qualifier picks the worker that takes a target; the unqualified name is
        // this handler.
        return analog::TvAudioCapsGet(t, analog::DataRecord<KSPROPERTY_TVAUDIO_CAPS_S>(data));
    });
}

NTSTATUS TvAudioModesGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTvAudio(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TvAudioModesGet(t, analog::DataRecord<KSPROPERTY_TVAUDIO_S>(data));
    });
}

NTSTATUS TvAudioModeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTvAudio(irp, request, data, [&](const AnalogTarget& t) {
        return analog::TvAudioModeGet(t, analog::DataRecord<KSPROPERTY_TVAUDIO_S>(data));
    });
}

NTSTATUS TvAudioSetModeProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTvAudio(irp, request, data, [&](const AnalogTarget& t) {
        // The record is only read: the mode actually sent to the decoder is not written back to
        // the caller.
        return analog::TvAudioModeSet(t, analog::DataRecord<KSPROPERTY_TVAUDIO_S>(data));
    });
}

}  // namespace zq2avs
