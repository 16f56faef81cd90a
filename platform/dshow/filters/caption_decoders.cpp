// The thin Line 21 and WST decoders: "XForm In" takes caption byte pairs or teletext lines, "XForm Out"
// offers an RGB32 overlay picture; no caption is drawn yet, so nothing is delivered. The Line 21 decoder's
// settings are stored.

#include <new>

#include "platform/dshow/base/transform.h"
#include "platform/dshow/filters/pixel_convert.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

// Builds the one output type both decoders offer, a 320x240 RGB32 picture, and holds the decoders
// that use it. CaptionDecoder proposes this type, accepts nothing else on its output and sizes the
// buffers for it, while Receive returns success without looking at the sample. The only thing that
// varies between decoders on the input side is the major type given to the constructor.
// Line21Decoder adds an interface whose setters check and store values that its getters hand back.
// Those values do not affect type negotiation or sample handling.
CMediaType OverlayPictureType() {
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    if (auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)))) {
        // The multiplication comes first to keep precision: with 100 ns units, 10,000,000 * 1001 /
        // 30000 gives 333666, the fraction dropped, which is about 29.97 pictures a second.
        vih->AvgTimePerFrame = kUnitsPerSecond * 1001 / 30000;
        vih->bmiHeader =
            BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 320, 240, 1, 32, BI_RGB, 320 * 240 * 4, 0, 0, 0, 0};
        // One picture takes 320 * 240 * 4 = 307200 bytes, the same figure DecideBufferSize uses as
        // its minimum; change the two together.
        mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    }
    return mt;
}

class CaptionDecoder : public CTransformFilter {
  public:
    CaptionDecoder(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, const GUID& major)
        : CTransformFilter(name, outer, clsid), major_(major) {}

    // Only the major type is compared, so any subtype or format block passes.
    HRESULT CheckInputType(const CMediaType* in) override {
        return in->majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The input type plays no part, since the output picture does not depend on it.
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        return *out == OverlayPictureType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        // There is one type, at position 0; position 1 and up end the enumeration with a success
        // code, not an error.
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = OverlayPictureType();
        return S_OK;
    }
    // Raises the request to the minimum and keeps anything larger: a request of zeros becomes one
    // buffer of 307200 bytes with alignment 1, while a request for three buffers stays at three.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 1);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, 320 * 240 * 4);
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }
    // Captions are taken and not drawn.
    HRESULT Receive(IMediaSample*) override { return S_OK; }

  private:
    GUID major_;
};

class Line21Decoder final : public CaptionDecoder, public IAMLine21Decoder {
  public:
    Line21Decoder(LPUNKNOWN outer, HRESULT*)
        : CaptionDecoder(L"Line 21 Decoder", outer, CLSID_Line21Decoder, MEDIATYPE_AUXLine21Data) {}

    // Both base classes bring in IUnknown, so the class needs its own set of these methods, which
    // pass calls on to the owner.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IAMLine21Decoder) {
            return GetInterface(static_cast<IAMLine21Decoder*>(this), object);
        }
        return CaptionDecoder::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT GetDecoderLevel(AM_LINE21_CCLEVEL* level) override { return Out(AM_L21_CCLEVEL_TC2, level); }
    HRESULT GetCurrentService(AM_LINE21_CCSERVICE* service) override { return Out(service_, service); }
    HRESULT SetCurrentService(AM_LINE21_CCSERVICE service) override {
        // This range test relies on the enum order, with None lowest and XDS highest. A value
        // outside it leaves the stored service unchanged.
        if (service < AM_L21_CCSERVICE_None || service > AM_L21_CCSERVICE_XDS) {
            return E_INVALIDARG;
        }
        service_ = service;
        return S_OK;
    }
    HRESULT GetServiceState(AM_LINE21_CCSTATE* state) override { return Out(state_, state); }
    HRESULT SetServiceState(AM_LINE21_CCSTATE state) override {
        if (state != AM_L21_CCSTATE_Off && state != AM_L21_CCSTATE_On) {
            return E_INVALIDARG;
        }
        state_ = state;
        return S_OK;
    }
    // The header is copied out within a single expression, because the temporary media type and
    // its format block are gone once that expression ends.
    HRESULT GetOutputFormat(BITMAPINFOHEADER* format) override {
        if (!format) {
            return E_POINTER;
        }
        *format = reinterpret_cast<const VIDEOINFOHEADER*>(OverlayPictureType().Format())->bmiHeader;
        return S_OK;
    }
    // The picture format is fixed by OverlayPictureType, so there is nothing to set.
    HRESULT SetOutputFormat(BITMAPINFO*) override { return E_NOTIMPL; }
    HRESULT GetBackgroundColor(DWORD* color) override { return Out(background_, color); }
    HRESULT SetBackgroundColor(DWORD color) override {
        background_ = color;
        return S_OK;
    }
    HRESULT GetRedrawAlways(BOOL* always) override { return Out(redraw_, always); }
    HRESULT SetRedrawAlways(BOOL always) override {
        redraw_ = always;
        return S_OK;
    }
    HRESULT GetDrawBackgroundMode(AM_LINE21_DRAWBGMODE* mode) override { return Out(drawMode_, mode); }
    HRESULT SetDrawBackgroundMode(AM_LINE21_DRAWBGMODE mode) override {
        if (mode != AM_L21_DRAWBGMODE_Opaque && mode != AM_L21_DRAWBGMODE_Transparent) {
            return E_INVALIDARG;
        }
        drawMode_ = mode;
        return S_OK;
    }

  private:
    // Shared by the getters: null gives E_POINTER, otherwise the value is copied out. T is deduced
    // from both arguments, so a field and its out parameter must have exactly the same type.
    template <typename T>
    static HRESULT Out(T value, T* out) {
        if (!out) {
            return E_POINTER;
        }
        *out = value;
        return S_OK;
    }
    AM_LINE21_CCSERVICE service_ = AM_L21_CCSERVICE_Caption1;
    AM_LINE21_CCSTATE state_ = AM_L21_CCSTATE_Off;
    DWORD background_ = 0x000000;
    BOOL redraw_ = FALSE;
    AM_LINE21_DRAWBGMODE drawMode_ = AM_L21_DRAWBGMODE_Opaque;
};

}  // namespace

CUnknown* CreateLine21Decoder(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) Line21Decoder(outer, phr);
}

CUnknown* CreateWstDecoder(LPUNKNOWN outer, HRESULT*) {
    return new (std::nothrow) CaptionDecoder(L"WST Decoder", outer, CLSID_WSTDecoder, MEDIATYPE_VBI);
}

}  // namespace dshow::filters
