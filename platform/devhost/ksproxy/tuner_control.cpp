/*
 * Answers the tuner interface of a proxied filter by turning its calls into reads and writes of
 * the driver's PROPSETID_TUNER properties. Mode, standard, active input and frequency are asked of
 * the driver on each call, while channel, sub-channels, country, tuning space and input types are
 * kept here under mutex_. A channel change picks a channel plan by country and by the type of the
 * active input, looks up the carrier, and writes it to the driver between a begin and an end
 * notice. Those notices travel along the connected pins, through crossbar routes, to the filter
 * that takes the video.
 */
#include "platform/devhost/ksproxy/tuner_control.h"

#include <cstring>

#include "platform/devhost/ksproxy/channel_plans.h"
#include "platform/devhost/ksproxy/proxy_filter.h"
#include "platform/devhost/ksproxy/proxy_pin.h"

namespace ksproxy {
namespace {

// What SignalPresent answers.
constexpr LONG AMTUNER_NOSIGNAL = 0;
constexpr LONG AMTUNER_SIGNALPRESENT = 1;

// Analogue video standards by their sound carrier's distance from the picture carrier.
constexpr ULONG kSound45 = 0x1 | 0x2 | 0x200 | 0x400 | 0x100000;                   // M and N
constexpr ULONG kSound60 = 0x100;                                                  // I
constexpr ULONG kSound65 = 0x20 | 0x2000 | 0x10000 | 0x20000 | 0x40000 | 0x80000;  // D, K, L

// The masks are tested in order, so a value with bits from several groups takes the first match:
// 0x1 | 0x100 gives 4.5 MHz, not 6.0. Zero or an unlisted bit falls through to 5.5 MHz.
LONG SoundOffsetHz(ULONG standard) {
    if (standard & kSound45) {
        return 4'500'000;
    }
    if (standard & kSound60) {
        return 6'000'000;
    }
    if (standard & kSound65) {
        return 6'500'000;
    }
    return 5'500'000;  // B, G, H
}

}  // namespace

// Writes to value only when the read succeeds, so a caller's initial value survives a failure.
HRESULT TunerControl::Value(ULONG id, ULONG* value) {
    KSPROPERTY_TUNER_VALUE_S record{};
    if (const HRESULT hr = GetRecord(PROPSETID_TUNER, id, &record); FAILED(hr)) {
        return hr;
    }
    *value = record.Value;
    return S_OK;
}

HRESULT TunerControl::ModeCaps(KSPROPERTY_TUNER_MODE_CAPS_S* caps) {
    ULONG mode = 0;
    if (const HRESULT hr = Value(KSPROPERTY_TUNER_MODE, &mode); FAILED(hr)) {
        return hr;
    }
    *caps = {};
    // The record goes in with the current mode filled in, because the driver reports capabilities
    // per mode; the rest is zeroed first.
    caps->Mode = mode;
    return GetRecord(PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS, caps);
}

// Tells which kind of channel plan applies to the active input. If the input can't be read, input
// 0 is assumed.
bool TunerControl::CableInput() {
    LONG input = 0;
    if (FAILED(get_ConnectInput(&input))) {
        input = 0;
    }
    // Locked only after the driver has been asked, so mutex_ isn't held across that call.
    std::lock_guard guard(mutex_);
    // A negative input turns into a huge index here and so counts as cable, the same default as an
    // input whose type was never set.
    const auto index = static_cast<std::size_t>(input);
    return index >= inputTypes_.size() || inputTypes_[index] == TunerInputCable;
}

// Builds the record put_Channel sends, without touching the driver's tuning. No plan for the
// country, or no carrier for the channel in that plan, both end in E_INVALIDARG with the record
// untouched.
HRESULT TunerControl::FrequencyRecord(LONG channel, LONG videoSubChannel, LONG audioSubChannel,
                                      KSPROPERTY_TUNER_FREQUENCY_S* record) {
    // CableInput takes mutex_ itself, so it has to run before the lock below.
    const bool cable = CableInput();
    LONG country = 0;
    {
        std::lock_guard guard(mutex_);
        country = country_;
    }
    const ChannelPlan* plan = PlanOf(country, cable);
    const auto hertz = plan ? CarrierOf(*plan, channel) : std::nullopt;
    if (!hertz) {
        return E_INVALIDARG;
    }
    *record = {};
    record->Frequency = *hertz;
    record->TuningFlags = KS_TUNER_TUNING_EXACT;
    // A sub-channel of -1, as AutoTune passes, goes out as 0xFFFFFFFF.
    record->VideoSubChannel = static_cast<ULONG>(videoSubChannel);
    record->AudioSubChannel = static_cast<ULONG>(audioSubChannel);
    record->Channel = static_cast<ULONG>(channel);
    record->Country = static_cast<ULONG>(country);
    return S_OK;
}

HRESULT TunerControl::put_Channel(LONG channel, LONG videoSubChannel, LONG audioSubChannel) {
    KSPROPERTY_TUNER_FREQUENCY_S record{};
    if (const HRESULT hr = FrequencyRecord(channel, videoSubChannel, audioSubChannel, &record); FAILED(hr)) {
        return hr;  // nothing sent
    }
    LONG standard = 0;
    // The result may be ignored: on failure standard stays 0 and the notice goes out with that.
    get_TVFormat(&standard);
    KS_TVTUNER_CHANGE_INFO notice{KS_TVTUNER_CHANGE_BEGIN_TUNE, record.Country, static_cast<ULONG>(standard),
                                  record.Channel};
    SendTuningNotice(owner_, notice);
    const HRESULT hr = SetRecord(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, record);
    // The end notice is sent even when the driver refused the frequency, so a receiver that saw
    // the begin is never left waiting for its end.
    notice.dwFlags = KS_TVTUNER_CHANGE_END_TUNE;
    SendTuningNotice(owner_, notice);
    // Only a tune the driver accepted is remembered, so get_Channel keeps reporting the previous
    // channel after a failure.
    if (SUCCEEDED(hr)) {
        std::lock_guard guard(mutex_);
        channel_ = channel;
        videoSub_ = videoSubChannel;
        audioSub_ = audioSubChannel;
    }
    return hr;
}

HRESULT TunerControl::get_Channel(LONG* channel, LONG* videoSubChannel, LONG* audioSubChannel) {
    if (!channel || !videoSubChannel || !audioSubChannel) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    *channel = channel_;
    *videoSubChannel = videoSub_;
    *audioSubChannel = audioSub_;
    return S_OK;
}

HRESULT TunerControl::ChannelMinMax(LONG* minimum, LONG* maximum) {
    if (!minimum || !maximum) {
        return E_POINTER;
    }
    // Asked before locking, since CableInput locks mutex_ too.
    const bool cable = CableInput();
    std::lock_guard guard(mutex_);
    const ChannelPlan* plan = PlanOf(country_, cable);
    if (!plan) {
        return E_FAIL;
    }
    std::int32_t low = 0;
    std::int32_t high = 0;
    ChannelRange(*plan, &low, &high);
    *minimum = low;
    *maximum = high;
    return S_OK;
}

// Checks the country against its non-cable plan only. Nothing is retuned; the new country counts
// from the next put_Channel or ChannelMinMax.
HRESULT TunerControl::put_CountryCode(LONG country) {
    if (!PlanOf(country, false)) {
        return E_INVALIDARG;  // a country without a channel plan
    }
    std::lock_guard guard(mutex_);
    country_ = country;
    return S_OK;
}

HRESULT TunerControl::get_CountryCode(LONG* country) {
    if (!country) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    *country = country_;
    return S_OK;
}

// Only stored: the plan is chosen by country and input type, not by this value.
HRESULT TunerControl::put_TuningSpace(LONG space) {
    std::lock_guard guard(mutex_);
    space_ = space;
    return S_OK;
}

HRESULT TunerControl::get_TuningSpace(LONG* space) {
    if (!space) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    *space = space_;
    return S_OK;
}

// Reduces the driver's strength to a yes or no: any value above 0 gives 1, anything else 0.
HRESULT TunerControl::SignalPresent(LONG* strength) {
    return ReadField(
        PROPSETID_TUNER, KSPROPERTY_TUNER_STATUS, KSPROPERTY_TUNER_STATUS_S{},
        [](const auto& r) { return r.SignalStrength > 0 ? AMTUNER_SIGNALPRESENT : AMTUNER_NOSIGNAL; },
        strength);
}

HRESULT TunerControl::put_Mode(AMTunerModeType mode) {
    KSPROPERTY_TUNER_VALUE_S record{};
    record.Value = static_cast<ULONG>(mode);
    return SetRecord(PROPSETID_TUNER, KSPROPERTY_TUNER_MODE, record);
}

HRESULT TunerControl::get_Mode(AMTunerModeType* mode) {
    if (!mode) {
        return E_POINTER;
    }
    ULONG value = 0;
    if (const HRESULT hr = Value(KSPROPERTY_TUNER_MODE, &value); FAILED(hr)) {
        return hr;
    }
    *mode = static_cast<AMTunerModeType>(value);
    return S_OK;
}

HRESULT TunerControl::GetAvailableModes(LONG* modes) {
    return ReadField(
        PROPSETID_TUNER, KSPROPERTY_TUNER_CAPS, KSPROPERTY_TUNER_CAPS_S{},
        [](const auto& r) { return r.ModesSupported; }, modes);
}

// The standards are those of the current mode, so the answer can change after put_Mode.
HRESULT TunerControl::get_AvailableTVFormats(LONG* standards) {
    if (!standards) {
        return E_POINTER;
    }
    KSPROPERTY_TUNER_MODE_CAPS_S caps{};
    if (const HRESULT hr = ModeCaps(&caps); FAILED(hr)) {
        return hr;
    }
    *standards = static_cast<LONG>(caps.StandardsSupported);
    return S_OK;
}

HRESULT TunerControl::get_TVFormat(LONG* standard) {
    if (!standard) {
        return E_POINTER;
    }
    ULONG value = 0;
    if (const HRESULT hr = Value(KSPROPERTY_TUNER_STANDARD, &value); FAILED(hr)) {
        return hr;
    }
    *standard = static_cast<LONG>(value);
    return S_OK;
}

// Tunes exactly as put_Channel does, notices included, then reads the signal. A channel without
// signal is not an error: the result code covers the calls, foundSignal the reception.
HRESULT TunerControl::AutoTune(LONG channel, LONG* foundSignal) {
    if (!foundSignal) {
        return E_POINTER;
    }
    if (const HRESULT hr = put_Channel(channel, -1, -1); FAILED(hr)) {
        return hr;
    }
    return SignalPresent(foundSignal);
}

HRESULT TunerControl::get_NumInputConnections(LONG* count) {
    if (!count) {
        return E_POINTER;
    }
    KSPROPERTY_TUNER_MODE_CAPS_S caps{};
    if (const HRESULT hr = ModeCaps(&caps); FAILED(hr)) {
        return hr;
    }
    *count = static_cast<LONG>(caps.NumberOfInputs);
    return S_OK;
}

HRESULT TunerControl::put_InputType(LONG index, TunerInputType type) {
    LONG count = 0;
    if (const HRESULT hr = get_NumInputConnections(&count); FAILED(hr)) {
        return hr;
    }
    // The range check comes before the casts below, which would turn a negative index into a huge
    // size.
    if (index < 0 || index >= count || (type != TunerInputCable && type != TunerInputAntenna)) {
        return E_INVALIDARG;
    }
    std::lock_guard guard(mutex_);
    // Grows the list only as far as needed and fills the gap with cable: setting input 2 on an
    // empty list makes three entries, with 0 and 1 as cable. This matches what get_InputType and
    // CableInput assume for inputs beyond the end.
    if (inputTypes_.size() <= static_cast<std::size_t>(index)) {
        inputTypes_.resize(static_cast<std::size_t>(index) + 1, TunerInputCable);
    }
    inputTypes_[static_cast<std::size_t>(index)] = type;
    return S_OK;
}

HRESULT TunerControl::get_InputType(LONG index, TunerInputType* type) {
    if (!type) {
        return E_POINTER;
    }
    LONG count = 0;
    if (const HRESULT hr = get_NumInputConnections(&count); FAILED(hr)) {
        return hr;
    }
    if (index < 0 || index >= count) {
        return E_INVALIDARG;
    }
    std::lock_guard guard(mutex_);
    const auto at = static_cast<std::size_t>(index);
    *type = at < inputTypes_.size() ? inputTypes_[at] : TunerInputCable;
    return S_OK;
}

// The index isn't checked here; the driver's answer is passed back. A change of input can also
// change the channel plan, through CableInput.
HRESULT TunerControl::put_ConnectInput(LONG index) {
    KSPROPERTY_TUNER_VALUE_S record{};
    record.Value = static_cast<ULONG>(index);
    return SetRecord(PROPSETID_TUNER, KSPROPERTY_TUNER_INPUT, record);
}

HRESULT TunerControl::get_ConnectInput(LONG* index) {
    if (!index) {
        return E_POINTER;
    }
    ULONG value = 0;
    if (const HRESULT hr = Value(KSPROPERTY_TUNER_INPUT, &value); FAILED(hr)) {
        return hr;
    }
    *index = static_cast<LONG>(value);
    return S_OK;
}

HRESULT TunerControl::get_VideoFrequency(LONG* frequency) {
    return ReadField(
        PROPSETID_TUNER, KSPROPERTY_TUNER_STATUS, KSPROPERTY_TUNER_STATUS_S{},
        [](const auto& r) { return r.CurrentFrequency; }, frequency);
}

// The sound carrier is the picture carrier plus the standard's offset: 55,250,000 Hz with standard
// 0x1 gives 59,750,000 Hz.
HRESULT TunerControl::get_AudioFrequency(LONG* frequency) {
    LONG standard = 0;
    if (const HRESULT hr = get_VideoFrequency(frequency); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = get_TVFormat(&standard); FAILED(hr)) {
        return hr;
    }
    *frequency += SoundOffsetHz(static_cast<ULONG>(standard));
    return S_OK;
}

namespace {

// The proxy filter and the proxy pin behind a graph pin; null when it is no proxy's.
CKsProxy* ProxyOf(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) {
        return nullptr;
    }
    auto* proxy = dynamic_cast<CKsProxy*>(info.pFilter);
    // QueryPinInfo added a reference to the filter, given back here. The returned pointer
    // therefore owns nothing and is valid only while something else keeps the filter alive.
    info.pFilter->Release();
    return proxy;
}

// The index of `pin` among the filter's pins of its direction, and the pin of an index and direction.
std::optional<LONG> IndexInDirection(CKsProxy& filter, IPin* pin, PIN_DIRECTION direction) {
    // Counts only pins of the wanted direction: with pins in, out, in, the last one has input
    // index 1. This is the numbering a crossbar uses for its routes.
    LONG index = 0;
    for (int i = 0; i < filter.GetPinCount(); ++i) {
        CBasePin* p = filter.GetPin(i);
        PIN_DIRECTION d{};
        p->QueryDirection(&d);
        if (d != direction) {
            continue;
        }
        // Both sides must be IPin pointers, as the same object can have a different address as a
        // CBasePin.
        if (static_cast<IPin*>(p) == pin) {
            return index;
        }
        ++index;
    }
    return std::nullopt;
}

CBasePin* PinInDirection(CKsProxy& filter, LONG index, PIN_DIRECTION direction) {
    LONG n = 0;
    for (int i = 0; i < filter.GetPinCount(); ++i) {
        CBasePin* p = filter.GetPin(i);
        PIN_DIRECTION d{};
        p->QueryDirection(&d);
        // The counter moves only when the direction matches, since && stops early otherwise. A
        // negative or too large index matches nothing and gives null.
        if (d == direction && n++ == index) {
            return p;
        }
    }
    return nullptr;
}

// The tuner's video output: its analogue video range, else its name by medium.
bool IsVideoOutput(CBasePin* pin) {
    auto* output = dynamic_cast<CKsProxyOutputPin*>(pin);
    if (!output) {
        return false;
    }
    for (const auto& range : output->Info().ranges) {
        KSDATARANGE header{};
        // Ranges are raw bytes, so one too short for a header is skipped and the others are copied
        // out rather than cast, which avoids alignment trouble.
        if (range.size() >= sizeof header) {
            std::memcpy(&header, range.data(), sizeof header);
            if (header.MajorFormat == KSDATAFORMAT_TYPE_ANALOGVIDEO) {
                return true;
            }
        }
    }
    return output->Info().name == L"Analog Video";
}

}  // namespace

// Walks from the tuner's first video output to the first proxy input pin whose filter is no
// crossbar, and delivers the notice there. An open connection, a foreign filter or an unrouted
// crossbar input ends the walk silently.
void SendTuningNotice(CKsProxy& tuner, const KS_TVTUNER_CHANGE_INFO& notice) {
    constexpr int kHops = 4;  // tuner, crossbar(s), capture
    for (int i = 0; i < tuner.GetPinCount(); ++i) {
        CBasePin* start = tuner.GetPin(i);
        if (!IsVideoOutput(start)) {
            continue;
        }
        IPin* peer = start->GetConnected();
        // Each pass handles one connected filter, so at most three crossbars can precede the
        // receiver. The limit also ends the walk if crossbars are wired in a circle.
        for (int hop = 0; peer && hop < kHops; ++hop) {
            CKsProxy* filter = ProxyOf(peer);
            auto* input = filter ? dynamic_cast<CKsProxyInputPin*>(peer) : nullptr;
            if (!input) {
                break;
            }
            com::ComPtr<IAMCrossbar> crossbar;
            if (FAILED(filter->QueryInterface(IID_IAMCrossbar, crossbar.ReceiveVoid()))) {
                input->Notice(notice);
                return;
            }
            // Through the crossbar: the output its current route takes from this input.
            const auto in = IndexInDirection(*filter, peer, PINDIR_INPUT);
            LONG outputs = 0;
            LONG inputs = 0;
            // Cleared first, so that the loop ends when no output is routed from this input.
            peer = nullptr;
            if (!in || FAILED(crossbar->get_PinCounts(&outputs, &inputs))) {
                break;
            }
            for (LONG out = 0; out < outputs; ++out) {
                LONG routed = -1;
                // The first output fed by this input is followed: if output 0 takes input 0 and
                // output 1 takes input 2, a notice arriving on input 2 leaves by output 1.
                if (SUCCEEDED(crossbar->get_IsRoutedTo(out, &routed)) && routed == *in) {
                    CBasePin* next = PinInDirection(*filter, out, PINDIR_OUTPUT);
                    peer = next ? next->GetConnected() : nullptr;
                    break;
                }
            }
        }
        // Only the first video output is tried, whether or not the notice was delivered.
        return;
    }
}

}  // namespace ksproxy
