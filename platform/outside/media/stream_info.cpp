// The stream-information object: opens a file by its Windows path through the runtime's file reader and
// FFmpeg's program-stream demuxer, and tells whether it is an MPEG stream, how many streams it carries
// and how long it lasts.

#include <mutex>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/filters/av_input.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"

namespace outside {
namespace {

// Open counts only the streams whose codec is listed here. A subtitle stream, for example, adds
// nothing to the count, and a file with none of these codecs is refused.
bool IsMpegCodec(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_AC3:
        case AV_CODEC_ID_PCM_DVD:
            return true;
        default:
            return false;
    }
}

// The output pin's reader of a file source loaded with the path.
HRESULT OpenReader(LPCWSTR path, com::ComPtr<IBaseFilter>& source, com::ComPtr<IAsyncReader>& reader) {
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  source.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    // The file is loaded before the pins are asked for, because the pin taken below has to serve
    // this file.
    hr = source.As<IFileSourceFilter>()->Load(path, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IEnumPins> pins;
    com::ComPtr<IPin> pin;
    // Next returns S_FALSE, a success code, when there are fewer pins than asked for, so the test
    // is for S_OK and not FAILED.
    if (FAILED(source->EnumPins(pins.Receive())) || pins->Next(1, pin.Receive(), nullptr) != S_OK) {
        return E_FAIL;
    }
    return pin->QueryInterface(IID_IAsyncReader, reader.ReceiveVoid());
}

// The getters report on the last Open. Before a successful one they still write the value, which
// is then 0, and return VFW_E_WRONG_STATE.
class StreamInfo final : public CUnknown, public IKelmStreamInfo {
  public:
    StreamInfo(LPUNKNOWN outer, HRESULT*) : CUnknown(L"Kelm Stream Information", outer) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IKelmStreamInfo) {
            return GetInterface(static_cast<IKelmStreamInfo*>(this), object);
        }
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }

    HRESULT GetStreamCount(LONG* count) override {
        if (!count) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        *count = streams_;
        return opened_ ? S_OK : VFW_E_WRONG_STATE;
    }
    HRESULT GetDuration(LONGLONG* duration) override {
        if (!duration) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        *duration = duration_;
        return opened_ ? S_OK : VFW_E_WRONG_STATE;
    }
    HRESULT Open(LPCWSTR path) override {
        if (!path) {
            return E_POINTER;
        }
        // The lock is held while the file is read, so a getter on another thread waits for the
        // outcome and sees no half-made count.
        std::lock_guard guard(lock_);
        // The old results are cleared first, so a failed Open leaves zeros and not the former
        // file's numbers. A null path returns earlier and keeps them.
        opened_ = false;
        streams_ = 0;
        duration_ = 0;
        // Locals are destroyed in reverse order, so the demuxer declared further down goes before
        // the reader and the source it reads through.
        com::ComPtr<IBaseFilter> source;
        com::ComPtr<IAsyncReader> reader;
        if (const HRESULT hr = OpenReader(path, source, reader); FAILED(hr)) {
            return hr;
        }
        auto demuxer = dshow::filters::AvDemuxer::Open(reader.get(), "mpeg");
        if (!demuxer) {
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        const AVFormatContext* f = demuxer->Context();
        for (unsigned i = 0; i < f->nb_streams; ++i) {
            if (IsMpegCodec(f->streams[i]->codecpar->codec_id)) {
                ++streams_;
            }
        }
        if (streams_ == 0) {
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        // FFmpeg counts in microseconds and the result is in units of 100 ns, so one second goes
        // from 1,000,000 to 10,000,000. An unknown duration is a negative value in FFmpeg and
        // becomes 0.
        duration_ =
            f->duration > 0 ? av_rescale_q(f->duration, AV_TIME_BASE_Q, AVRational{1, 10'000'000}) : 0;
        opened_ = true;
        return S_OK;
    }

  private:
    std::mutex lock_;
    bool opened_ = false;
    LONG streams_ = 0;
    LONGLONG duration_ = 0;
};

}  // namespace

// Returns null when memory runs out. The constructor ignores phr, so the caller's value stays as
// it was.
CUnknown* CreateStreamInfo(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) StreamInfo(outer, phr);
}

}  // namespace outside
