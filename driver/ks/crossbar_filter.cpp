// The crossbar filter: its context and PROPSETID_VIDCAP_CROSSBAR. Routes go to the decoder module; the
// context and the channel's route kinds change only once the decoder has taken a route.

#include <atomic>
#include <cstring>

#include "driver/ks/analog_properties.h"
#include "driver/ks/analog_request.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/property_handlers.h"
#include "driver/ks/stream_setter_port.h"

namespace zq2avs {

namespace {

// Releases the context both on the early failure paths of the create handler and as the object
// bag's free callback. The tag has to stay the one the block was allocated with.
void FreeCrossbarContext(PVOID context) {
    ExFreePoolWithTag(context, kTagCrossbarContext);
}

// One input pin: its connector, the pin related to it, and the decoder's route code with the route kind it
// stands for (code 0: no decoder takes this input).
struct CrossbarInput {
    // The connector and the related pin are only reported to callers. The related pin is itself a
    // row number in the same table.
    ULONG pinType;
    ULONG relatedPin;
    LONG code;
    ULONG kind;
};

// A row's position is the input pin index, and the video rows come first: here 0 to 2 are video, 3
// and 4 audio. Composite and S-Video both relate to row 4, the line input, which can name only one
// partner and names row 2. Moving a row means changing the related pins and LastVideoInput with
// it.
constexpr CrossbarInput kSevenPinInputs[] = {
    {KS_PhysConn_Video_Tuner, 3, DECODER_VIDEO_TUNER, kVideoKindTuner},
    {KS_PhysConn_Video_Composite, 4, DECODER_VIDEO_INPUT2, kVideoKindComposite},
    {KS_PhysConn_Video_SVideo, 4, DECODER_VIDEO_INPUT3, kVideoKindSVideo},
    {KS_PhysConn_Audio_Tuner, 0, DECODER_AUDIO_TUNER, kAudioKindTuner},
    {KS_PhysConn_Audio_Line, 2, DECODER_AUDIO_LINE, kAudioKindLine},
};

// The second composite and S-Video inputs have no decoder input behind them: no decoder of these boards
// selects more than three video inputs.
constexpr CrossbarInput kTenPinInputs[] = {
    {KS_PhysConn_Video_Tuner, 5, DECODER_VIDEO_TUNER, kVideoKindTuner},
    {KS_PhysConn_Video_Composite, 6, DECODER_VIDEO_INPUT2, kVideoKindComposite},
    {KS_PhysConn_Video_SVideo, 6, DECODER_VIDEO_INPUT3, kVideoKindSVideo},
    {KS_PhysConn_Video_Composite, 7, 0, kVideoKindComposite},
    {KS_PhysConn_Video_SVideo, 7, 0, kVideoKindSVideo},
    {KS_PhysConn_Audio_Tuner, 0, DECODER_AUDIO_TUNER, kAudioKindTuner},
    {KS_PhysConn_Audio_Line, 2, DECODER_AUDIO_LINE, kAudioKindLine},
    {KS_PhysConn_Audio_Line, 4, DECODER_AUDIO_LINE2, kAudioKindLine},
};

// The returned pointer carries no length, so callers check the input against the context's
// inputCount before indexing. ContextOf lets through board types 1 and 2 only, so the fallback
// here stands for type 1.
const CrossbarInput* InputsOf(const CrossbarContext& c) {
    return c.boardType == 2 ? kTenPinInputs : kSevenPinInputs;
}

// Inputs up to this one are video and those after it audio, which holds only while the tables keep
// that order. Input 4 is S-Video on board type 2 but audio line on type 1.
ULONG LastVideoInput(const CrossbarContext& c) {
    return c.boardType == 2 ? 4 : 2;
}

}  // namespace

// Builds the context for one channel and hands it to the filter's object bag. Every failure before
// the bag accepts it frees it by hand, and filter->Context is set last, so a failed create never
// publishes a freed block.
NTSTATUS CrossbarFilterCreate(PKSFILTER filter, PIRP) {
    DeviceState* state = filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
    const LONG index = FilterIndexFromReference(filter);
    // The index later selects an inputKinds entry, so an out-of-range one is refused before
    // anything is allocated.
    if (!state || index < 0 || static_cast<ULONG>(index) >= kChannels) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* context = static_cast<CrossbarContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(CrossbarContext), kTagCrossbarContext));
    if (!context) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(context, 0, sizeof *context);
    if (!CrossbarContextInit(context, BoardTypeFromPci(state->chip, nullptr, static_cast<ULONG>(index)))) {
        FreeCrossbarContext(context);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->device = state;
    context->filter = filter;
    // From here the bag owns the context and releases it through FreeCrossbarContext, so nothing
    // else may free it directly once this succeeds.
    if (!NT_SUCCESS(KsAddItemToObjectBag(filter->Bag, context, FreeCrossbarContext))) {
        FreeCrossbarContext(context);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    {
        // The channel's kinds start again at the tuner each time the filter is created. The lock
        // is the one CrossbarRouteSet holds when it changes them.
        ChannelLockHold hold(state, static_cast<ULONG>(index));
        state->inputKinds[index] = {kVideoKindTuner, kAudioKindTuner};
    }
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS CrossbarFilterClose(PKSFILTER filter, PIRP) {
    if (filter && filter->Context) {
        // TRUE makes the bag call the free callback, so the context is gone after this line.
        // Clearing the pointer then keeps ContextOf from returning freed memory and turns a
        // repeated close into a no-op.
        KsRemoveItemFromObjectBag(filter->Bag, filter->Context, TRUE);
        filter->Context = nullptr;
    }
    return STATUS_SUCCESS;
}

namespace analog {

namespace {

// Yields null when there is no filter, no context or a board type without an input table, so the
// callers need one check before using InputsOf.
CrossbarContext* ContextOf(const AnalogTarget& t) {
    auto* c = t.filter ? static_cast<CrossbarContext*>(t.filter->Context) : nullptr;
    return c && (c->boardType == 1 || c->boardType == 2) ? c : nullptr;
}

DecoderModule* DecoderOf(const AnalogTarget& t) {
    return t.device ? t.device->decoder : nullptr;
}

// Waits, in slices so that a removal is noticed, until the card is back at D0; at most kPowerGateWaitMs.
NTSTATUS WaitForPower(DeviceState* device) {
    constexpr LONGLONG kSliceMs = 50;
    chip::ChipContext* chip = device->chip;
    if (!chip) {
        return STATUS_DEVICE_NOT_READY;
    }
    for (LONGLONG waited = 0;; waited += kSliceMs) {
        // OR with 0 is an atomic read that leaves the flag unchanged.
        if (InterlockedOr(&device->removing, 0) != 0) {
            return STATUS_DEVICE_NOT_READY;
        }
        LARGE_INTEGER timeout;
        // The first pass only polls. Later passes wait a slice, given as a negative and therefore
        // relative time in 100 ns units: 50 ms is -500000.
        timeout.QuadPart = waited == 0 ? 0 : -kSliceMs * 10000;
        // A timeout returns STATUS_TIMEOUT, which NT_SUCCESS would also accept, so the result is
        // compared with STATUS_SUCCESS itself.
        if (KeWaitForSingleObject(&chip->powerGate, Executive, KernelMode, FALSE, &timeout) ==
            STATUS_SUCCESS) {
            // Removal may have begun during the wait, so the flag is read once more before the
            // card is reported ready.
            return InterlockedOr(&device->removing, 0) != 0 ? STATUS_DEVICE_NOT_READY : STATUS_SUCCESS;
        }
        // Tested after the wait, so the last slice counts in full. With a limit of 100 the loop
        // polls once, waits two slices of 50 ms and then gives up.
        if (waited >= kPowerGateWaitMs) {
            return STATUS_DEVICE_NOT_READY;
        }
    }
}

// Called with the channel lock held and an input already checked against inputCount. The caller
// has set canRoute to 0, so a refusal leaves it at 0 and the previous route on record.
NTSTATUS RouteVideo(const AnalogTarget& t, CrossbarContext& c, ULONG input, ULONG* canRoute) {
    const CrossbarInput& in = InputsOf(c)[input];
    DecoderModule* decoder = DecoderOf(t);
    if (in.code == 0 || !decoder || !decoder->slots.setVideoInput ||
        decoder->slots.setVideoInput(decoder, t.channel, in.code, 0) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    c.videoInput = input;
    t.device->inputKinds[t.index].video = in.kind;
    *canRoute = 1;
    return STATUS_SUCCESS;
}

// Has the same preconditions as RouteVideo. After the route is taken it also passes the audio
// input rate to the chip stream, and the status returned is that of this last step.
NTSTATUS RouteAudio(const AnalogTarget& t, CrossbarContext& c, ULONG input, ULONG* canRoute) {
    const CrossbarInput& in = InputsOf(c)[input];
    DecoderModule* decoder = DecoderOf(t);
    // The channel is checked here because it indexes the decoder's channels array below.
    if (in.code == 0 || !decoder || !decoder->slots.setAudioRoute || t.channel >= kDecoderMaxChannels) {
        return STATUS_UNSUCCESSFUL;
    }
    DecoderChannelState& ch = decoder->channels[t.channel];
    // Kept so that a refused route can put the value back. A route that is taken leaves the field
    // at 0.
    const LONG hold = ch.holdAudioStandard;
    // Cleared so that the route change also sets the audio standard up.
    ch.holdAudioStandard = 0;
    if (decoder->slots.setAudioRoute(decoder, t.channel, in.code, ch.audioRoute) == 0) {
        ch.holdAudioStandard = hold;
        return STATUS_UNSUCCESSFUL;
    }
    c.audioInput = input;
    t.device->inputKinds[t.index].audio = in.kind;
    *canRoute = 1;
    // Stays 0 when the decoder has no slot for the rate, and 0 selects setting 1 just as 48000
    // does. Only 32000 selects 2.
    ULONG hertz = 0;
    if (decoder->slots.getAudioSampleRate) {
        decoder->slots.getAudioSampleRate(decoder, t.channel, &hertz);
    }
    return SettersOf(t.device).Set(t.device->chip, StreamSetter::kAudioInputRate, t.channel,
                                   hertz == 32000 ? 2 : 1);
}

}  // namespace

NTSTATUS CrossbarCapsGet(const AnalogTarget& t, KSPROPERTY_CROSSBAR_CAPS_S* out) {
    const CrossbarContext* c = ContextOf(t);
    if (!c) {
        return STATUS_UNSUCCESSFUL;
    }
    out->NumberOfInputs = c->inputCount;
    out->NumberOfOutputs = c->outputCount;
    return STATUS_SUCCESS;
}

// The index counts within one direction, while the filter numbers its pins with all inputs first
// and the outputs after them. With five inputs, output 1 is pin 6, and that filter-wide number is
// what the reply's Index holds.
NTSTATUS CrossbarPinInfoGet(const AnalogTarget& t, ULONG direction, ULONG index,
                            KSPROPERTY_CROSSBAR_PININFO_S* out) {
    const CrossbarContext* c = ContextOf(t);
    if (!c) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG pin = 0;
    if (direction == KSPIN_DATAFLOW_IN && index < c->inputCount) {
        pin = index;
        out->PinType = InputsOf(*c)[index].pinType;
        out->RelatedPinIndex = InputsOf(*c)[index].relatedPin;
    } else if (direction == KSPIN_DATAFLOW_OUT && index < c->outputCount) {
        pin = c->inputCount + index;
        out->PinType = index == 0 ? KS_PhysConn_Video_VideoDecoder : KS_PhysConn_Audio_AudioDecoder;
        // The two outputs name each other, by their index among the outputs.
        out->RelatedPinIndex = index == 0 ? 1 : 0;
    } else {
        return STATUS_UNSUCCESSFUL;
    }
    const KSFILTER_DESCRIPTOR* d = t.filter->Descriptor;
    if (!d || pin >= d->PinDescriptorsCount || !PinMedium(t.filter, pin, &out->Medium)) {
        return STATUS_UNSUCCESSFUL;
    }
    // The array is stepped by the size the descriptor states, because its entries may be larger
    // than the structure read here.
    const auto* pins = reinterpret_cast<const UCHAR*>(d->PinDescriptors);
    out->Direction =
        reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(pins + std::size_t{pin} * d->PinDescriptorSize)
            ->PinDescriptor.DataFlow;
    out->Index = pin;
    return STATUS_SUCCESS;
}

// Answers whether a route is possible without changing one. A pair that cannot be joined is a
// successful answer of 0; an error means that there is no usable context or that the decoder could
// not be asked.
NTSTATUS CrossbarCanRouteGet(const AnalogTarget& t, ULONG input, ULONG output, ULONG* canRoute) {
    *canRoute = 0;
    const CrossbarContext* c = ContextOf(t);
    if (!c) {
        return STATUS_UNSUCCESSFUL;
    }
    // Muting is a request of its own, not a row of the input table, so it is recognised before the
    // range check and needs no decoder query.
    if (input == kCrossbarMuted && output == c->audioOutput) {
        *canRoute = 1;
        return STATUS_SUCCESS;
    }
    if (input >= c->inputCount || output >= c->outputCount) {
        return STATUS_SUCCESS;
    }
    const bool video = input <= LastVideoInput(*c);
    if ((video && output != c->videoOutput) || (!video && output != c->audioOutput)) {
        return STATUS_SUCCESS;
    }
    const CrossbarInput& in = InputsOf(*c)[input];
    // An input with no decoder code answers 0 with success here, whereas an attempt to route it
    // fails in RouteVideo.
    if (in.code == 0) {
        return STATUS_SUCCESS;
    }
    DecoderModule* decoder = DecoderOf(t);
    auto ask = decoder ? (video ? decoder->slots.canRouteVideo : decoder->slots.canRouteAudio) : nullptr;
    ULONG possible = 0;
    if (!ask || ask(decoder, t.channel, in.code, &possible) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    *canRoute = possible != 0 ? 1 : 0;
    return STATUS_SUCCESS;
}

// Reports the route last recorded in the context and does not ask the decoder. For the audio
// output this can be kCrossbarMuted.
NTSTATUS CrossbarRouteGet(const AnalogTarget& t, ULONG output, ULONG* input) {
    ChannelLockHold hold(t.device, t.index);
    const CrossbarContext* c = ContextOf(t);
    if (!c || output >= c->outputCount) {
        return STATUS_UNSUCCESSFUL;
    }
    *input = output == c->videoOutput ? c->videoInput : c->audioInput;
    return STATUS_SUCCESS;
}

NTSTATUS CrossbarRouteSet(const AnalogTarget& t, ULONG input, ULONG output, ULONG* canRoute) {
    *canRoute = 0;
    CrossbarContext* c = ContextOf(t);
    if (!c) {
        return STATUS_UNSUCCESSFUL;
    }
    // The wait comes before the lock is taken, so a card that is slow to power up does not block
    // the channel's other lock users for that time.
    if (NTSTATUS s = WaitForPower(t.device); !NT_SUCCESS(s)) {
        return s;
    }
    ChannelLockHold hold(t.device, t.index);
    DecoderModule* decoder = DecoderOf(t);
    if (input == kCrossbarMuted && output == c->audioOutput) {
        if (!decoder || !decoder->slots.muteAudio || decoder->slots.muteAudio(decoder, t.channel) == 0) {
            return STATUS_UNSUCCESSFUL;
        }
        // Only the context records the mute; the channel's audio kind keeps its last routed value.
        c->audioInput = kCrossbarMuted;
        *canRoute = 1;
        return STATUS_SUCCESS;
    }
    if (input >= c->inputCount || output >= c->outputCount) {
        return STATUS_SUCCESS;
    }
    const bool video = input <= LastVideoInput(*c);
    if (video && output == c->videoOutput) {
        return RouteVideo(t, *c, input, canRoute);
    }
    if (!video && output == c->audioOutput) {
        return RouteAudio(t, *c, input, canRoute);
    }
    // Reached when a video input is paired with the audio output or the reverse. As with an index
    // out of range, the request succeeds and canRoute stays 0.
    return STATUS_SUCCESS;
}

}  // namespace analog

// ---- The handlers the crossbar table names.

using analog::DataRecord;
using analog::OnTarget;
using analog::RequestRecord;

NTSTATUS CrossbarCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        return analog::CrossbarCapsGet(t, DataRecord<KSPROPERTY_CROSSBAR_CAPS_S>(data));
    });
}

NTSTATUS CrossbarPinInfoGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        const auto& in = RequestRecord<KSPROPERTY_CROSSBAR_PININFO_S>(request);
        return analog::CrossbarPinInfoGet(t, static_cast<ULONG>(in.Direction), in.Index,
                                          DataRecord<KSPROPERTY_CROSSBAR_PININFO_S>(data));
    });
}

NTSTATUS CrossbarCanRouteGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        const auto& in = RequestRecord<KSPROPERTY_CROSSBAR_ROUTE_S>(request);
        auto* out = DataRecord<KSPROPERTY_CROSSBAR_ROUTE_S>(data);
        // Request and reply are separate records here, so the pin indices are copied across to
        // make the reply complete.
        out->IndexInputPin = in.IndexInputPin;
        out->IndexOutputPin = in.IndexOutputPin;
        return analog::CrossbarCanRouteGet(t, in.IndexInputPin, in.IndexOutputPin, &out->CanRoute);
    });
}

NTSTATUS CrossbarRouteGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        const auto& in = RequestRecord<KSPROPERTY_CROSSBAR_ROUTE_S>(request);
        auto* out = DataRecord<KSPROPERTY_CROSSBAR_ROUTE_S>(data);
        out->IndexOutputPin = in.IndexOutputPin;
        return analog::CrossbarRouteGet(t, in.IndexOutputPin, &out->IndexInputPin);
    });
}

NTSTATUS CrossbarRouteProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return OnTarget(irp, request, data, [&](const AnalogTarget& t) {
        // For a set the route arrives in the data record, so the indices are read from it and
        // CanRoute is written back into the same record.
        auto* in = DataRecord<KSPROPERTY_CROSSBAR_ROUTE_S>(data);
        return analog::CrossbarRouteSet(t, in->IndexInputPin, in->IndexOutputPin, &in->CanRoute);
    });
}

}  // namespace zq2avs
