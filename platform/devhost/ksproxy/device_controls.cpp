/*
 * Turns COM calls on a crossbar, TV audio, a video decoder and a proc-amp into property requests
 * to the driver's filter. A call starts from a zeroed record, puts its arguments in, and lets the
 * FilterPart helpers carry it to the driver and turn the NTSTATUS into an HRESULT. Nothing is
 * cached here, so a getter asks the driver again on each call. Proc-amp ranges and defaults come
 * as variable-length replies, which two free functions parse with bounds checks before the results
 * are handed out.
 */
#include "platform/devhost/ksproxy/device_controls.h"

#include <cstring>

#include "platform/devhost/ksproxy/proxy_filter.h"

namespace ksproxy {

// Defined here because the header only forward-declares CKsProxy. The pointer is fetched again for
// each request, so a part created before the filter is loaded starts working once it is.
const KsObject* FilterPart::Object() const {
    return filter_.Object();
}

// ---- Crossbar

HRESULT CrossbarControl::get_PinCounts(LONG* outputCount, LONG* inputCount) {
    if (!outputCount || !inputCount) {
        return E_POINTER;
    }
    KSPROPERTY_CROSSBAR_CAPS_S caps{};
    // The outputs are written only after the driver has answered, so a failed call leaves the
    // caller's variables as they were.
    if (const HRESULT hr = GetRecord(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, &caps);
        FAILED(hr)) {
        return hr;
    }
    *outputCount = static_cast<LONG>(caps.NumberOfOutputs);
    *inputCount = static_cast<LONG>(caps.NumberOfInputs);
    return S_OK;
}

// S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED would take "cannot
// route" for a yes.
HRESULT CrossbarControl::CanRoute(LONG output, LONG input) {
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    // Indices are not range-checked here: -1 goes out as 0xFFFFFFFF and the driver judges it.
    route.IndexInputPin = static_cast<ULONG>(input);
    route.IndexOutputPin = static_cast<ULONG>(output);
    if (const HRESULT hr = GetRecord(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAN_ROUTE, &route);
        FAILED(hr)) {
        return hr;
    }
    return route.CanRoute ? S_OK : S_FALSE;
}

HRESULT CrossbarControl::Route(LONG output, LONG input) {
    // The driver takes a route it cannot make as a request that routes nothing: such a pair is refused
    // here and nothing is sent.
    if (const HRESULT can = CanRoute(output, input); can != S_OK) {
        // A driver error passes through unchanged, while the S_FALSE of an impossible pair becomes
        // E_INVALIDARG, because S_FALSE would look like success to the caller.
        return FAILED(can) ? can : E_INVALIDARG;
    }
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.IndexInputPin = static_cast<ULONG>(input);
    route.IndexOutputPin = static_cast<ULONG>(output);
    return SetRecord(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, route);
}

// The output index travels in the request and the input index is read from the reply. An unrouted
// output answers 0xFFFFFFFF, which ReadField's cast to LONG turns into -1.
HRESULT CrossbarControl::get_IsRoutedTo(LONG output, LONG* input) {
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.IndexOutputPin = static_cast<ULONG>(output);
    // -1: routed to nothing
    return ReadField(
        PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, route,
        [](const auto& r) { return r.IndexInputPin; }, input);
}

HRESULT CrossbarControl::get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* physicalType) {
    if (!related || !physicalType) {
        return E_POINTER;
    }
    KSPROPERTY_CROSSBAR_PININFO_S info{};
    // Direction and index together name the pin, so input 0 and output 0 are different pins.
    info.Direction = isInput ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    info.Index = static_cast<ULONG>(index);
    if (const HRESULT hr = GetRecord(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO, &info);
        FAILED(hr)) {
        return hr;
    }
    *related = static_cast<LONG>(info.RelatedPinIndex);
    *physicalType = static_cast<LONG>(info.PinType);
    return S_OK;
}

// ---- TV audio

HRESULT TvAudioControl::GetHardwareSupportedTVAudioModes(LONG* modes) {
    return ReadField(
        PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CAPS, KSPROPERTY_TVAUDIO_CAPS_S{},
        [](const auto& r) { return r.Capabilities; }, modes);
}

HRESULT TvAudioControl::GetAvailableTVAudioModes(LONG* modes) {
    return ReadField(
        PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES, KSPROPERTY_TVAUDIO_S{},
        [](const auto& r) { return r.Mode; }, modes);
}

HRESULT TvAudioControl::get_TVAudioMode(LONG* mode) {
    return ReadField(
        PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, KSPROPERTY_TVAUDIO_S{},
        [](const auto& r) { return r.Mode; }, mode);
}

HRESULT TvAudioControl::put_TVAudioMode(LONG mode) {
    KSPROPERTY_TVAUDIO_S value{};
    value.Mode = static_cast<ULONG>(mode);
    return SetRecord(PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, value);
}

// ---- Video decoder

HRESULT DecoderControl::Value(ULONG id, LONG* value) const {
    return ReadField(
        PROPSETID_VIDCAP_VIDEODECODER, id, KSPROPERTY_VIDEODECODER_S{}, [](const auto& r) { return r.Value; },
        value);
}

// Counterpart of Value. The number is passed on unchecked, so an unsupported setting shows up only
// as the driver's status.
HRESULT DecoderControl::PutValue(ULONG id, LONG value) const {
    KSPROPERTY_VIDEODECODER_S record{};
    record.Value = static_cast<ULONG>(value);
    return SetRecord(PROPSETID_VIDCAP_VIDEODECODER, id, record);
}

HRESULT DecoderControl::get_AvailableTVFormats(LONG* standards) {
    return ReadField(
        PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS, KSPROPERTY_VIDEODECODER_CAPS_S{},
        [](const auto& r) { return r.StandardsSupported; }, standards);
}

HRESULT DecoderControl::put_TVFormat(LONG standard) {
    return PutValue(KSPROPERTY_VIDEODECODER_STANDARD, standard);
}

HRESULT DecoderControl::get_TVFormat(LONG* standard) {
    return Value(KSPROPERTY_VIDEODECODER_STANDARD, standard);
}

// Lock state and line count share one status record but are fetched by separate requests, so the
// two answers may describe different moments.
HRESULT DecoderControl::get_HorizontalLocked(LONG* locked) {
    return ReadField(
        PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, KSPROPERTY_VIDEODECODER_STATUS_S{},
        [](const auto& r) { return r.SignalLocked; }, locked);
}

HRESULT DecoderControl::put_VCRHorizontalLocking(LONG locking) {
    return PutValue(KSPROPERTY_VIDEODECODER_VCR_TIMING, locking);
}

HRESULT DecoderControl::get_VCRHorizontalLocking(LONG* locking) {
    return Value(KSPROPERTY_VIDEODECODER_VCR_TIMING, locking);
}

HRESULT DecoderControl::get_NumberOfLines(LONG* lines) {
    return ReadField(
        PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, KSPROPERTY_VIDEODECODER_STATUS_S{},
        [](const auto& r) { return r.NumberOfLines; }, lines);
}

HRESULT DecoderControl::put_OutputEnable(LONG enable) {
    return PutValue(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, enable);
}

HRESULT DecoderControl::get_OutputEnable(LONG* enable) {
    return Value(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, enable);
}

// ---- Proc-amp

bool SteppedRangeOf(std::span<const std::uint8_t> support, KSPROPERTY_STEPPING_LONG* range) {
    KSPROPERTY_DESCRIPTION description{};
    if (support.size() < sizeof description) {
        return false;
    }
    std::memcpy(&description, support.data(), sizeof description);
    std::size_t at = sizeof description;
    for (ULONG i = 0; i < description.MembersListCount; ++i) {
        KSPROPERTY_MEMBERSHEADER header{};
        // `at` never exceeds the size, because each advance is checked first; the unsigned
        // subtraction therefore cannot wrap.
        if (support.size() - at < sizeof header) {
            return false;
        }
        std::memcpy(&header, support.data() + at, sizeof header);
        at += sizeof header;
        // Multiplied in 64 bits: a size and count of 0x10000 each give 0x100000000, which in 32
        // bits would wrap to 0 and pass the check below.
        const std::uint64_t bytes = std::uint64_t{header.MembersSize} * header.MembersCount;
        if (bytes > support.size() - at) {
            return false;
        }
        // Lists flagged as plain ranges count too, provided a member is large enough to hold the
        // step as well as the bounds.
        if ((header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES ||
             header.MembersFlags == KSPROPERTY_MEMBER_RANGES) &&
            header.MembersCount > 0 && header.MembersSize >= sizeof *range) {
            std::memcpy(range, support.data() + at, sizeof *range);
            return true;
        }
        // Not a usable range: step over its members to the next header.
        at += static_cast<std::size_t>(bytes);
    }
    return false;
}

// Looks at the first list only and takes its first member. The smallest reply it accepts is 60
// bytes: 40 of description, 16 of header and a 4-byte value.
bool DefaultOf(std::span<const std::uint8_t> defaults, LONG* value) {
    KSPROPERTY_DESCRIPTION description{};
    KSPROPERTY_MEMBERSHEADER header{};
    if (defaults.size() < sizeof description + sizeof header) {
        return false;
    }
    std::memcpy(&description, defaults.data(), sizeof description);
    std::memcpy(&header, defaults.data() + sizeof description, sizeof header);
    // The size sum was checked above, so these subtractions cannot wrap. Only the first member has
    // to fit, since no later one is read.
    if (description.MembersListCount == 0 || header.MembersCount == 0 || header.MembersSize < sizeof *value ||
        defaults.size() - sizeof description - sizeof header < header.MembersSize) {
        return false;
    }
    std::memcpy(value, defaults.data() + sizeof description + sizeof header, sizeof *value);
    return true;
}

// Combines three driver answers: the range from basic support, the preset from the default values
// and the capability flags from the current record. All must succeed before an output is written.
HRESULT ProcAmpControl::GetRange(LONG property, LONG* minimum, LONG* maximum, LONG* step, LONG* defaultValue,
                                 LONG* capsFlags) {
    if (!minimum || !maximum || !step || !defaultValue || !capsFlags) {
        return E_POINTER;
    }
    const KsObject* object = Object();
    if (!object) {
        return E_UNEXPECTED;
    }
    // The basic support of the record's property: the record's own bytes as the instance.
    const KSPROPERTY_VIDEOPROCAMP_S probe{};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&probe);
    // GetBytes takes the set and id as separate arguments, so the instance is just what follows
    // the KSPROPERTY header in the record.
    const std::span<const std::uint8_t> instance(bytes + sizeof(KSPROPERTY), bytes + sizeof probe);
    std::vector<std::uint8_t> support;
    std::vector<std::uint8_t> defaults;
    const auto id = static_cast<ULONG>(property);
    if (const NTSTATUS s = object->GetBytes(PROPSETID_VIDCAP_VIDEOPROCAMP, id, KSPROPERTY_TYPE_BASICSUPPORT,
                                            instance, &support);
        !NT_SUCCESS(s)) {
        return HResultOf(s);
    }
    if (const NTSTATUS s = object->GetBytes(PROPSETID_VIDCAP_VIDEOPROCAMP, id, KSPROPERTY_TYPE_DEFAULTVALUES,
                                            instance, &defaults);
        !NT_SUCCESS(s)) {
        return HResultOf(s);
    }
    KSPROPERTY_STEPPING_LONG range{};
    LONG preset = 0;
    // A reply that arrived but is too short or lacks the lists is reported as a bad buffer size,
    // not as zeros that would pass for a real range.
    if (!SteppedRangeOf(support, &range) || !DefaultOf(defaults, &preset)) {
        return HResultOf(STATUS_INVALID_BUFFER_SIZE);
    }
    KSPROPERTY_VIDEOPROCAMP_S current{};
    if (const HRESULT hr = GetRecord(PROPSETID_VIDCAP_VIDEOPROCAMP, id, &current); FAILED(hr)) {
        return hr;
    }
    *minimum = range.Bounds.SignedMinimum;
    *maximum = range.Bounds.SignedMaximum;
    *step = static_cast<LONG>(range.SteppingDelta);
    *defaultValue = preset;
    *capsFlags = static_cast<LONG>(current.Capabilities);
    return S_OK;
}

// The value is not compared with GetRange's bounds here; the driver accepts or refuses it.
HRESULT ProcAmpControl::Set(LONG property, LONG value, LONG flags) {
    KSPROPERTY_VIDEOPROCAMP_S record{};
    record.Value = value;
    record.Flags = static_cast<ULONG>(flags);
    return SetRecord(PROPSETID_VIDCAP_VIDEOPROCAMP, static_cast<ULONG>(property), record);
}

HRESULT ProcAmpControl::Get(LONG property, LONG* value, LONG* flags) {
    if (!value || !flags) {
        return E_POINTER;
    }
    KSPROPERTY_VIDEOPROCAMP_S record{};
    if (const HRESULT hr = GetRecord(PROPSETID_VIDCAP_VIDEOPROCAMP, static_cast<ULONG>(property), &record);
        FAILED(hr)) {
        return hr;
    }
    *value = record.Value;
    *flags = static_cast<LONG>(record.Flags);
    return S_OK;
}

}  // namespace ksproxy
