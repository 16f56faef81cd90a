// The media detector: opens a file by its Windows path through the runtime's file reader and FFmpeg's
// probing demuxers, and answers its video and audio streams' types, lengths and frame rates, and a picture
// at a stream time as a 24-bit bottom-up bitmap of the size asked.

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/com/guid_text.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/filters/av_input.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"

namespace outside {
namespace {

// Also bounds the size arithmetic: 4096 by 4096 needs 12288 * 4096 = 50,331,648 bytes of pixels,
// which together with the header fits easily in a 32-bit LONG.
constexpr LONG kLargestSide = 4096;

// Bytes in a 24-bit row, rounded up to a multiple of four as Windows bitmaps require. Width 5
// gives 15 + 3 = 18, masked to 16; width 4 gives 12 + 3 = 15, masked to 12.
LONG RowBytes(LONG width) {
    return (width * 3 + 3) & ~3;
}

// MPEG video goes by codec id because its DirectShow subtypes are fixed GUIDs that aren't built
// from a FOURCC. Other codecs take the tag FFmpeg reports for the stream.
GUID VideoSubtype(const AVCodecParameters& p) {
    switch (p.codec_id) {
        case AV_CODEC_ID_MPEG2VIDEO:
            return MEDIASUBTYPE_MPEG2_VIDEO;
        case AV_CODEC_ID_MPEG1VIDEO:
            return MEDIASUBTYPE_MPEG1Payload;
        default:
            return FourccSubtype(p.codec_tag);
    }
}

// Whatever isn't video is described as audio, so callers must pass only those two kinds; streams_
// holds no others.
CMediaType TypeOf(const AVStream& s) {
    const AVCodecParameters& p = *s.codecpar;
    CMediaType mt;
    mt.InitMediaType();
    if (p.codec_type == AVMEDIA_TYPE_VIDEO) {
        mt.SetType(&MEDIATYPE_Video);
        const GUID subtype = VideoSubtype(p);
        mt.SetSubtype(&subtype);
        mt.SetFormatType(&FORMAT_VideoInfo);
        // If the block can't be allocated, the type is still returned, with its major type and
        // subtype but no header.
        if (auto* info = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)))) {
            *info = VIDEOINFOHEADER{};
            // The average rate is preferred, and FFmpeg's r_frame_rate stands in when the average
            // is unknown.
            const AVRational rate = s.avg_frame_rate.num > 0 ? s.avg_frame_rate : s.r_frame_rate;
            // A rate turned into a duration in 100 ns units, hence den over num: 25/1 gives
            // 400,000 and 30000/1001 gives 333,666. An unknown rate gives 0 and avoids dividing by
            // zero.
            info->AvgTimePerFrame = rate.num > 0 ? 10'000'000LL * rate.den / rate.num : 0;
            info->dwBitRate = static_cast<DWORD>(p.bit_rate);
            info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info->bmiHeader.biWidth = p.width;
            info->bmiHeader.biHeight = p.height;
            info->bmiHeader.biPlanes = 1;
            info->bmiHeader.biBitCount = static_cast<WORD>(p.bits_per_coded_sample);
            // FFmpeg keeps the tag with its first character in the low byte, the layout
            // biCompression uses, so it is copied without swapping.
            info->bmiHeader.biCompression = p.codec_tag;
        }
    } else {
        mt.SetType(&MEDIATYPE_Audio);
        const GUID subtype = FourccSubtype(p.codec_tag);
        mt.SetSubtype(&subtype);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        if (auto* wave = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)))) {
            wave->wFormatTag = static_cast<WORD>(p.codec_tag);
            wave->nChannels = static_cast<WORD>(p.ch_layout.nb_channels);
            wave->nSamplesPerSec = static_cast<DWORD>(p.sample_rate);
            wave->wBitsPerSample = static_cast<WORD>(p.bits_per_coded_sample);
            wave->nBlockAlign = static_cast<WORD>(p.block_align);
            // FFmpeg counts bits and the wave format bytes: 128,000 bits per second become 16,000.
            wave->nAvgBytesPerSec = static_cast<DWORD>(p.bit_rate / 8);
            // The block is allocated without room for codec data after the structure, so the extra
            // size has to be 0.
            wave->cbSize = 0;
        }
    }
    return mt;
}

// put_Filename opens a file and fills demuxer_ and streams_; the other calls answer from them
// under lock_, and a null demuxer_ means that no file is open. A stream number in this interface
// is a position in streams_, not FFmpeg's index: in a file with video, subtitles and audio,
// streams_ is {0, 2} and stream 1 is FFmpeg's stream 2.
class MediaDetector final : public CUnknown, public IMediaDet {
  public:
    // Construction opens nothing and can't fail, so the result pointer goes unused.
    MediaDetector(LPUNKNOWN outer, HRESULT*) : CUnknown(L"Media detector", outer) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMediaDet) {
            return GetInterface(static_cast<IMediaDet*>(this), object);
        }
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT get_Filter(IUnknown** filter) override { return filter ? E_NOTIMPL : E_POINTER; }
    HRESULT put_Filter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_OutputStreams(LONG* streams) override {
        if (!streams) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        // With no file open this is an error and not a count of zero.
        if (!demuxer_) {
            return E_INVALIDARG;
        }
        *streams = static_cast<LONG>(streams_.size());
        return S_OK;
    }
    HRESULT get_CurrentStream(LONG* stream) override {
        if (!stream) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        *stream = current_;
        return S_OK;
    }
    HRESULT put_CurrentStream(LONG stream) override {
        std::lock_guard guard(lock_);
        if (!demuxer_) {
            return E_INVALIDARG;
        }
        // A number out of range is refused and the earlier selection stays.
        if (stream < 0 || stream >= static_cast<LONG>(streams_.size())) {
            return E_INVALIDARG;
        }
        current_ = stream;
        return S_OK;
    }
    HRESULT get_StreamType(GUID* type) override {
        if (!type) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        const AVStream* s = Current();
        if (!s) {
            return E_INVALIDARG;
        }
        *type = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio;
        return S_OK;
    }
    HRESULT get_StreamTypeB(BSTR* type) override {
        GUID major{};
        // Called before any locking here, because get_StreamType takes lock_ itself and a
        // std::mutex can't be locked twice by one thread.
        const HRESULT hr = get_StreamType(&major);
        if (FAILED(hr)) {
            return hr;
        }
        *type = SysAllocString(com::GuidText(major).c_str());
        return *type ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_StreamLength(double* seconds) override {
        if (!seconds) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        const AVStream* s = Current();
        if (!s) {
            return E_INVALIDARG;
        }
        // The stream's own duration comes first, in ticks of its time base: 900,000 ticks of
        // 1/90000 s make 10 seconds. FFmpeg marks an unknown duration with a negative value, so
        // the test for more than zero moves on to the container's duration, counted in
        // microseconds, and then to 0.
        const AVFormatContext* f = demuxer_->Context();
        *seconds = s->duration > 0   ? s->duration * av_q2d(s->time_base)
                   : f->duration > 0 ? static_cast<double>(f->duration) / AV_TIME_BASE
                                     : 0.0;
        return S_OK;
    }
    HRESULT get_Filename(BSTR* name) override {
        if (!name) {
            return E_POINTER;
        }
        // put_Filename stores the name before it tries to open the file, so after a failed open
        // this returns the name that failed.
        std::lock_guard guard(lock_);
        *name = SysAllocString(fileName_.c_str());
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Filename(BSTR name) override;
    HRESULT GetBitmapBits(double streamTime, LONG* bufferSize, char* buffer, LONG width,
                          LONG height) override;
    HRESULT WriteBitmapBits(double, LONG, LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) override {
        if (!type) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        const AVStream* s = Current();
        if (!s) {
            return E_INVALIDARG;
        }
        // The local type releases its format block on return, so the caller gets a copy with a
        // block of its own, to be freed as for other media types.
        const CMediaType made = TypeOf(*s);
        return CopyMediaType(type, &made);
    }
    HRESULT GetSampleGrabber(IUnknown** grabber) override { return grabber ? E_NOTIMPL : E_POINTER; }
    HRESULT get_FrameRate(double* rate) override {
        if (!rate) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        const AVStream* s = Current();
        if (!s) {
            return E_INVALIDARG;
        }
        // Only video has a frame rate; a selected audio stream gets its own error, distinct from
        // having no file.
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            return VFW_E_INVALIDMEDIATYPE;
        }
        // The same choice of rate as in TypeOf, so both answers agree: 30000/1001 gives about
        // 29.97 here. An unknown rate is reported as 0 with success.
        const AVRational r = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
        *rate = r.num > 0 ? av_q2d(r) : 0.0;
        return S_OK;
    }
    // There is no mode to switch to, since GetBitmapBits seeks and decodes afresh on each call.
    HRESULT EnterBitmapGrabMode(double) override { return S_OK; }

  private:
    // Call with lock_ held, and keep holding it while using the result: the stream belongs to
    // demuxer_, which put_Filename destroys. Null means that no file is open.
    const AVStream* Current() const {
        if (!demuxer_ || current_ < 0 || current_ >= static_cast<LONG>(streams_.size())) {
            return nullptr;
        }
        return demuxer_->Context()->streams[streams_[current_]];
    }
    // Needs lock_ held, an open demuxer_ and RowBytes(width) * height writable bytes at bits;
    // GetBitmapBits sees to the first two.
    HRESULT DecodePicture(double streamTime, LONG width, LONG height, BYTE* bits);

    // Covers FFmpeg's context as well as the fields, as seeking and reading move its position.
    std::mutex lock_;
    std::wstring fileName_;
    // Must outlive demuxer_, which reads through one of this filter's pins. Being declared first,
    // it is destroyed last.
    com::ComPtr<IBaseFilter> source_;
    std::unique_ptr<dshow::filters::AvDemuxer> demuxer_;
    std::vector<int> streams_;  // FFmpeg's indexes of the video and audio streams
    LONG current_ = 0;
};

HRESULT MediaDetector::put_Filename(BSTR name) {
    if (!name) {
        return E_POINTER;
    }
    std::lock_guard guard(lock_);
    // The old file is closed before the new one is tried, so a failure further down leaves the
    // detector with no file rather than the previous one. The demuxer goes before the source it
    // reads from.
    demuxer_.reset();
    source_.Reset();
    streams_.clear();
    current_ = 0;
    fileName_ = name;
    com::ComPtr<IBaseFilter> source;
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  source.ReceiveVoid());
    if (SUCCEEDED(hr)) {
        hr = source.As<IFileSourceFilter>()->Load(name, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    IPin* pin = nullptr;
    com::ComPtr<IAsyncReader> reader;
    if (FAILED(source->FindPin(L"Output", &pin)) || !pin) {
        return E_FAIL;
    }
    hr = pin->QueryInterface(IID_IAsyncReader, reader.ReceiveVoid());
    // FindPin returned a counted reference in a raw pointer. It is given back before the result is
    // tested, so the failing path doesn't leak it; reader holds a reference of its own.
    pin->Release();
    if (FAILED(hr)) {
        return hr;
    }
    auto demuxer = dshow::filters::AvDemuxer::Open(reader.get(), nullptr);
    if (!demuxer) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    const AVFormatContext* f = demuxer->Context();
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVMediaType kind = f->streams[i]->codecpar->codec_type;
        // Subtitles, data and other kinds are left out, which is why positions in streams_ can
        // differ from FFmpeg's indexes.
        if (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO) {
            streams_.push_back(static_cast<int>(i));
        }
    }
    // A file that opens but has neither video nor audio counts as an invalid format.
    if (streams_.empty()) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // The members are set only once every step has succeeded, so a non-null demuxer_ implies at
    // least one usable stream.
    source_ = std::move(source);
    demuxer_ = std::move(demuxer);
    return S_OK;
}

HRESULT MediaDetector::GetBitmapBits(double streamTime, LONG* bufferSize, char* buffer, LONG width,
                                     LONG height) {
    // Infinities and NaN are refused because DecodePicture converts the time to an integer, which
    // is undefined for them.
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide ||
        !std::isfinite(streamTime)) {
        return E_INVALIDARG;
    }
    // The header and padded rows: 320 by 240 needs 40 + 960 * 240 = 230,440 bytes.
    const LONG needed = static_cast<LONG>(sizeof(BITMAPINFOHEADER)) + RowBytes(width) * height;
    // A null buffer asks for the size only. This is answered from the dimensions alone, so it
    // works before a file is open.
    if (!buffer) {
        if (!bufferSize) {
            return E_POINTER;
        }
        *bufferSize = needed;
        return S_OK;
    }
    if (bufferSize && *bufferSize < needed) {
        return E_OUTOFMEMORY;  // smaller than the picture asked for
    }
    std::lock_guard guard(lock_);
    if (!demuxer_) {
        return E_INVALIDARG;
    }
    // A positive height marks the bitmap as bottom-up, which must agree with the row order
    // DecodePicture writes.
    const BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER),
                                  width,
                                  height,
                                  1,
                                  24,
                                  BI_RGB,
                                  static_cast<DWORD>(RowBytes(width) * height),
                                  0,
                                  0,
                                  0,
                                  0};
    // The header goes in before decoding, so a valid header is no sign of a picture; callers have
    // to go by the result.
    std::memcpy(buffer, &header, sizeof(header));
    return DecodePicture(streamTime, width, height, reinterpret_cast<BYTE*>(buffer) + sizeof(header));
}

HRESULT MediaDetector::DecodePicture(double streamTime, LONG width, LONG height, BYTE* bits) {
    AVFormatContext* f = demuxer_->Context();
    // Picks the file's best video stream whatever current_ is, so a picture can be had while an
    // audio stream is selected.
    const int index = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    const AVStream* s = f->streams[index];
    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    // Stands if there is no decoder for the codec, if it won't open, or if an allocation fails.
    HRESULT hr = VFW_E_UNSUPPORTED_VIDEO;
    const int64_t origin = f->start_time == AV_NOPTS_VALUE ? 0 : f->start_time;
    // Stream time counts from the start of the file, whose timestamps need not begin at zero. With
    // a start_time of 1,400,000 microseconds, 2.5 seconds becomes 3,900,000.
    const int64_t target = origin + static_cast<int64_t>(streamTime * AV_TIME_BASE);
    if (context && packet && frame && avcodec_parameters_to_context(context, s->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        // Stream -1 means that the times are in AV_TIME_BASE units. The target is also the upper
        // limit, so the seek aims for a point at or before it, never after.
        avformat_seek_file(f, -1, INT64_MIN, target, target, 0);
        // Doubles as the loop's condition: decoding goes on while hr is E_FAIL.
        hr = E_FAIL;  // until a picture is decoded
        bool draining = false;
        while (hr == E_FAIL) {
            if (!draining) {
                const int read = av_read_frame(f, packet);
                if (read < 0) {
                    draining = true;
                    // A null packet tells the decoder that input has ended, so it gives up the
                    // pictures it still holds back. Without it, a very short file could end with
                    // no picture at all.
                    avcodec_send_packet(context, nullptr);
                } else if (packet->stream_index == index) {
                    avcodec_send_packet(context, packet);  // a damaged packet is passed over
                }
                // av_read_frame hands over a reference on each read, so packets of other streams
                // need releasing as well.
                av_packet_unref(packet);
            }
            const int got = avcodec_receive_frame(context, frame);
            if (got == 0) {
                scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                              static_cast<AVPixelFormat>(frame->format), width, height,
                                              AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
                if (!scaler) {
                    hr = E_FAIL;
                    // An explicit break is needed, since hr is still E_FAIL and the loop would
                    // otherwise carry on.
                    break;
                }
                // Bottom-up rows: the last row first.
                uint8_t* planes[4] = {bits + static_cast<ptrdiff_t>(RowBytes(width)) * (height - 1), nullptr,
                                      nullptr, nullptr};
                // The negative stride makes the scaler step backwards from the last row. For width
                // 5 and height 3 a row takes 16 bytes, so the picture's top row lands at offset
                // 32, the next at 16 and the bottom one at 0.
                int strides[4] = {-RowBytes(width), 0, 0, 0};
                // Clears the padding at the row ends, which holds no pixels and would otherwise
                // keep whatever was in the caller's buffer.
                std::memset(bits, 0, static_cast<size_t>(RowBytes(width)) * height);
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
                hr = S_OK;
            } else if (got == AVERROR_EOF || (draining && got == AVERROR(EAGAIN))) {
                // The decoder is empty, so hr stays E_FAIL. Before draining, EAGAIN only means
                // that more packets are needed, and the loop reads on.
                break;
            }
        }
    }
    // Every path past the allocations ends here. These functions accept null, so whatever wasn't
    // obtained needs no test.
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return hr;
}

}  // namespace

CUnknown* CreateMediaDetector(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) MediaDetector(outer, phr);
}

}  // namespace outside
