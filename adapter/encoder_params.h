#pragma once
// The hardware encoder's parameter record written to the driver's encoder filter: the standard encoder-API
// rates and the driver's own sets, each value mapped to the code the driver takes. A value the driver
// refuses is replaced by that parameter's default, so a refused value never leaves an earlier recording's
// setting in place.

#include <vector>

#include "adapter/interface/nuvra_adapter_records.h"
#include "platform/dshow/dshow.h"

namespace nuvra {

// One value as it goes to the filter.
struct EncoderValue {
    const GUID* api;
    VARTYPE type;  // VT_UI4 or VT_I4
    LONG value;
};

// The values of a record in the order they are sent through ICodecAPI.
std::vector<EncoderValue> EncoderValues(const NuvraEncParams& params);
// The three rate values an encoder with only IVideoEncoder gets.
std::vector<EncoderValue> EncoderRateValues(const NuvraEncParams& params);

// Writes the record to the encoder filter through ICodecAPI, else the rates through IVideoEncoder; fails
// only when the filter offers neither (with the second question's answer).
HRESULT ApplyEncoderParams(IUnknown* encoder, const NuvraEncParams& params);

// The values that may change while the encoder runs: the bit rate and the two picture filters (only the
// bit rate through IVideoEncoder). Results are ignored.
void UpdateLiveEncoder(IUnknown* encoder, const NuvraEncParams& params);

}  // namespace nuvra
