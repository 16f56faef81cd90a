// The MPEG video decoder ("Video In" -> "Video Out"): MPEG-1 and MPEG-2 video to YUY2, UYVY or RGB32
// (bottom-up) at the stream's picture size; a picture of another size is scaled to it. The settings
// interface keeps the format blocks and the settings block its clients hand over.

#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/outside/interfaces.h"
#include "platform/outside/media/av_decoder.h"
#include "platform/outside/media/filters.h"

namespace outside {
namespace {

// Ties a media subtype to its bitmap header values and to the pixel format the scaler writes.
// bottomUp marks formats whose first row in memory is the bottom of the picture.
struct OutputFormat {
    const GUID* subtype;
    DWORD compression;
    WORD bitCount;
    AVPixelFormat pixels;
    bool bottomUp;
};

// The order has two meanings. GetMediaType offers the formats in this order, and the outputFormat
// setting is a one-based index into it: 1 is YUY2, 2 is UYVY and 3 is RGB32. A new or moved row
// therefore also affects Allowed and the upper limit in SetSettings.
const OutputFormat kOutputs[] = {
    {&MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, AV_PIX_FMT_YUYV422, false},
    {&MEDIASUBTYPE_UYVY, MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, AV_PIX_FMT_UYVY422, false},
    {&MEDIASUBTYPE_RGB32, BI_RGB, 32, AV_PIX_FMT_BGR0, true},
};

// This limit also keeps the size arithmetic within 32 bits: 4096 * 4096 * 32 is 536'870'912 before
// the division by 8.
constexpr LONG kLargestSide = 4096;

// Looks for the frame time in each kind of format block that can describe the video. A result of 0
// means that it is unknown, and DeliverFrame then falls back on the duration of the decoded frame.
REFERENCE_TIME AverageTimePerFrame(const CMediaType& type) {
    if (const auto* info = dshow::VideoInfo(type)) {
        return info->AvgTimePerFrame;
    }
    if (const auto* info = dshow::Mpeg1VideoInfo(type)) {
        return info->hdr.AvgTimePerFrame;
    }
    if (const auto* info = dshow::Mpeg2VideoInfo(type)) {
        return info->hdr.AvgTimePerFrame;
    }
    if (const auto* info = dshow::VideoInfo2(type)) {
        return info->AvgTimePerFrame;
    }
    return 0;
}

const OutputFormat* FindOutput(const GUID& subtype) {
    for (const OutputFormat& f : kOutputs) {
        if (*f.subtype == subtype) {
            return &f;
        }
    }
    return nullptr;
}

// The input type fixes the picture size, GetMediaType and CheckTransform settle the output format
// for that size, and DeliverFrame converts each decoded frame to the type agreed on the output
// pin. The settings only narrow which formats are offered and accepted.
class MpegVideoDecoder final : public AvDecoderFilter, public IMcVideoDecoderSettings {
  public:
    MpegVideoDecoder(LPUNKNOWN outer, HRESULT*)
        : AvDecoderFilter(L"MainConcept MPEG Video Decoder", outer, CLSID_McMpegVideoDecoder, L"Video In",
                          L"Video Out") {
        // With the size filled in, a client can read the settings, change a field and hand them
        // back, since SetSettings refuses any other size. outputFormat stays 0, which allows all
        // formats.
        settings_.size = sizeof(settings_);
        settings_.deinterlace = 1;  // on until a client turns it off
    }
    // The scaler has to be freed here, because a virtual call from the base class's destructor
    // would no longer reach this class's override.
    ~MpegVideoDecoder() override { ResetConversion(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMcVideoDecoderSettings) {
            return GetInterface(static_cast<IMcVideoDecoderSettings*>(this), object);
        }
        return AvDecoderFilter::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT CheckInputType(const CMediaType* in) override {
        const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(*in);
        const bool mpeg = in->subtype == MEDIASUBTYPE_MPEG2_VIDEO ||
                          in->subtype == MEDIASUBTYPE_MPEG1Payload || in->subtype == MEDIASUBTYPE_MPEG1Video;
        if (in->majortype != MEDIATYPE_Video || !mpeg || !bitmap) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        // The height's sign only tells the row order, so the limits apply to its absolute value. A
        // side of 4096 is still accepted, one of 0 is not.
        const LONG height = bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight;
        return bitmap->biWidth > 0 && bitmap->biWidth <= kLargestSide && height > 0 && height <= kLargestSide
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        const OutputFormat* format = FindOutput(out->subtype);
        const VIDEOINFOHEADER* info = dshow::VideoInfo(*out);
        if (out->majortype != MEDIATYPE_Video || !format || !Allowed(*format) || !info) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        // Used without a null check, as CheckInputType refuses input types that have no bitmap
        // header.
        const BITMAPINFOHEADER* source = dshow::BitmapHeader(*in);
        const LONG height =
            info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
        const LONG sourceHeight = source->biHeight < 0 ? -source->biHeight : source->biHeight;
        // Width and height must equal the input's, with either sign of the output height accepted.
        // Pictures are scaled only when a decoded frame differs from this agreed size.
        return info->bmiHeader.biWidth == source->biWidth && height == sourceHeight ? S_OK
                                                                                    : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (!InputPin()->IsConnected()) {
            return E_UNEXPECTED;
        }
        // position counts the allowed formats and not the table's rows. With outputFormat set to
        // 2, position 0 is UYVY and position 1 already ends the list.
        std::vector<const OutputFormat*> offered;
        for (const OutputFormat& f : kOutputs) {
            if (Allowed(f)) {
                offered.push_back(&f);
            }
        }
        if (position >= static_cast<int>(offered.size())) {
            return VFW_S_NO_MORE_ITEMS;
        }
        const OutputFormat& f = *offered[position];
        const CMediaType& in = InputPin()->MediaType();
        const BITMAPINFOHEADER* source = dshow::BitmapHeader(in);
        const LONG width = source->biWidth;
        const LONG height = source->biHeight < 0 ? -source->biHeight : source->biHeight;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(f.subtype);
        mt->SetFormatType(&FORMAT_VideoInfo);
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!info) {
            return E_OUTOFMEMORY;
        }
        *info = VIDEOINFOHEADER{};
        info->AvgTimePerFrame = AverageTimePerFrame(in);
        info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info->bmiHeader.biWidth = width;
        // The height offered is positive even if the input's is negative, and for RGB32 a positive
        // height means bottom-up rows, as DeliverFrame writes them.
        info->bmiHeader.biHeight = height;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = f.bitCount;
        info->bmiHeader.biCompression = f.compression;
        // Rows are packed without padding, matching the stride in DeliverFrame: 720 x 576 in YUY2
        // gives 829'440 bytes.
        info->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * f.bitCount / 8);
        mt->SetSampleSize(info->bmiHeader.biSizeImage);
        mt->SetTemporalCompression(FALSE);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        // The values in the request are raised where they are too low and never reduced.
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 4);
        wanted.cbBuffer =
            std::max<LONG>(wanted.cbBuffer, static_cast<LONG>(OutputPin()->MediaType().GetSampleSize()));
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        // An allocator may succeed and still grant less than was asked, so the size it actually
        // gives is checked too.
        return FAILED(hr) ? hr : actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
    }

    // IMcVideoDecoderSettings
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT SetInputFormat(const BYTE* format, DWORD size) override {
        return Keep(inputFormat_, format, size);
    }
    HRESULT SetOutputFormat(const BYTE* format, DWORD size) override {
        return Keep(outputFormat_, format, size);
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT GetSettings(McVideoDecoderSettings* settings) override {
        if (!settings) {
            return E_POINTER;
        }
        CAutoLock lock(&m_csFilter);
        *settings = settings_;
        return S_OK;
    }
    HRESULT SetSettings(const McVideoDecoderSettings* settings) override {
        if (!settings) {
            return E_POINTER;
        }
        // The upper limit of 3 is what keeps the index in Allowed inside kOutputs.
        if (settings->size != sizeof(McVideoDecoderSettings) || settings->outputFormat > 3) {
            return E_INVALIDARG;
        }
        CAutoLock lock(&m_csFilter);
        // An output type already agreed stays in use, since DeliverFrame goes by the pin's type.
        // The new choice counts the next time types are offered or checked.
        settings_ = *settings;
        return S_OK;
    }

  protected:
    HRESULT ConfigureCodec(const CMediaType& input, AVCodecContext* codec, const AVCodec** decoder) override {
        const bool mpeg2 = input.subtype == MEDIASUBTYPE_MPEG2_VIDEO;
        *decoder = avcodec_find_decoder(mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
        frameTime_ = AverageTimePerFrame(input);
        // Pictures without a timestamp are timed from zero again after the codec is set up.
        next_ = 0;
        (void)codec;
        return *decoder ? S_OK : VFW_E_UNSUPPORTED_VIDEO;
    }
    HRESULT DeliverFrame(const AVFrame& frame) override;
    void ResetConversion() override {
        sws_freeContext(scaler_);
        // Cleared so that a second call frees nothing twice and the next frame creates a new
        // scaler. Freeing a null one does nothing.
        scaler_ = nullptr;
    }

  private:
    bool Allowed(const OutputFormat& f) const {
        const DWORD wanted = settings_.outputFormat;
        // 0 allows every format. Comparing the subtype pointers is enough, because the rows passed
        // in come from kOutputs itself.
        return wanted == 0 || kOutputs[wanted - 1].subtype == f.subtype;
    }
    HRESULT Keep(std::vector<BYTE>& kept, const BYTE* format, DWORD size) {
        if (!format) {
            return E_POINTER;
        }
        if (size < sizeof(VIDEOINFOHEADER)) {
            return E_INVALIDARG;
        }
        CAutoLock lock(&m_csFilter);
        // The bytes are copied, so the client may free its block after the call. A later call
        // replaces the earlier block.
        kept.assign(format, format + size);
        return S_OK;
    }

    McVideoDecoderSettings settings_{};
    std::vector<BYTE> inputFormat_;
    std::vector<BYTE> outputFormat_;
    SwsContext* scaler_ = nullptr;
    REFERENCE_TIME frameTime_ = 0;
    // The end of the last frame, used as the start of a frame that has no timestamp.
    REFERENCE_TIME next_ = 0;
};

HRESULT MpegVideoDecoder::DeliverFrame(const AVFrame& frame) {
    const CMediaType& type = OutputPin()->MediaType();
    const OutputFormat* format = FindOutput(type.subtype);
    const VIDEOINFOHEADER* info = dshow::VideoInfo(type);
    if (!format || !info) {
        return VFW_E_NOT_CONNECTED;
    }
    const REFERENCE_TIME start =
        frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : next_;
    REFERENCE_TIME duration = frameTime_;
    if (duration <= 0 && frame.pkt_duration > 0) {
        duration = frame.pkt_duration;
    }
    // At least one unit long, so that stop lies after start even if no duration is known. A frame
    // without a timestamp, with next_ at 800'000 and a frame time of 400'000, runs from 800'000 to
    // 1'200'000.
    REFERENCE_TIME stop = start + std::max<REFERENCE_TIME>(duration, 1);
    // Set before the preroll check, so that skipped frames move the time forward as well.
    next_ = stop;
    if (start < 0) {
        return S_OK;  // preroll before a seek's position: decoded for the pictures after it, not shown
    }
    const int width = info->bmiHeader.biWidth;
    const int height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    const int stride = width * format->bitCount / 8;
    IMediaSample* sample = nullptr;
    HRESULT hr = OutputPin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // Takes over the reference from GetDeliveryBuffer, so every return below releases the sample.
    auto owned = com::ComPtr<IMediaSample>::Attach(sample);
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < stride * height) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    // Without scaling, the converter's direct path: far cheaper than its filters and exact all the same.
    const int flags = frame.width == width && frame.height == height ? SWS_POINT : SWS_BILINEAR;
    // Returns the same scaler while sizes, formats and flags stay the same, and otherwise frees it
    // and creates another. The result must therefore replace the old pointer, which may no longer
    // be valid.
    scaler_ =
        sws_getCachedContext(scaler_, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                             width, height, format->pixels, flags, nullptr, nullptr, nullptr);
    if (!scaler_) {
        return E_FAIL;
    }
    uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (format->bottomUp) {
        // Starts at the last row and steps backwards. For 4 x 3 pixels in RGB32 the stride is 16,
        // so the rows go to offsets 32, 16 and 0.
        planes[0] = data + static_cast<ptrdiff_t>(stride) * (height - 1);
        strides[0] = -stride;
    }
    sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sample->SetActualDataLength(stride * height);
    REFERENCE_TIME from = start;
    sample->SetTime(&from, &stop);
    // Each output picture is complete in itself, so decoding can start at any of them.
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(FALSE);
    hr = OutputPin()->Deliver(sample);
    // S_FALSE from downstream means that it wants no more samples. It is passed on as success,
    // while real failures reach the caller unchanged.
    return hr == S_FALSE ? S_OK : hr;
}

}  // namespace

CUnknown* CreateMpegVideoDecoder(LPUNKNOWN outer, HRESULT* phr) {
    // Returns null when memory runs out. The constructor does not write to phr, so the caller's
    // value stays as it was.
    return new (std::nothrow) MpegVideoDecoder(outer, phr);
}

}  // namespace outside
