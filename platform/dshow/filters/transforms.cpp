// The ACM Wrapper ("Input" -> "Output"; PCM passes unchanged) and the AVI Decompressor ("XForm In" ->
// "XForm Out"; uncompressed video passes as it is, or as RGB24 or RGB32).

#include <cstring>
#include <new>

#include "platform/dshow/base/transform.h"
#include "platform/dshow/filters/pixel_convert.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

// Both filters settle their output buffers here: the downstream request is raised to at least 4
// buffers, the given size and an alignment of 1, and larger wishes are kept. A request of 1 buffer
// of 1000 bytes with bytes at 65536 becomes 4 buffers of 65536.
HRESULT SetBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG bytes) {
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 4);
    wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, bytes);
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // An allocator may succeed and yet grant less than was asked, so the granted size is compared
    // as well; a smaller buffer could not take a whole output sample.
    return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

// Copies the bytes and the length only, not times or flags. A sample longer than the output buffer
// is refused as a whole, not cut.
HRESULT CopySample(IMediaSample* in, IMediaSample* out) {
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    const LONG length = in->GetActualDataLength();
    if (FAILED(in->GetPointer(&from)) || FAILED(out->GetPointer(&to)) || length > out->GetSize()) {
        return E_FAIL;
    }
    std::memcpy(to, from, static_cast<size_t>(length));
    return out->SetActualDataLength(length);
}

// Passes PCM through: the output type must equal the input type, so Transform has nothing to
// convert and is a plain copy.
class AcmWrapper final : public CTransformFilter {
  public:
    AcmWrapper(LPUNKNOWN outer, HRESULT*) : CTransformFilter(L"ACM Wrapper", outer, CLSID_ACMWrapper) {}

    HRESULT CheckInputType(const CMediaType* in) override {
        // The format block is tested for null as well as the subtype, since a media type can name
        // PCM and still carry no WAVEFORMATEX to read the tag from.
        const WAVEFORMATEX* wave = dshow::WaveFormat(*in);
        return in->majortype == MEDIATYPE_Audio && in->subtype == MEDIASUBTYPE_PCM && wave &&
                       wave->wFormatTag == WAVE_FORMAT_PCM
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (!InputPin()->IsConnected()) {
            return E_UNEXPECTED;
        }
        // The input's own type is the only one offered, because CheckTransform accepts no other.
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = InputPin()->CurrentMediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // 64 KiB is the floor, raised to the upstream buffer size when that is larger: upstream
        // buffers of 100000 bytes give 100000, and 4096 leaves 65536. This keeps CopySample from
        // refusing a full input sample.
        LONG bytes = 64 * 1024;
        if (IMemAllocator* upstream = nullptr; SUCCEEDED(InputPin()->GetAllocator(&upstream)) && upstream) {
            ALLOCATOR_PROPERTIES props{};
            upstream->GetProperties(&props);
            upstream->Release();
            bytes = std::max(bytes, props.cbBuffer);
        }
        return SetBuffers(allocator, request, bytes);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override { return CopySample(in, out); }

  protected:
    // Each pin is made only if it is not there yet, so a repeated call keeps the existing pins. A
    // pin that could not be allocated gives E_OUTOFMEMORY, whatever hr holds.
    HRESULT CreatePins() override {
        HRESULT hr = S_OK;
        if (!m_pInput) {
            m_pInput = new (std::nothrow) CTransformInputPin(L"ACM input", this, &hr, L"Input");
        }
        if (!m_pOutput) {
            m_pOutput = new (std::nothrow) CTransformOutputPin(L"ACM output", this, &hr, L"Output");
        }
        return m_pInput && m_pOutput ? hr : E_OUTOFMEMORY;
    }
};

// Builds an uncompressed RGB type with the picture size and frame time of the input. Any value of
// bits other than 24 gets the RGB32 subtype, so callers pass 24 or 32.
CMediaType RgbTypeLike(const CMediaType& in, const PictureFormat& f, int bits) {
    CMediaType out;
    out.InitMediaType();
    out.SetType(&MEDIATYPE_Video);
    out.SetSubtype(bits == 24 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
    out.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(out.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (vih) {
        if (const VIDEOINFOHEADER* source = dshow::VideoInfo(in)) {
            vih->AvgTimePerFrame = source->AvgTimePerFrame;
        }
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = f.width;
        // A positive height marks the rows as bottom-up, the usual order of a DIB.
        vih->bmiHeader.biHeight = f.height;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = static_cast<WORD>(bits);
        vih->bmiHeader.biCompression = BI_RGB;
        // Row stride times height: 320 by 240 gives 1280 * 240 = 307200 bytes at 32 bits and 960 *
        // 240 = 230400 at 24.
        vih->bmiHeader.biSizeImage =
            static_cast<DWORD>(DibStride(f.width, bits) * static_cast<size_t>(f.height));
    }
    // If the format block could not be allocated, the type is returned without one and with a
    // sample size of 0.
    out.SetSampleSize(vih ? vih->bmiHeader.biSizeImage : 0);
    return out;
}

// Type checks, buffer size and conversion all rest on PictureFormatOf: a type it cannot read is
// refused at the input, so later steps can count on a known picture layout.
class AviDecompressor final : public CTransformFilter {
  public:
    AviDecompressor(LPUNKNOWN outer, HRESULT*) : CTransformFilter(L"AVI Decompressor", outer, CLSID_AVIDec) {}

    HRESULT CheckInputType(const CMediaType* in) override {
        return PictureFormatOf(*in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Width and height must match, since nothing here scales. An equal subtype is a plain copy;
    // otherwise the target must be RGB24 or RGB32, the two that Transform can produce.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        const auto from = PictureFormatOf(*in);
        const auto to = PictureFormatOf(*out);
        if (!from || !to || from->width != to->width || from->height != to->height) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        if (out->subtype == in->subtype) {
            return S_OK;
        }
        return out->subtype == MEDIASUBTYPE_RGB24 || out->subtype == MEDIASUBTYPE_RGB32
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (!InputPin()->IsConnected()) {
            return E_UNEXPECTED;
        }
        const CMediaType& in = InputPin()->CurrentMediaType();
        // Positions 1 and 2 use f without a test, which holds because CheckInputType lets in only
        // types PictureFormatOf can read.
        const auto f = PictureFormatOf(in);
        switch (position) {
            // The order is the order of preference: the input's type, which needs no conversion,
            // then RGB32, then RGB24.
            case 0:
                *mt = in;
                return S_OK;
            case 1:
                *mt = RgbTypeLike(in, *f, 32);
                return S_OK;
            case 2:
                *mt = RgbTypeLike(in, *f, 24);
                return S_OK;
            default:
                return VFW_S_NO_MORE_ITEMS;
        }
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Sized from the output type, not the input's: the converted picture may be larger than
        // what comes in.
        const auto f = PictureFormatOf(OutputPin()->CurrentMediaType());
        if (!f) {
            return E_UNEXPECTED;
        }
        return SetBuffers(allocator, request, static_cast<LONG>(f->Bytes()));
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        const CMediaType& inType = InputPin()->CurrentMediaType();
        const CMediaType& outType = OutputPin()->CurrentMediaType();
        // Must agree with CheckTransform, which accepts equal subtypes as a copy.
        if (inType.subtype == outType.subtype) {
            return CopySample(in, out);
        }
        const auto from = PictureFormatOf(inType);
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        in->GetPointer(&source);
        out->GetPointer(&target);
        // CheckTransform leaves only the two RGB subtypes here, so anything that is not RGB24 is
        // RGB32.
        const int bits = outType.subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
        const size_t outBytes = DibStride(from->width, bits) * static_cast<size_t>(from->height);
        // The converter gets both spans with their true lengths and reports when it cannot do the
        // picture. A negative input length counts as zero, as the cast to size_t would turn it
        // into a huge one.
        if (!ConvertToDib(*from,
                          std::span<const BYTE>(
                              source, static_cast<size_t>(std::max<LONG>(in->GetActualDataLength(), 0))),
                          bits, std::span<BYTE>(target, static_cast<size_t>(out->GetSize())))) {
            return VFW_E_BUFFER_UNDERFLOW;
        }
        // The length is that of the picture, not of the buffer, which the allocator may have made
        // larger.
        return out->SetActualDataLength(static_cast<LONG>(outBytes));
    }
};

}  // namespace

// Returns null when memory runs out; the caller must test for it, as phr is then not written.
CUnknown* CreateAcmWrapper(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) AcmWrapper(outer, phr);
}

CUnknown* CreateAviDecompressor(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) AviDecompressor(outer, phr);
}

}  // namespace dshow::filters
