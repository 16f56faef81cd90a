/*
 * Turns an encoder record into rows of property GUID, variant type and number, and sends them to
 * an encoder filter. Small mapping functions translate the record's index fields to driver codes
 * while the rows are built, and each gives a fixed code for an index it does not know. A full
 * write walks the whole list through ICodecAPI, or just the rate rows through IVideoEncoder; a
 * live update sends a short list of its own. Nothing is kept between calls, so each call depends
 * on the record and the filter alone.
 */
#include "adapter/encoder_params.h"

#include "adapter/graph_helper.h"
#include "driver/ks/interface/property_sets.h"
#include "platform/base/debug_log.h"
#include "platform/com/com_ptr.h"

namespace nuvra {
namespace {

using namespace zq2avs;

// Kinds 1 and 3 send bit-rate mode 1 with a peak rate; every other kind sends mode 0 and peak 0.
bool VariableRate(int kind) {
    return kind == 1 || kind == 3;
}

LONG StreamTypeCode(int kind) {
    // Kind 2 goes out as 5, for example, while kind 0 and unknown kinds share the default 4.
    switch (kind) {
        case 1:
            return 2;
        case 2:
            return 5;
        case 3:
            return 3;
        default:
            return 4;
    }
}

// Frame-rate index (2 up to 60 frames/s) to the driver's code (23.976 first); 29.97 and unknown codes go as
// the driver's 29.97.
LONG FrameRateCode(int index) {
    // Index 6 gives 1 and index 13 gives 8. The range test keeps a bad index from reading outside
    // the table: -1 or 14 gives 4.
    constexpr LONG kCodes[] = {14, 13, 12, 11, 10, 9, 1, 2, 3, 4, 5, 6, 7, 8};
    return index >= 0 && index < 14 && index != 9 ? kCodes[index] : 4;
}

LONG GopNCode(int index) {
    // The code counts in steps of 256: index 0 gives 256, index 5 gives 1536, and anything outside
    // 0 to 5 gives 0.
    return index >= 0 && index <= 5 ? (index + 1) * 256 : 0;
}

LONG GopMCode(int index) {
    // Index 0 to 3 gives 1 to 4; any other index gives 0.
    return index >= 0 && index <= 3 ? index + 1 : 0;
}

// Works in two steps, from index to AnalogVideo bit and from bit to driver code. The bit starts at
// 0, so an index for which the helper writes nothing ends in the default 5, as does a bit not
// listed here, such as AnalogVideo_PAL_B.
LONG VideoStandardCode(int index) {
    LONG bit = 0;
    CGraphHelper helper;
    helper.StandardToBit(index, &bit);
    switch (bit) {
        case AnalogVideo_NTSC_M:
            return 3;
        case AnalogVideo_NTSC_M_J:
            return 2;
        case AnalogVideo_NTSC_433:
            return 1;
        case AnalogVideo_PAL_D:
            return 6;
        case AnalogVideo_PAL_I:
            return 7;
        case AnalogVideo_PAL_M:
            return 8;
        case AnalogVideo_PAL_N:
            return 9;
        default:
            return 5;
    }
}

LONG AudioStreamTypeCode(int kind) {
    // Kind 1 has no case of its own and shares the default 2 with unknown kinds.
    switch (kind) {
        case 0:
            return 1;
        case 2:
            return 3;
        case 3:
            return 4;
        case 4:
            return 5;
        case 5:
            return 8;
        case 6:
            return 10;
        default:
            return 2;
    }
}

// Index 0 gives 2, index 1 gives 0, and all others give 1.
LONG SampleRateCode(int index) {
    return index == 0 ? 2 : index == 1 ? 0 : 1;
}

VARIANT Variant(const EncoderValue& v) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = v.type;
    // VT_I4 and VT_UI4 share the same four bytes of the union, so filling lVal serves both types.
    // A plain number owns no memory, so callers need no VariantClear.
    variant.lVal = v.value;
    return variant;
}

// The driver's default for a parameter it refused, so no earlier setting stays.
void FallBackToDefault(ICodecAPI* codec, const EncoderValue& v) {
    VARIANT preset;
    VariantInit(&preset);
    // Without a default there is nothing to send in its place, so the refusal is just logged.
    if (FAILED(codec->GetDefaultValue(v.api, &preset))) {
        VEMBA_DEBUG("adapter", "encoder refused %ld and has no default\n", static_cast<long>(v.value));
        return;
    }
    const HRESULT hr = codec->SetValue(v.api, &preset);
    VEMBA_DEBUG("adapter", "encoder refused %ld, default %ld set (0x%08x)\n", static_cast<long>(v.value),
                static_cast<long>(preset.lVal), static_cast<unsigned>(hr));
    // Cleared last because the log line above still reads the number; a default may be of a type
    // that owns memory.
    VariantClear(&preset);
}

}  // namespace

// With kind 3, rate 4000000 and peak 6000000 the rate rows are 1, 4000000, 6000000; with kind 2
// they are 0, 4000000, 0.
std::vector<EncoderValue> EncoderValues(const NuvraEncParams& p) {
    const bool variable = VariableRate(p.iVid_StreamType);
    std::vector<EncoderValue> values = {
        {&KSPROPSETID_Zq2VideoStreamType, VT_UI4, StreamTypeCode(p.iVid_StreamType)},
        {&ENCAPIPARAM_BITRATE_MODE, VT_I4, variable ? 1 : 0},
        {&ENCAPIPARAM_BITRATE, VT_UI4, p.dwVid_Bitrate},
        {&ENCAPIPARAM_PEAK_BITRATE, VT_UI4, variable ? p.dwVid_MaxBitrate : 0},
        {&KSPROPSETID_Zq2FrameRateCode, VT_UI4, FrameRateCode(p.iVid_FrameRateCode)},
        {&KSPROPSETID_Zq2VideoWidth, VT_UI4, p.dwVid_Width},
        {&KSPROPSETID_Zq2VideoHeight, VT_UI4, p.dwVid_Height},
        {&KSPROPSETID_Zq2GopN, VT_UI4, GopNCode(p.dwVid_GOP_N)},
        {&KSPROPSETID_Zq2GopM, VT_UI4, GopMCode(p.dwVid_GOP_M)},
    };
    // For other kinds the profile row is left out, not sent as 0. The list is built in two halves
    // so that this row keeps its place between the GOP rows and the aspect ratio.
    if (p.iVid_StreamType == 2 || p.iVid_StreamType == 3) {
        values.push_back({&KSPROPSETID_Zq2Mpeg4Profile, VT_UI4, p.iVid_MPEG4Profile});
    }
    // Any nonzero flag counts as on, but two of them, inverse telecine and CRC, use 2 for on.
    // Channel values below 2 give mode 3, the rest mode 2. Options A and B are sent as 0 every
    // time.
    const std::vector<EncoderValue> rest = {
        {&KSPROPSETID_Zq2AspectRatio, VT_UI4, p.iVid_AspectRatio},
        {&KSPROPSETID_Zq2NoiseFilter, VT_UI4, p.iVid_NoiseFilter},
        {&KSPROPSETID_Zq2Tbc, VT_UI4, p.bVid_TBC != 0 ? 1 : 0},
        {&KSPROPSETID_Zq2CombFilter3D, VT_UI4, p.bVid_3DCombFilter != 0 ? 1 : 0},
        {&KSPROPSETID_Zq2NoInverseTelecine, VT_UI4, p.bVid_NoInverseTelecine != 0 ? 2 : 0},
        {&KSPROPSETID_Zq2VideoStandard, VT_UI4, VideoStandardCode(p.iVid_VideoStandard)},
        {&KSPROPSETID_Zq2TopFieldFirst, VT_UI4, p.bVid_TopFieldFirst != 0 ? 1 : 0},
        {&KSPROPSETID_Zq2EncoderOptionA, VT_UI4, 0},
        {&KSPROPSETID_Zq2EncoderOptionB, VT_UI4, 0},
        {&KSPROPSETID_Zq2AudioStreamType, VT_I4, AudioStreamTypeCode(p.iAud_StreamType)},
        {&KSPROPSETID_Zq2AudioBitrate, VT_I4, p.dwAud_Bitrate},
        {&KSPROPSETID_Zq2AudioSampleRate, VT_I4, SampleRateCode(p.iAud_SamplingRate)},
        {&KSPROPSETID_Zq2AudioChannelMode, VT_I4, p.iAud_Channels < 2 ? 3 : 2},
        {&KSPROPSETID_Zq2AudioNoCrc, VT_I4, p.bAud_NoCRC != 0 ? 2 : 0},
        {&KSPROPSETID_Zq2PsStandard, VT_UI4, p.iVid_PSStandard},
    };
    values.insert(values.end(), rest.begin(), rest.end());
    return values;
}

// These rows repeat three rows of EncoderValues; a change to the rate rules has to be made in
// both.
std::vector<EncoderValue> EncoderRateValues(const NuvraEncParams& p) {
    const bool variable = VariableRate(p.iVid_StreamType);
    return {
        {&ENCAPIPARAM_BITRATE_MODE, VT_I4, variable ? 1 : 0},
        {&ENCAPIPARAM_BITRATE, VT_UI4, p.dwVid_Bitrate},
        {&ENCAPIPARAM_PEAK_BITRATE, VT_UI4, variable ? p.dwVid_MaxBitrate : 0},
    };
}

HRESULT ApplyEncoderParams(IUnknown* encoder, const NuvraEncParams& params) {
    if (!encoder) {
        return E_POINTER;
    }
    com::ComPtr<ICodecAPI> codec;
    if (SUCCEEDED(encoder->QueryInterface(IID_ICodecAPI, codec.ReceiveVoid()))) {
        for (const EncoderValue& v : EncoderValues(params)) {
            VARIANT variant = Variant(v);
            // Each refusal is handled on its own and the loop goes on, so the method returns S_OK
            // even when values were refused.
            if (FAILED(codec->SetValue(v.api, &variant))) {
                FallBackToDefault(codec.get(), v);
            }
        }
        return S_OK;
    }
    com::ComPtr<IVideoEncoder> video;
    const HRESULT hr = encoder->QueryInterface(IID_IVideoEncoder, video.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    for (const EncoderValue& v : EncoderRateValues(params)) {
        VARIANT variant = Variant(v);
        // Results are dropped on this path and no default is put in place of a refused rate.
        video->SetValue(v.api, &variant);
    }
    return S_OK;
}

void UpdateLiveEncoder(IUnknown* encoder, const NuvraEncParams& p) {
    if (!encoder) {
        return;
    }
    // Mode and peak rate are not sent here, so a variable-rate stream keeps those of the last full
    // write.
    const EncoderValue rate{&ENCAPIPARAM_BITRATE, VT_UI4, p.dwVid_Bitrate};
    com::ComPtr<ICodecAPI> codec;
    if (SUCCEEDED(encoder->QueryInterface(IID_ICodecAPI, codec.ReceiveVoid()))) {
        const EncoderValue live[] = {
            rate,
            {&KSPROPSETID_Zq2NoiseFilter, VT_UI4, p.iVid_NoiseFilter},
            {&KSPROPSETID_Zq2CombFilter3D, VT_UI4, p.bVid_3DCombFilter != 0 ? 1 : 0}};
        for (const EncoderValue& v : live) {
            VARIANT variant = Variant(v);
            codec->SetValue(v.api, &variant);
        }
        // IVideoEncoder is asked only when ICodecAPI is missing, so the rate is not sent twice.
        return;
    }
    com::ComPtr<IVideoEncoder> video;
    if (SUCCEEDED(encoder->QueryInterface(IID_IVideoEncoder, video.ReceiveVoid()))) {
        VARIANT variant = Variant(rate);
        video->SetValue(rate.api, &variant);
    }
}

}  // namespace nuvra
