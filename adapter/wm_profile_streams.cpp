/*
 * Builds Windows Media stream configurations from a spec as a chain of COM calls, where a step
 * runs only while the result so far is a success. Both stream builders create a stream from the
 * profile, fetch a codec format through GetCodecFormat, and then write the media type, the VBR
 * switch and the language. Smart pointers own the pieces along the way, and the caller's out value
 * is filled only after the last step has succeeded.
 */
#include "adapter/wm_profile_streams.h"

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/multi_language.h"
#include "platform/com/objbase.h"

namespace nuvra {
namespace {

constexpr LONGLONG kUnitsPerSecond = 10'000'000;  // 100 ns units
constexpr int kLastVbrMode = 3;
constexpr int kVbrQualityMode = 1;
constexpr int kPeakRateMode = 2;

// The codec information to use: the one given, else a profile manager's, held in `made` for the call.
HRESULT CodecInfoFor(IWMCodecInfo3* given, com::ComPtr<IWMCodecInfo3>* made, IWMCodecInfo3** use) {
    // The caller's own object is only borrowed and `made` stays empty, so `use` is valid no longer
    // than whichever of the two supplied it.
    if (given) {
        *use = given;
        return S_OK;
    }
    com::ComPtr<IWMProfileManager> manager;
    HRESULT hr = WMCreateProfileManager(manager.Receive());
    hr = SUCCEEDED(hr) ? manager->QueryInterface(IID_IWMCodecInfo3, made->ReceiveVoid()) : hr;
    *use = made->get();
    return hr;
}

HRESULT SetVaultNumber(IWMPropertyVault* vault, const wchar_t* name, DWORD value) {
    return vault->SetProperty(name, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value);
}

HRESULT SetVaultFlag(IWMPropertyVault* vault, const wchar_t* name, bool on) {
    // WMT_TYPE_BOOL stands for a four-byte BOOL, so the flag is widened before its address and
    // size are passed on.
    BOOL value = on ? TRUE : FALSE;
    return vault->SetProperty(name, WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&value), sizeof value);
}

// The picture size, bit rate and frame time written into the codec's video-information format.
HRESULT FitVideoFormat(WM_MEDIA_TYPE* type, const WmVideoStreamSpec& spec) {
    // The block may be read as a VIDEOINFOHEADER only when the format tag names that layout and
    // the block is long enough to hold it.
    if (type->formattype != WMFORMAT_VideoInfo || !type->pbFormat ||
        type->cbFormat < sizeof(VIDEOINFOHEADER)) {
        return E_UNEXPECTED;  // not a format this function knows how to fill
    }
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    // Only the right and bottom edges are written; left and top keep what the codec's format
    // holds.
    info->rcSource.right = spec.width;
    info->rcSource.bottom = spec.height;
    info->rcTarget.right = spec.width;
    info->rcTarget.bottom = spec.height;
    info->bmiHeader.biWidth = spec.width;
    info->bmiHeader.biHeight = spec.height;
    info->dwBitRate = spec.bitRate;
    // The division drops the remainder: 25 frames a second give 400000 units, 30 give 333333. A
    // rate of zero would divide by zero, which is why CreateVideoStream turns it away first.
    info->AvgTimePerFrame = kUnitsPerSecond / spec.framesPerSecond;
    return S_OK;
}

HRESULT SetVideoProperties(IWMStreamConfig* stream, WM_MEDIA_TYPE* type, const WmVideoStreamSpec& spec) {
    com::ComPtr<IWMVideoMediaProps> props;
    HRESULT hr = stream->QueryInterface(IID_IWMVideoMediaProps, props.ReceiveVoid());
    hr = SUCCEEDED(hr) ? props->SetMediaType(type) : hr;
    hr = SUCCEEDED(hr) ? props->SetQuality(spec.quality) : hr;
    // The spacing is passed in 100 ns units, so 8 seconds become 80000000.
    return SUCCEEDED(hr) ? props->SetMaxKeyFrameSpacing(LONGLONG{spec.keyFrameSeconds} * kUnitsPerSecond)
                         : hr;
}

HRESULT SetVideoVault(IWMStreamConfig* stream, const WmVideoStreamSpec& spec) {
    com::ComPtr<IWMPropertyVault> vault;
    if (FAILED(stream->QueryInterface(IID_IWMPropertyVault, vault.ReceiveVoid()))) {
        return S_OK;  // a stream without a vault keeps the codec's settings
    }
    // The switch follows spec.vbr while the values below follow spec.vbrMode, so the caller must
    // fill in a matching pair. Modes 0 and 3 add nothing beyond the switch.
    HRESULT hr = SetVaultFlag(vault.get(), g_wszVBREnabled, spec.vbr);
    if (FAILED(hr)) {
        return hr;
    }
    if (spec.vbrMode == kVbrQualityMode) {
        return SetVaultNumber(vault.get(), g_wszVBRQuality, spec.vbrQuality);
    }
    if (spec.vbrMode == kPeakRateMode) {
        hr = SetVaultNumber(vault.get(), g_wszVBRBitrateMax, spec.peakBitRate);
        if (SUCCEEDED(hr) && spec.peakBuffer != 0) {
            hr = SetVaultNumber(vault.get(), g_wszVBRBufferWindowMax, spec.peakBuffer);
        }
    }
    return hr;
}

}  // namespace

// Mode 1, the quality mode, takes one pass, while modes 2 and 3 both take two. There is no upper
// limit here, so 7 would also give 2; CreateVideoStream rejects such modes before it asks.
DWORD PassesOfVbrMode(int mode) {
    return mode <= 0 ? 0 : mode == 1 ? 1 : 2;
}

HRESULT SetCodecVbr(IWMCodecInfo3* codecInfo, REFGUID major, DWORD codec, bool vbr, DWORD passes) {
    if (!codecInfo) {
        return E_POINTER;
    }
    BOOL enabled = vbr ? TRUE : FALSE;
    HRESULT hr =
        codecInfo->SetCodecEnumerationSetting(major, codec, g_wszVBREnabled, WMT_TYPE_BOOL,
                                              reinterpret_cast<const BYTE*>(&enabled), sizeof enabled);
    // Only this one error is forgiven, and only with VBR off. With VBR on, the same answer fails
    // the call.
    if (hr == NS_E_UNSUPPORTED_PROPERTY && !vbr) {
        return S_OK;  // a constant-rate codec needs no switch to stay constant
    }
    // The pass count is sent only once VBR has been switched on; with VBR off, `passes` is
    // ignored.
    if (FAILED(hr) || !vbr) {
        return hr;
    }
    return codecInfo->SetCodecEnumerationSetting(major, codec, g_wszNumPasses, WMT_TYPE_DWORD,
                                                 reinterpret_cast<const BYTE*>(&passes), sizeof passes);
}

HRESULT CopyWmMediaType(WmMediaTypePtr* copy, const WM_MEDIA_TYPE* source) {
    if (!copy) {
        return E_POINTER;
    }
    if (!source) {
        return E_NOTIMPL;
    }
    // Without a format pointer the size counts as 0 whatever cbFormat says, so the copy cannot
    // state a length with no block behind it.
    const ULONG formatSize = source->pbFormat ? source->cbFormat : 0;
    WmMediaTypePtr made(static_cast<WM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(WM_MEDIA_TYPE) + formatSize)));
    if (!made) {
        return E_OUTOFMEMORY;
    }
    *made = *source;
    made->pUnk = nullptr;  // the copy holds no object
    made->cbFormat = formatSize;
    // After the record copy this pointer still leads into the source. It is turned to the byte
    // right behind the new record, so one CoTaskMemFree releases both and the copy outlives its
    // source.
    made->pbFormat = formatSize ? reinterpret_cast<BYTE*>(made.get() + 1) : nullptr;
    if (formatSize) {
        std::memcpy(made->pbFormat, source->pbFormat, formatSize);
    }
    *copy = std::move(made);
    return S_OK;
}

HRESULT GetCodecFormat(IWMCodecInfo3* codecInfo, WmMediaTypePtr* type, REFGUID major, DWORD codec,
                       DWORD format, bool vbr, DWORD passes, IWMStreamConfig** formatConfig) {
    if (!type) {
        return E_POINTER;
    }
    com::ComPtr<IWMCodecInfo3> made;
    IWMCodecInfo3* info = nullptr;
    HRESULT hr = CodecInfoFor(codecInfo, &made, &info);
    // This has to come before the format is fetched, because `format` is an index into the list of
    // formats that these settings select.
    hr = SUCCEEDED(hr) ? SetCodecVbr(info, major, codec, vbr, passes) : hr;
    com::ComPtr<IWMStreamConfig> config;
    hr = SUCCEEDED(hr) ? info->GetCodecFormat(major, codec, format, config.Receive()) : hr;
    com::ComPtr<IWMMediaProps> props;
    hr = SUCCEEDED(hr) ? config->QueryInterface(IID_IWMMediaProps, props.ReceiveVoid()) : hr;
    DWORD size = 0;
    // The call without a buffer only asks for the size, which covers the record and its format
    // bytes; the second call fills the block. A size smaller than the record itself is refused in
    // between.
    hr = SUCCEEDED(hr) ? props->GetMediaType(nullptr, &size) : hr;
    if (SUCCEEDED(hr) && size < sizeof(WM_MEDIA_TYPE)) {
        hr = E_UNEXPECTED;
    }
    WmMediaTypePtr media;
    if (SUCCEEDED(hr)) {
        // The block must come from CoTaskMemAlloc because the deleter of WmMediaTypePtr frees it
        // with CoTaskMemFree.
        media.reset(static_cast<WM_MEDIA_TYPE*>(CoTaskMemAlloc(size)));
        hr = media ? props->GetMediaType(media.get(), &size) : E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *type = std::move(media);
    // Detach passes the reference on to the caller; when nobody asks for the configuration, it is
    // released on return.
    if (formatConfig) {
        *formatConfig = config.Detach();
    }
    return S_OK;
}

HRESULT SetStreamLanguage(IWMStreamConfig* stream, LANGID language) {
    if (!stream) {
        return E_POINTER;
    }
    com::ComPtr<IWMStreamConfig3> config;
    HRESULT hr = stream->QueryInterface(IID_IWMStreamConfig3, config.ReceiveVoid());
    com::ComPtr<IMultiLanguage> languages;
    // COM must already be initialised on the calling thread, or this step fails and the language
    // is not set.
    hr = SUCCEEDED(hr) ? CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IMultiLanguage, languages.ReceiveVoid())
                       : hr;
    com::BStr tag;
    // A LANGID widened to an LCID means that language with its default sort order, so 1033 yields
    // the tag for US English.
    hr = SUCCEEDED(hr) ? languages->GetRfc1766FromLcid(language, tag.Receive()) : hr;
    return SUCCEEDED(hr) ? config->SetLanguage(tag.get()) : hr;
}

HRESULT CreateVideoStream(IWMStreamConfig** out, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                          const WmVideoStreamSpec& spec) {
    if (!out) {
        return E_POINTER;
    }
    if (!profile || spec.framesPerSecond == 0) {
        return E_INVALIDARG;  // no frame rate: no frame time to give the format
    }
    if (spec.vbrMode < 0 || spec.vbrMode > kLastVbrMode) {
        return E_FAIL;
    }
    // The mode is known to be 0 to 3 here, so the count is 0, 1 or 2.
    const DWORD passes = PassesOfVbrMode(spec.vbrMode);
    com::ComPtr<IWMStreamConfig> stream;
    HRESULT hr = profile->CreateNewStream(WMMEDIATYPE_Video, stream.Receive());
    hr = SUCCEEDED(hr) ? stream->SetBitrate(spec.bitRate) : hr;
    hr = SUCCEEDED(hr) ? stream->SetBufferWindow(spec.bufferWindowMs) : hr;
    WmMediaTypePtr type;
    // The codec's format 0 serves as a template: FitVideoFormat then overwrites its picture size,
    // bit rate and frame time with those of the spec.
    hr = SUCCEEDED(hr) ? GetCodecFormat(codecInfo, &type, WMMEDIATYPE_Video, spec.codecIndex, 0, spec.vbr,
                                        passes, nullptr)
                       : hr;
    hr = SUCCEEDED(hr) ? FitVideoFormat(type.get(), spec) : hr;
    hr = SUCCEEDED(hr) ? SetVideoProperties(stream.get(), type.get(), spec) : hr;
    hr = SUCCEEDED(hr) ? SetVideoVault(stream.get(), spec) : hr;
    hr = SUCCEEDED(hr) ? SetStreamLanguage(stream.get(), spec.language) : hr;
    if (SUCCEEDED(hr)) {
        *out = stream.Detach();
    }
    return hr;
}

HRESULT CreateAudioStream(IWMStreamConfig** out, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                          const WmAudioStreamSpec& spec) {
    if (!out) {
        return E_POINTER;
    }
    if (!profile) {
        return E_INVALIDARG;
    }
    com::ComPtr<IWMStreamConfig> stream;
    HRESULT hr = profile->CreateNewStream(WMMEDIATYPE_Audio, stream.Receive());
    WmMediaTypePtr type;
    com::ComPtr<IWMStreamConfig> format;
    // Unlike video, the audio format is used exactly as the codec lists it, and its own stream
    // configuration is fetched along with it.
    hr = SUCCEEDED(hr) ? GetCodecFormat(codecInfo, &type, WMMEDIATYPE_Audio, spec.codecIndex,
                                        spec.formatIndex, spec.vbr, spec.passes, format.Receive())
                       : hr;
    DWORD bitRate = 0;
    // The spec carries no audio bit rate: the rate belongs to the chosen format, so it is read
    // there and copied to the new stream.
    hr = SUCCEEDED(hr) ? format->GetBitrate(&bitRate) : hr;
    hr = SUCCEEDED(hr) ? stream->SetBitrate(bitRate) : hr;
    hr = SUCCEEDED(hr) ? stream->SetBufferWindow(spec.bufferWindowMs) : hr;
    com::ComPtr<IWMMediaProps> props;
    hr = SUCCEEDED(hr) ? stream->QueryInterface(IID_IWMMediaProps, props.ReceiveVoid()) : hr;
    hr = SUCCEEDED(hr) ? props->SetMediaType(type.get()) : hr;
    if (SUCCEEDED(hr)) {
        com::ComPtr<IWMPropertyVault> vault;
        // Neither a missing vault nor a refused switch touches `hr`, whereas SetVideoVault reports
        // a refused switch as a failure.
        if (SUCCEEDED(stream->QueryInterface(IID_IWMPropertyVault, vault.ReceiveVoid()))) {
            SetVaultFlag(vault.get(), g_wszVBREnabled, spec.vbr);  // the codec's setting stands when refused
        }
    }
    hr = SUCCEEDED(hr) ? SetStreamLanguage(stream.get(), spec.language) : hr;
    if (SUCCEEDED(hr)) {
        *out = stream.Detach();
    }
    return hr;
}

}  // namespace nuvra
