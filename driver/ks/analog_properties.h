#pragma once
// The property sets of the tuner, TV-audio and crossbar filters and the capture filters' video-decoder,
// proc-amp and debug sets. Each handler resolves its request to an AnalogTarget and hands the caller's
// record to one of the procedures below, which tests also call directly.
//
// Every procedure that reads a channel's state and then changes it (tuner record, route kinds, standard,
// decoder channel state) holds that channel's lock, since the framework serialises requests only per filter
// and the tuner, TV-audio, crossbar and capture filters of a channel share that state.

#include "platform/ks/ks.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {

struct DeviceState;

// What a request reaches: the card, its filter, the filter index and the decoder channel behind it.
struct AnalogTarget {
    DeviceState* device = nullptr;
    PKSFILTER filter = nullptr;
    ULONG index = 0;
    ULONG channel = 0;
    // Capture filters: the filter's pin 0 has an instance out of stop.
    bool running = false;
};

// False when the request has no filter, the filter no started card, or an index outside 0..7.
bool AnalogTargetFromIrp(PIRP irp, AnalogTarget* target);

// ---- Crossbar context

inline constexpr ULONG kTagCrossbarContext = 0x58424152;  // "RABX" in memory
inline constexpr ULONG kTagTvAudioContext = 0x54564155;   // "UAVT" in memory
inline constexpr ULONG kCrossbarMuted = 0xFFFFFFFF;

struct CrossbarContext {
    DeviceState* device;
    PKSFILTER filter;
    ULONG videoInput;  // pin index
    ULONG audioInput;  // pin index; kCrossbarMuted while muted
    ULONG inputCount;
    ULONG outputCount;
    UCHAR logicalToPin[8];  // video tuner, composite 1, S-Video 1, composite 2, S-Video 2, audio tuner, line
                            // 1, 2
    ULONG videoOutput;
    ULONG audioOutput;
    ULONG boardType;  // 1 the 7-pin variant, 2 the 10-pin one
};

struct TvAudioContext {
    DeviceState* device;
    PKSFILTER filter;
};

// Fills a context for a board type (1 or 2); false for any other.
bool CrossbarContextInit(CrossbarContext* context, ULONG boardType);

// How long a route Set waits for the card to come back to D0.
inline constexpr LONGLONG kPowerGateWaitMs = 5000;

namespace analog {

// ---- Tuner (PROPSETID_TUNER)
NTSTATUS TunerCapsGet(const AnalogTarget& t, KSPROPERTY_TUNER_CAPS_S* out);
NTSTATUS TunerModeCapsGet(const AnalogTarget& t, ULONG mode, KSPROPERTY_TUNER_MODE_CAPS_S* out);
NTSTATUS TunerModeGet(const AnalogTarget& t, KSPROPERTY_TUNER_MODE_S* out);
NTSTATUS TunerModeSet(const AnalogTarget& t, const KSPROPERTY_TUNER_MODE_S& in);
NTSTATUS TunerStandardGet(const AnalogTarget& t, KSPROPERTY_TUNER_STANDARD_S* out);
NTSTATUS TunerStandardSet(const AnalogTarget& t, const KSPROPERTY_TUNER_STANDARD_S& in);
NTSTATUS TunerFrequencyGet(const AnalogTarget& t, KSPROPERTY_TUNER_FREQUENCY_S* out);
NTSTATUS TunerFrequencySet(const AnalogTarget& t, const KSPROPERTY_TUNER_FREQUENCY_S& in);
NTSTATUS TunerInputSet(const AnalogTarget& t, const KSPROPERTY_TUNER_INPUT_S& in);
NTSTATUS TunerStatusGet(const AnalogTarget& t, KSPROPERTY_TUNER_STATUS_S* out);

// ---- TV audio (PROPSETID_VIDCAP_TVAUDIO); the decoder is addressed by the filter index.
NTSTATUS TvAudioCapsGet(const AnalogTarget& t, KSPROPERTY_TVAUDIO_CAPS_S* out);
NTSTATUS TvAudioModesGet(const AnalogTarget& t, KSPROPERTY_TVAUDIO_S* out);
NTSTATUS TvAudioModeGet(const AnalogTarget& t, KSPROPERTY_TVAUDIO_S* out);
NTSTATUS TvAudioModeSet(const AnalogTarget& t, KSPROPERTY_TVAUDIO_S* inOut);
// The decoder's code of a KS mode; 0 when no mode matches.
ULONG TvAudioModeToDecoder(ULONG ksMode);
// The KS mode of a decoder's current-mode word; 0 when it maps to none.
ULONG TvAudioModeFromDecoder(ULONG decoderMode);

// ---- Crossbar (PROPSETID_VIDCAP_CROSSBAR), on the filter's CrossbarContext.
NTSTATUS CrossbarCapsGet(const AnalogTarget& t, KSPROPERTY_CROSSBAR_CAPS_S* out);
NTSTATUS CrossbarPinInfoGet(const AnalogTarget& t, ULONG direction, ULONG index,
                            KSPROPERTY_CROSSBAR_PININFO_S* out);
NTSTATUS CrossbarCanRouteGet(const AnalogTarget& t, ULONG input, ULONG output, ULONG* canRoute);
NTSTATUS CrossbarRouteGet(const AnalogTarget& t, ULONG output, ULONG* input);
NTSTATUS CrossbarRouteSet(const AnalogTarget& t, ULONG input, ULONG output, ULONG* canRoute);

// ---- Capture filter: video decoder and proc-amp.
NTSTATUS VideoDecoderStandardSet(const AnalogTarget& t, ULONG standard);
NTSTATUS VideoDecoderStatusGet(const AnalogTarget& t, KSPROPERTY_VIDEODECODER_STATUS_S* out);
NTSTATUS ProcAmpGet(const AnalogTarget& t, ULONG propertyId, KSPROPERTY_VIDEOPROCAMP_S* out);
NTSTATUS ProcAmpSet(const AnalogTarget& t, ULONG propertyId, LONG value);

// ---- Debug set on one card's chip: the record after the header, then `length` data bytes.
struct DebugAccess {
    ULONG tag;
    ULONG kind;  // 1 chip memory, 2 chip register
    ULONG length;
    ULONG address;
};
static_assert(sizeof(DebugAccess) == 16);
inline constexpr ULONG kDebugKindMemory = 1;
inline constexpr ULONG kDebugKindRegister = 2;

// `reply` holds `replyLength` bytes; *returned is the reply's length on success.
NTSTATUS DebugMemoryRead(DeviceState* device, const DebugAccess& request, UCHAR* reply, ULONG replyLength,
                         ULONG_PTR* returned);
NTSTATUS DebugRegisterRead(DeviceState* device, const DebugAccess& request, UCHAR* reply, ULONG replyLength,
                           ULONG_PTR* returned);
// `data` is the whole Set data of `dataLength` bytes: the record, then the bytes to write.
NTSTATUS DebugMemoryWrite(DeviceState* device, const UCHAR* data, ULONG dataLength);
NTSTATUS DebugRegisterWrite(DeviceState* device, const UCHAR* data, ULONG dataLength);

}  // namespace analog

}  // namespace zq2avs
