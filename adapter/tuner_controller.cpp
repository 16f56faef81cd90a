/*
 * Carries out tuner commands through two interfaces: the TV-tuner interface for mode, input,
 * country code and channel, and a property set for frequency and standard. Setters store their
 * value in part B before trying the hardware, so a failed call still changes what is remembered.
 * Getters that can ask the tuner fall back on that stored value, while frequency and standard are
 * answered from it alone. Stored frequency and country meet in SendFrequency, which sends both in
 * one request.
 */
#include "adapter/tuner_controller.h"

namespace nuvra {
namespace {

// The tuner's own default for a sub-channel.
constexpr LONG kDefaultSubChannel = -1;

}  // namespace

// Takes 0 for TV and 1 for FM radio. Another value is still stored, and then answered with E_FAIL
// without reaching the tuner.
HRESULT CTunerCtl::SetTunerMode(int mode) {
    b_->tunerMode = mode;
    if (mode != 0 && mode != 1) {
        return E_FAIL;
    }
    if (!b_->tvTuner) {
        return E_FAIL;
    }
    return b_->tvTuner->put_Mode(mode == 0 ? AMTUNER_MODE_TV : AMTUNER_MODE_FM_RADIO);
}

// Without a tuner the stored mode is a valid answer and returns S_OK. If the tuner fails to
// answer, the stored mode is still in the output, but the error is returned.
HRESULT CTunerCtl::GetTunerMode(int* mode) {
    *mode = b_->tunerMode;
    if (!b_->tvTuner) {
        return S_OK;
    }
    AMTunerModeType current = AMTUNER_MODE_DEFAULT;
    const HRESULT hr = b_->tvTuner->get_Mode(&current);
    if (FAILED(hr)) {
        return hr;
    }
    // A tuner mode other than these two, such as AM radio, has no number here, so the stored mode
    // stands.
    if (current == AMTUNER_MODE_TV) {
        *mode = 0;
    } else if (current == AMTUNER_MODE_FM_RADIO) {
        *mode = 1;
    }
    return hr;
}

HRESULT CTunerCtl::SetTunerInput(int input) {
    b_->tunerInput = input;
    if (input != 0 && input != 1) {
        return E_FAIL;
    }
    if (!b_->tvTuner) {
        return E_FAIL;
    }
    LONG index = 0;
    // The input type belongs to a numbered input, so the connected one is looked up first and only
    // its type is changed: 0 for cable, 1 for antenna.
    const HRESULT hr = b_->tvTuner->get_ConnectInput(&index);
    if (FAILED(hr)) {
        return hr;
    }
    return b_->tvTuner->put_InputType(index, input == 0 ? TunerInputCable : TunerInputAntenna);
}

HRESULT CTunerCtl::GetTunerInput(int* input) {
    *input = b_->tunerInput;
    if (!b_->tvTuner) {
        return S_OK;
    }
    LONG index = 0;
    HRESULT hr = b_->tvTuner->get_ConnectInput(&index);
    TunerInputType type = TunerInputCable;
    hr = SUCCEEDED(hr) ? b_->tvTuner->get_InputType(index, &type) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    // Any other type leaves the stored input in the output.
    if (type == TunerInputCable || type == TunerInputAntenna) {
        *input = type == TunerInputCable ? 0 : 1;
    }
    return hr;
}

// The index is turned into a standard bit before the interface is checked, so an unknown index
// returns the conversion's own error even when no tuner is there.
HRESULT CTunerCtl::SetTunerStandard(int index) {
    b_->tunerStandard = index;
    LONG bit = 0;
    const HRESULT hr = StandardToBit(index, &bit);
    if (FAILED(hr)) {
        return hr;
    }
    if (!b_->tunerProperties) {
        return E_FAIL;
    }
    TunerStandardRequest request{};
    request.standard = static_cast<std::uint32_t>(bit);
    // The same record serves as instance data and as property data, with its full size given for
    // both.
    return b_->tunerProperties->Set(kTunerPropertySet, kTunerStandardProperty, &request, sizeof request,
                                    &request, sizeof request);
}

HRESULT CTunerCtl::GetTunerStandard(int* index) {
    *index = b_->tunerStandard;
    return S_OK;
}

// Sets the country code without tuning again. The stored country also goes into later frequency
// requests.
HRESULT CTunerCtl::SetCountry(int country) {
    b_->country = country;
    return b_->tvTuner ? b_->tvTuner->put_CountryCode(country) : E_FAIL;
}

// Tunes to the frequency last given to SetFrequency; a channel chosen since then does not alter
// it.
HRESULT CTunerCtl::SetCountryRetune(int country) {
    b_->country = country;
    return SendFrequency();
}

HRESULT CTunerCtl::GetCountry(int* country) {
    *country = b_->country;
    if (!b_->tvTuner) {
        return S_OK;
    }
    LONG code = 0;
    const HRESULT hr = b_->tvTuner->get_CountryCode(&code);
    *country = SUCCEEDED(hr) ? static_cast<int>(code) : b_->country;
    return hr;
}

// Fills two flags, horizontal lock first and signal second. Both are cleared at the start, so they
// are defined on failure too.
HRESULT CTunerCtl::GetSignal(int* lockAndSignal) {
    lockAndSignal[0] = 0;
    lockAndSignal[1] = 0;
    if (!b_->videoDecoder || !b_->tvTuner) {
        return E_FAIL;
    }
    LONG locked = 0;
    HRESULT hr = b_->videoDecoder->get_HorizontalLocked(&locked);
    if (FAILED(hr)) {
        return hr;
    }
    lockAndSignal[0] = locked > 0 ? 1 : 0;
    LONG strength = 0;
    hr = b_->tvTuner->SignalPresent(&strength);
    // SignalPresent reports -1 when the tuner cannot measure strength, and that counts as no
    // signal. If the call fails, the lock flag already found stays and the error is returned.
    lockAndSignal[1] = SUCCEEDED(hr) && strength > 0 ? 1 : 0;
    return hr;
}

// Nothing is stored for the range, so there is no fallback: on failure both outputs are left
// untouched.
HRESULT CTunerCtl::GetChannelRange(int* low, int* high) {
    if (!b_->tvTuner) {
        return E_FAIL;
    }
    LONG minimum = 0;
    LONG maximum = 0;
    const HRESULT hr = b_->tvTuner->ChannelMinMax(&minimum, &maximum);
    if (SUCCEEDED(hr)) {
        *low = minimum;
        *high = maximum;
    }
    return hr;
}

HRESULT CTunerCtl::SetFrequency(int hz) {
    b_->frequencyHz = hz;
    return SendFrequency();
}

// Shared by SetFrequency and SetCountryRetune, which store their value first because the request
// is built from part B. The fields not set here go out as zero.
HRESULT CTunerCtl::SendFrequency() {
    if (!b_->tunerProperties) {
        return E_FAIL;
    }
    TunerFrequencyRequest request{};
    request.frequency = static_cast<std::uint32_t>(b_->frequencyHz);
    request.tuningFlags = kExactTuning;
    request.country = static_cast<std::uint32_t>(b_->country);
    return b_->tunerProperties->Set(kTunerPropertySet, kTunerFrequencyProperty, &request, sizeof request,
                                    &request, sizeof request);
}

HRESULT CTunerCtl::GetFrequency(int* hz) {
    *hz = b_->frequencyHz;
    return S_OK;
}

// Goes through the tuner's channel table and leaves the stored frequency alone, so GetFrequency
// keeps answering the last SetFrequency value.
HRESULT CTunerCtl::SetChannel(int channel) {
    b_->channel = channel;
    return b_->tvTuner ? b_->tvTuner->put_Channel(channel, kDefaultSubChannel, kDefaultSubChannel) : E_FAIL;
}

HRESULT CTunerCtl::GetChannel(int* channel) {
    *channel = b_->channel;
    if (!b_->tvTuner) {
        return S_OK;
    }
    LONG current = 0;
    LONG video = 0;
    LONG audio = 0;
    const HRESULT hr = b_->tvTuner->get_Channel(&current, &video, &audio);
    *channel = SUCCEEDED(hr) ? static_cast<int>(current) : b_->channel;
    return hr;
}

}  // namespace nuvra
