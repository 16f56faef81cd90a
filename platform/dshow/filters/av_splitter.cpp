// The AVI Splitter ("input pin"; "Stream 00", "Stream 01", ...), the MPEG-1 Splitter and the MPEG-2
// program-stream splitter ("Input"; "Video", "Audio", "AC3", "LPCM"). They pull from the upstream
// IAsyncReader through FFmpeg's demuxers: the streams are read when the input connects (a file that does
// not open fails the connection), and packets are delivered on a thread of the splitter's own from each
// pause until the end of the file, the stop position or the next stop. A seek on any output flushes
// downstream and starts the thread again at the new position; times are relative to it.

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/base/clock_threads.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/base/seeking.h"
#include "platform/dshow/filters/av_input.h"
#include "platform/dshow/filters/av_splitter.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

// Bytes of the linear PCM header in each packet of such a stream (quantisation, rate, channels).
constexpr int kLpcmHeader = 3;
// How far before a seek's position reading starts, to find the key picture the position needs.
constexpr REFERENCE_TIME kSeekMargin = 10'000'000;

// Splits a container pulled from an IAsyncReader into one output pin per usable stream. Open
// probes the file once to describe the streams and create the pins, then lets that demuxer go;
// each run opens another one on the worker thread, where Pull reads packets, converts their times
// and hands them to Deliver. Pause starts the worker, Stop and Close join it, and a seek on any
// pin goes through Reposition, which restarts it. The filter's lock_ guards the pins and the
// segment, while the worker runs on copies of them and shares only the atomics stopping_ and
// position_. The worker holds plain pointers to the pins, so it must be joined before they are
// destroyed.
class AvSplitter;

// Positions of one output pin; every pin moves the whole splitter.
class SplitterSeeking final : public CSourceSeeking {
  public:
    // A recording still being written has no stop to play to: it stops when it ends.
    SplitterSeeking(AvSplitter* splitter, LPUNKNOWN pin, REFERENCE_TIME duration, bool following)
        : CSourceSeeking(L"Splitter seeking", pin, nullptr, &lock_), splitter_(splitter) {
        // These are the base class's own fields; they start out as the whole file, so a seek that
        // changes only the start keeps the end as its stop.
        m_rtDuration = duration;
        m_rtStop = following ? MAX_TIME : duration;
    }
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT GetDuration(LONGLONG* duration) override;

  protected:
    HRESULT ChangeStart() override { return Reposition(); }
    HRESULT ChangeStop() override { return Reposition(); }
    // A rate of 0 or below is refused because Pull divides packet times by the rate and can only
    // read forwards.
    HRESULT ChangeRate() override { return m_dRateSeeking > 0 ? Reposition() : E_INVALIDARG; }

  private:
    HRESULT Reposition();
    CCritSec lock_;
    AvSplitter* splitter_;
};

class SplitterOutput final : public CBaseOutputPin {
  public:
    SplitterOutput(AvSplitter* splitter, CCritSec* lock, const std::wstring& name, const CMediaType& type,
                   int stream, LONG bufferSize, REFERENCE_TIME duration, bool following);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Seeking is answered by a member object that was given the pin's owner, so its references
        // keep the pin's owner alive.
        if (iid == IID_IMediaSeeking) {
            return GetInterface(static_cast<IMediaSeeking*>(&seeking_), object);
        }
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
    }

    // The pin offers exactly one type, the one found when the file was probed, and accepts no
    // other.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        // Eight buffers and the pin's own size are lower limits; a peer that asked for more keeps
        // its larger values.
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 8);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, bufferSize_);
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }
    int Stream() const { return stream_; }
    LONG BufferSize() const { return bufferSize_; }

  private:
    CMediaType type_;
    int stream_;
    LONG bufferSize_;
    SplitterSeeking seeking_;
};

class SplitterInput final : public CBaseInputPin {
  public:
    SplitterInput(AvSplitter* splitter, CCritSec* lock, LPCWSTR name);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // Samples are pulled, never pushed: there is no allocator of a push connection to release.
    HRESULT Receive(IMediaSample*) override { return E_UNEXPECTED; }
    HRESULT Inactive() override { return S_OK; }

  private:
    AvSplitter* splitter_;
};

CMediaType VideoInfoType(const GUID& subtype, const AVCodecParameters& p, const AVStream& s) {
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    // A failed allocation leaves the type without a format block instead of writing through null.
    if (auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)))) {
        // Time per frame in 100 ns units, the inverse of the frame rate: 30000/1001 frames per
        // second gives 333,666. An unknown rate gives 0 and avoids the division.
        vih->AvgTimePerFrame =
            s.avg_frame_rate.num > 0 ? kUnitsPerSecond * s.avg_frame_rate.den / s.avg_frame_rate.num : 0;
        vih->dwBitRate = static_cast<DWORD>(p.bit_rate);
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = p.width;
        vih->bmiHeader.biHeight = p.height;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = static_cast<WORD>(p.bits_per_coded_sample);
        vih->bmiHeader.biCompression = p.codec_tag;
        // Rows are padded to whole 32-bit words: 322 pixels at 24 bits are 7728 bits, which round
        // up to 242 words or 968 bytes, and 240 such rows make 232,320. A bit depth of 0 gives
        // size 0, and Open then falls back on its minimum buffer.
        vih->bmiHeader.biSizeImage =
            static_cast<DWORD>(((p.width * p.bits_per_coded_sample + 31) / 32) * 4 * p.height);
        mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    }
    return mt;
}

CMediaType WaveType(const GUID& subtype, WORD tag, const AVCodecParameters& p) {
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    if (auto* wave = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)))) {
        wave->wFormatTag = tag;
        wave->nChannels = static_cast<WORD>(p.ch_layout.nb_channels);
        wave->nSamplesPerSec = static_cast<DWORD>(p.sample_rate);
        wave->wBitsPerSample = static_cast<WORD>(p.bits_per_coded_sample);
        // The container's block size is preferred, since compressed audio has blocks that do not
        // follow from the sample size. Otherwise it is computed: two channels of 16 bits give 4.
        wave->nBlockAlign =
            static_cast<WORD>(p.block_align > 0 ? p.block_align : wave->nChannels * wave->wBitsPerSample / 8);
        // The stated bit rate is used if there is one, so 128,000 bits become 16,000 bytes per
        // second; otherwise 44,100 frames of 4 bytes give 176,400.
        wave->nAvgBytesPerSec =
            p.bit_rate > 0 ? static_cast<DWORD>(p.bit_rate / 8) : wave->nSamplesPerSec * wave->nBlockAlign;
    }
    return mt;
}

// What a pin is made from: its name, which must be unique within the filter, and its one media
// type.
struct StreamDescription {
    std::wstring name;
    CMediaType type;
};

std::optional<StreamDescription> AviStream(const AVStream& s) {
    const AVCodecParameters& p = *s.codecpar;
    // The number is the stream's index in the file, padded to two digits: 3 gives "Stream 03" and
    // 12 gives "Stream 12". Skipped streams therefore leave gaps in the numbering.
    const std::wstring name = (s.index < 10 ? L"Stream 0" : L"Stream ") + std::to_wstring(s.index);
    if (p.codec_type == AVMEDIA_TYPE_VIDEO) {
        GUID subtype = GUID_NULL;
        // Uncompressed RGB is told apart by its bit depth, because it has no FOURCC that could
        // name it.
        if (p.codec_id == AV_CODEC_ID_RAWVIDEO && p.bits_per_coded_sample == 24) {
            subtype = MEDIASUBTYPE_RGB24;
        } else if (p.codec_id == AV_CODEC_ID_RAWVIDEO && p.bits_per_coded_sample == 32) {
            subtype = MEDIASUBTYPE_RGB32;
        } else if (p.codec_tag == MAKEFOURCC('Y', 'U', 'Y', '2')) {
            subtype = MEDIASUBTYPE_YUY2;
        } else if (p.codec_tag == MAKEFOURCC('U', 'Y', 'V', 'Y')) {
            subtype = MEDIASUBTYPE_UYVY;
        } else {
            // A compressed stream carries its FOURCC in the subtype, as the system's types do.
            subtype = FourccSubtype(p.codec_tag);
        }
        return StreamDescription{name, VideoInfoType(subtype, p, s)};
    }
    if (p.codec_type == AVMEDIA_TYPE_AUDIO) {
        const GUID subtype = FourccSubtype(p.codec_tag);
        return StreamDescription{name, WaveType(subtype, static_cast<WORD>(p.codec_tag), p)};
    }
    // Other kinds of stream, such as subtitles, get no pin.
    return std::nullopt;
}

// A format block with the codec's extra data right behind it, as compressed types carry it.
void AppendExtraData(CMediaType& mt, const AVCodecParameters& p) {
    // The upper limit is what the 16-bit cbSize field of a wave format can hold. A type outside
    // these bounds stays as it was.
    if (p.extradata_size <= 0 || p.extradata_size > 0xFFFF) {
        return;
    }
    const ULONG base = mt.FormatLength();
    // The old block is copied out first, because AllocFormatBuffer may replace the memory that
    // Format() points to.
    std::vector<BYTE> format(mt.Format(), mt.Format() + base);
    format.insert(format.end(), p.extradata, p.extradata + p.extradata_size);
    BYTE* block = mt.AllocFormatBuffer(static_cast<ULONG>(format.size()));
    if (!block) {
        return;
    }
    std::memcpy(block, format.data(), format.size());
    // The two formats count differently. The audio field cbSize holds the extra bytes alone, while
    // biSize covers the bitmap header and what follows it: 40 bytes of header and 30 of extra data
    // give 70.
    if (mt.majortype == MEDIATYPE_Audio) {
        reinterpret_cast<WAVEFORMATEX*>(block)->cbSize = static_cast<WORD>(p.extradata_size);
    } else {
        reinterpret_cast<VIDEOINFOHEADER*>(block)->bmiHeader.biSize += static_cast<DWORD>(p.extradata_size);
    }
}

// The ASF reader's compressed outputs: "Raw Video 0", "Raw Audio 0", ... counted per kind.
std::optional<StreamDescription> AsfStream(const AVStream& s, int& videos, int& audios) {
    const AVCodecParameters& p = *s.codecpar;
    if (p.codec_type == AVMEDIA_TYPE_VIDEO) {
        CMediaType type = VideoInfoType(FourccSubtype(p.codec_tag), p, s);
        AppendExtraData(type, p);
        return StreamDescription{L"Raw Video " + std::to_wstring(videos++), type};
    }
    if (p.codec_type == AVMEDIA_TYPE_AUDIO) {
        CMediaType type = WaveType(FourccSubtype(p.codec_tag), static_cast<WORD>(p.codec_tag), p);
        AppendExtraData(type, p);
        return StreamDescription{L"Raw Audio " + std::to_wstring(audios++), type};
    }
    return std::nullopt;
}

std::optional<StreamDescription> MpegStream(const AVStream& s) {
    const AVCodecParameters& p = *s.codecpar;
    // Names are fixed per kind of stream, so a second audio stream of the same kind yields the
    // same name and is skipped by Open.
    switch (p.codec_id) {
        case AV_CODEC_ID_MPEG1VIDEO:
            return StreamDescription{L"Video", VideoInfoType(MEDIASUBTYPE_MPEG1Payload, p, s)};
        case AV_CODEC_ID_MPEG2VIDEO:
            return StreamDescription{L"Video", VideoInfoType(MEDIASUBTYPE_MPEG2_VIDEO, p, s)};
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
            return StreamDescription{L"Audio", WaveType(MEDIASUBTYPE_MPEG1AudioPayload, WAVE_FORMAT_MPEG, p)};
        case AV_CODEC_ID_AC3:
            return StreamDescription{L"AC3", WaveType(MEDIASUBTYPE_DOLBY_AC3, WAVE_FORMAT_DOLBY_AC3, p)};
        case AV_CODEC_ID_PCM_DVD: {
            // The header the demuxer leaves in each packet describes the samples; the pin delivers the
            // samples alone, so the type says what they are.
            CMediaType type = WaveType(MEDIASUBTYPE_DVD_LPCM_AUDIO, 0, p);
            // Steps in only if the demuxer gave no coded sample size; WaveType then computed its
            // fields from 0, so they are worked out again. Two channels at 16 bits and 48,000 Hz
            // give a block of 4 bytes and 192,000 bytes per second.
            if (auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.Format());
                wave && wave->wBitsPerSample == 0) {
                wave->wBitsPerSample =
                    static_cast<WORD>(p.bits_per_raw_sample > 0 ? p.bits_per_raw_sample : 16);
                wave->nBlockAlign = static_cast<WORD>(wave->nChannels * wave->wBitsPerSample / 8);
                wave->nAvgBytesPerSec = wave->nSamplesPerSec * wave->nBlockAlign;
            }
            return StreamDescription{L"LPCM", type};
        }
        default:
            return std::nullopt;
    }
}

class AvSplitter final : public CBaseFilter, public IFileSourceFilter {
  public:
    AvSplitter(SplitterKind kind, REFCLSID clsid, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr,
               FollowProbe follow = {})
        : CBaseFilter(name, outer, &lock_, clsid, phr),
          kind_(kind),
          follow_(std::move(follow)),
          input_(this, &lock_, kind == SplitterKind::kAvi ? L"input pin" : L"Input") {}
    // Has to stop the worker explicitly: members are destroyed in reverse order, so stopping_ and
    // position_ would be gone before worker_ joined a thread that still uses them.
    ~AvSplitter() override { StopStreaming(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Only a source offers file loading; the other kinds get their data through the input pin.
        if (iid == IID_IFileSourceFilter && IsSource()) {
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    // A source reads the file it loads; it has no input.
    bool IsSource() const { return kind_ == SplitterKind::kAsfFile; }
    int GetPinCount() override {
        CAutoLock lock(&lock_);
        return (IsSource() ? 0 : 1) + static_cast<int>(outputs_.size());
    }
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&lock_);
        if (!IsSource() && n == 0) {
            return &input_;
        }
        // With an input pin the outputs begin at index 1, so n = 2 means outputs_[1]; in a source
        // it means outputs_[2].
        const int output = IsSource() ? n : n - 1;
        return output >= 0 && output < static_cast<int>(outputs_.size()) ? outputs_[output].get() : nullptr;
    }
    HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override;
    HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
        if (!file) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        *file = nullptr;
        if (mt) {
            *mt = AM_MEDIA_TYPE{};
        }
        if (fileName_.empty()) {
            return E_FAIL;
        }
        const size_t bytes = (fileName_.size() + 1) * sizeof(OLECHAR);
        *file = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*file) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*file, fileName_.c_str(), bytes);
        return S_OK;
    }
    HRESULT Pause() override {
        CAutoLock lock(&lock_);
        // Noted before the base class changes m_State. Only the step from stopped to paused starts
        // the worker; pausing a running splitter leaves the current one at work.
        const bool starting = m_State == State_Stopped;
        const HRESULT hr = CBaseFilter::Pause();  // commits the outputs' allocators
        // The worker starts after the base call because it needs committed allocators to get its
        // buffers from.
        if (SUCCEEDED(hr) && starting && (input_.IsConnected() || (IsSource() && reader_))) {
            StartStreaming();
        }
        return hr;
    }
    HRESULT Stop() override {
        CAutoLock lock(&lock_);
        // Decommitting the allocators first lets a delivery that waits for a buffer go.
        for (auto& out : outputs_) {
            if (out->IsConnected() && out->Allocator()) {
                out->Allocator()->Decommit();
            }
        }
        // The worker is joined before the base class stops the pins, so nothing is being delivered
        // while they shut down.
        StopStreaming();
        return CBaseFilter::Stop();
    }

    const char* FormatName() const {
        return kind_ == SplitterKind::kAvi ? "avi" : kind_ == SplitterKind::kAsfFile ? "asf" : "mpeg";
    }
    bool AcceptsSubtype(const GUID& subtype) const {
        switch (kind_) {
            case SplitterKind::kAvi:
                return subtype == MEDIASUBTYPE_Avi;
            case SplitterKind::kMpeg1:
                return subtype == MEDIASUBTYPE_MPEG1System;
            case SplitterKind::kMpeg2:
                return subtype == MEDIASUBTYPE_MPEG2_PROGRAM;
            case SplitterKind::kMpegAny:
                return subtype == MEDIASUBTYPE_MPEG1System || subtype == MEDIASUBTYPE_MPEG2_PROGRAM;
            case SplitterKind::kAsfFile:
                return false;
        }
        return false;
    }

    // New positions from an output's seeking: a running splitter flushes and starts again there.
    HRESULT Reposition(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
        CAutoLock lock(&lock_);
        // A stop at the duration is the end: the duration is an estimate, and the last packets may lie past
        // it.
        // A recording still being written plays to its end, however long it has grown.
        segment_ = Segment{start, followed_ || stop >= duration_ ? 0 : stop, rate};
        // Without a worker there is nothing to restart; the stored segment is used by the next
        // start.
        if (m_State == State_Stopped || !worker_) {
            return S_OK;
        }
        // One list serves both halves of the flush, so each pin that gets a begin also gets its
        // end.
        std::vector<SplitterOutput*> connected = Connected();
        // The flush has to begin before the join: it makes downstream let go of a delivery that is
        // blocked there, which the join would otherwise wait for. It ends only after the join, so
        // no packet from the old position can follow it.
        for (SplitterOutput* out : connected) {
            out->DeliverBeginFlush();
        }
        StopStreaming();
        for (SplitterOutput* out : connected) {
            out->DeliverEndFlush();
        }
        StartStreaming();
        return S_OK;
    }
    // Read without the lock, so asking for the position does not wait for a stop or seek that is
    // joining the worker.
    REFERENCE_TIME CurrentPosition() const { return position_.load(); }
    // A followed recording's span as it grows; otherwise the one found at the connection.
    REFERENCE_TIME Duration(REFERENCE_TIME found) {
        CAutoLock lock(&lock_);
        if (followed_ && followed_->duration) {
            const REFERENCE_TIME now = followed_->duration();
            // A recording that does not report a length yet falls back on the duration found at
            // the connection.
            return now > 0 ? now : found;
        }
        return found;
    }

    // Builds the pins from a first look at the file. Everything is gathered in local variables and
    // moved into the members at the end, so a failure leaves the filter as it was. The demuxer
    // here is dropped on return, and Pull opens its own.
    HRESULT Open(IAsyncReader* reader, IPin* upstream = nullptr) {
        std::optional<FollowedRecording> followed;
        if (follow_ && upstream) {
            // Only an input connection passes the upstream pin, so a file opened through Load is
            // never followed.
            followed = follow_(upstream);
        }
        auto demuxer = followed ? AvDemuxer::OpenFollowing(reader, FormatName(), nullptr)
                                : AvDemuxer::Open(reader, FormatName());
        if (!demuxer) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        std::vector<std::unique_ptr<SplitterOutput>> outputs;
        std::set<std::wstring> names;
        int videos = 0;
        int audios = 0;
        AVFormatContext* f = demuxer->Context();
        // FFmpeg counts in microseconds and the graph in 100 ns units, so 2,000,000 becomes
        // 20,000,000. An unknown duration gives 0.
        const REFERENCE_TIME duration =
            f->duration > 0 ? av_rescale_q(f->duration, AV_TIME_BASE_Q, AVRational{1, 10'000'000}) : 0;
        for (unsigned i = 0; i < f->nb_streams; ++i) {
            const AVStream& s = *f->streams[i];
            auto description = kind_ == SplitterKind::kAvi       ? AviStream(s)
                               : kind_ == SplitterKind::kAsfFile ? AsfStream(s, videos, audios)
                                                                 : MpegStream(s);
            // A stream that has no description, or whose name is taken, is passed over. The pin
            // stores the file's stream index i and not its own place in the list, because packets
            // are matched by that index later.
            if (!description || !names.insert(description->name).second) {
                continue;  // one pin per kind of stream in an MPEG file
            }
            // At least 256 KiB, since compressed types may state no usable size. A raw picture of
            // 1920 by 1080 at 32 bits raises it to 8,294,400 bytes, enough for a whole frame.
            const LONG buffer =
                std::max<LONG>(256 * 1024, static_cast<LONG>(description->type.GetSampleSize()));
            outputs.push_back(std::make_unique<SplitterOutput>(this, &lock_, description->name,
                                                               description->type, static_cast<int>(i), buffer,
                                                               duration, followed.has_value()));
        }
        if (outputs.empty()) {
            return VFW_E_UNSUPPORTED_STREAM;
        }
        CAutoLock lock(&lock_);
        reader_ = com::ComPtr<IAsyncReader>(reader);
        followed_ = std::move(followed);
        outputs_ = std::move(outputs);
        // A new file starts from the beginning at normal rate, whatever an earlier seek had set.
        segment_ = Segment{};
        duration_ = duration;
        IncrementPinVersion();
        return S_OK;
    }
    void Close() {
        CAutoLock lock(&lock_);
        // Must come before the pins are cleared, as the worker uses them through plain pointers.
        StopStreaming();
        outputs_.clear();
        reader_.Reset();
        followed_.reset();
        fileReader_.Reset();
        IncrementPinVersion();
    }

  private:
    struct Segment {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;  // 0: to the end
        double rate = 1.0;
    };

    // A snapshot of plain pointers that stay valid until outputs_ is replaced or cleared.
    std::vector<SplitterOutput*> Connected() const {
        std::vector<SplitterOutput*> connected;
        for (const auto& out : outputs_) {
            if (out->IsConnected()) {
                connected.push_back(out.get());
            }
        }
        return connected;
    }
    void StartStreaming() {
        // Joins an earlier worker first. Only then may stopping_ be cleared, or the old thread
        // could miss its signal and run on beside the new one.
        StopStreaming();
        stopping_ = false;
        // Set before the thread exists, so a position asked for right after a seek is already the
        // new one.
        position_ = segment_.start;
        // A clock thread like every streaming thread, so that on the virtual clock it runs in turn with the
        // others instead of beside them.
        worker_ = std::make_unique<base::ClockThread>(
            "splitter",
            [this, reader = reader_, connected = Connected(), segment = segment_,
             following = followed_.has_value()] { Pull(reader.get(), connected, segment, following); });
    }
    void StopStreaming() {
        // Raised before the join, because the read loop and a followed recording's waiting reads
        // end only when they see it.
        stopping_ = true;
        worker_.reset();  // joins
    }

    // The splitter's thread: reads packets and delivers them until the end, an error or a stop.
    void Pull(IAsyncReader* reader, const std::vector<SplitterOutput*>& outputs, const Segment& segment,
              bool following) {
        auto demuxer = following ? AvDemuxer::OpenFollowing(reader, FormatName(), &stopping_)
                                 : AvDemuxer::Open(reader, FormatName());
        if (!demuxer) {
            NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
            return;
        }
        // Packets of streams without a connected pin find no entry here and are dropped.
        std::map<int, SplitterOutput*> byStream;
        for (SplitterOutput* out : outputs) {
            byStream[out->Stream()] = out;
            // Segment stop 0 means no limit and is announced downstream as MAX_TIME.
            out->DeliverNewSegment(segment.start, segment.stop > 0 ? segment.stop : MAX_TIME, segment.rate);
        }
        AVFormatContext* f = demuxer->Context();
        // The file's first timestamp, in microseconds, is subtracted from packet times so that the
        // file begins at 0. With an origin of 500,000, a packet stamped 135,000 on a 90 kHz clock
        // lies at 1.5 s and is placed at 1.0 s.
        const int64_t origin = f->start_time == AV_NOPTS_VALUE ? 0 : f->start_time;
        // Pictures need the key picture before them: a seek starts a margin earlier and each video stream
        // waits for its first key picture; what comes before the new start is preroll.
        std::set<int> waitingForKey;
        if (segment.start > 0) {
            // A seek to 5 s starts reading at 4 s, while one to 0.4 s starts at 0 and not before
            // the file.
            const REFERENCE_TIME from = std::max<REFERENCE_TIME>(0, segment.start - kSeekMargin);
            const int64_t target = origin + av_rescale_q(from, AVRational{1, 10'000'000}, AV_TIME_BASE_Q);
            // Stream -1 makes the target count in microseconds, and using it as the upper limit
            // too asks for a point at or before it, not a later one.
            avformat_seek_file(f, -1, INT64_MIN, target, target, 0);
            for (const auto& [index, out] : byStream) {
                if (f->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                    waitingForKey.insert(index);
                }
            }
        }
        AVPacket* packet = av_packet_alloc();
        std::map<int, bool> started;
        bool failed = false;
        // Any negative result ends the loop, the end of the data included, and leads to the
        // end-of-stream calls below. The packet is tested because its allocation can fail.
        while (!stopping_ && packet && av_read_frame(f, packet) >= 0) {
            // The stream is released before the test below, so the key picture itself is delivered
            // too.
            if (waitingForKey.count(packet->stream_index) && (packet->flags & AV_PKT_FLAG_KEY)) {
                waitingForKey.erase(packet->stream_index);
            }
            auto found = byStream.find(packet->stream_index);
            if (found != byStream.end() && !waitingForKey.count(packet->stream_index)) {
                const AVStream& s = *f->streams[packet->stream_index];
                // Stays empty for a packet without a timestamp, and Deliver then clears the
                // sample's time. Otherwise it is relative to the segment: a packet at 7 s after a
                // seek to 5 s at rate 2.0 gets 1 s, or 10,000,000.
                std::optional<REFERENCE_TIME> start;
                if (packet->pts != AV_NOPTS_VALUE) {
                    const REFERENCE_TIME at =
                        av_rescale_q(packet->pts, s.time_base, AVRational{1, 10'000'000}) -
                        av_rescale_q(origin, AV_TIME_BASE_Q, AVRational{1, 10'000'000});
                    // The first packet past the stop on any connected stream ends the run for all
                    // of them. One exactly at the stop is still delivered.
                    if (segment.stop > 0 && at > segment.stop) {
                        av_packet_unref(packet);
                        break;
                    }
                    // Only moves forward. Pictures can arrive out of display order and preroll
                    // lies before the start, and neither should make the reported position jump
                    // back.
                    position_ = std::max<REFERENCE_TIME>(position_, at);
                    // Stream time runs at the segment's rate: at 2.0 a second of the file takes half a second.
                    start = static_cast<REFERENCE_TIME>(static_cast<double>(at - segment.start) / segment.rate);
                }
                // The first packet delivered on each stream in a run is marked as a discontinuity,
                // since it does not continue what came before.
                const bool first = !started[packet->stream_index];
                started[packet->stream_index] = true;
                const int header = s.codecpar->codec_id == AV_CODEC_ID_PCM_DVD ? kLpcmHeader : 0;
                if (FAILED(Deliver(found->second, *packet, header, start, first,
                                   (packet->flags & AV_PKT_FLAG_KEY) != 0))) {
                    // A delivery that fails once a stop has been requested does not count as an
                    // error.
                    failed = !stopping_;
                    av_packet_unref(packet);
                    break;
                }
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // A stopped run sends no end of stream: the filter is either stopping or about to start
        // again at another position.
        if (stopping_) {
            return;
        }
        if (failed) {
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        }
        // Sent after a failed delivery as well, so downstream does not go on waiting for data.
        for (SplitterOutput* out : outputs) {
            out->DeliverEndOfStream();
        }
    }

    static HRESULT Deliver(SplitterOutput* out, const AVPacket& packet, int header,
                           const std::optional<REFERENCE_TIME>& start, bool first, bool key) {
        // An LPCM packet of 3 bytes holds no samples and is passed over as a success, as is an
        // empty packet of another codec.
        if (packet.size <= header) {
            return S_OK;  // nothing but a header
        }
        IMediaSample* sample = nullptr;
        HRESULT hr = out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        // Takes over the reference from GetDeliveryBuffer, so each return below gives the buffer
        // back.
        auto owned = com::ComPtr<IMediaSample>::Attach(sample);
        const int size = packet.size - header;
        // Tested before the copy. A packet larger than the buffer is refused whole and not cut or
        // split.
        if (size > sample->GetSize()) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, packet.data + header, static_cast<size_t>(size));
        sample->SetActualDataLength(size);
        if (start) {
            REFERENCE_TIME from = *start;
            // The packet's duration is not used; one unit is the shortest interval that still has
            // its stop after its start.
            REFERENCE_TIME to = *start + 1;
            sample->SetTime(&from, &to);
        } else {
            sample->SetTime(nullptr, nullptr);
        }
        sample->SetSyncPoint(key);
        sample->SetDiscontinuity(first);
        // A negative time lies before the requested start: after a seek to 5 s at rate 1.0, a
        // packet at 4.2 s gets -8,000,000. It is needed for decoding but is not meant to be shown.
        sample->SetPreroll(start && *start < 0);
        hr = out->Deliver(sample);
        // S_FALSE means that downstream wants no more data. It is turned into success so that one
        // finished pin does not end delivery on the others.
        return hr == S_FALSE ? S_OK : hr;
    }

    SplitterKind kind_;
    // Asked at connection whether the upstream pin belongs to a recording in progress; when empty,
    // files are treated as finished.
    FollowProbe follow_;
    CCritSec lock_;
    SplitterInput input_;
    std::wstring fileName_;
    com::ComPtr<IBaseFilter> fileReader_;  // a source's own reader of its file
    std::vector<std::unique_ptr<SplitterOutput>> outputs_;
    com::ComPtr<IAsyncReader> reader_;
    std::optional<FollowedRecording> followed_;  // the reader follows a recording still being written
    Segment segment_;
    // The length found when the file was opened. Reposition compares stops with it to recognise a
    // request to play to the end.
    REFERENCE_TIME duration_ = 0;
    std::unique_ptr<base::ClockThread> worker_;
    // Written by the controlling threads and read by the worker, also from inside a waiting read,
    // hence atomic.
    std::atomic<bool> stopping_{false};
    std::atomic<REFERENCE_TIME> position_{0};
};

HRESULT AvSplitter::Load(LPCOLESTR file, const AM_MEDIA_TYPE*) {
    if (!file) {
        return E_POINTER;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    // The old file is closed before the new one is tried, so a failed load leaves the filter
    // without outputs.
    Close();
    com::ComPtr<IBaseFilter> fileReader;
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  fileReader.ReceiveVoid());
    if (SUCCEEDED(hr)) {
        hr = fileReader.As<IFileSourceFilter>()->Load(file, nullptr);
    }
    IPin* pin = nullptr;
    if (SUCCEEDED(hr)) {
        // Works only after the load above, because the file reader shows no pin until it has a
        // file.
        hr = fileReader->FindPin(L"Output", &pin);
    }
    com::ComPtr<IAsyncReader> reader;
    if (SUCCEEDED(hr)) {
        hr = pin->QueryInterface(IID_IAsyncReader, reader.ReceiveVoid());
        // The query took its own reference, so the pin's can be dropped whether or not the query
        // succeeded.
        pin->Release();
    }
    if (SUCCEEDED(hr)) {
        hr = Open(reader.get());
    }
    if (FAILED(hr)) {
        return hr == VFW_E_INVALID_FILE_FORMAT ? VFW_E_INVALID_FILE_FORMAT : hr;
    }
    CAutoLock lock(&lock_);
    fileName_ = file;
    // Kept for as long as the file is in use, since the IAsyncReader belongs to a pin of this
    // filter. Close drops both.
    fileReader_ = std::move(fileReader);
    return S_OK;
}

// Copies the values under the seeking object's own lock and releases it before calling the
// splitter, which takes the filter's lock and may wait for the worker. The two locks are not held
// together here.
HRESULT SplitterSeeking::Reposition() {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    double rate = 1.0;
    {
        CAutoLock lock(&lock_);
        start = m_rtStart;
        stop = m_rtStop;
        rate = m_dRateSeeking;
    }
    return splitter_->Reposition(start, stop, rate);
}

HRESULT SplitterSeeking::GetDuration(LONGLONG* duration) {
    const HRESULT hr = CSourceSeeking::GetDuration(duration);
    // The base class's value, found at the connection, is passed along as the fallback for a
    // recording that cannot tell its length yet.
    if (SUCCEEDED(hr)) {
        *duration = splitter_->Duration(*duration);
    }
    return hr;
}

// The place in the file reached by the latest packet, shared by all pins and not counted from the
// last seek.
HRESULT SplitterSeeking::GetCurrentPosition(LONGLONG* current) {
    if (!current) {
        return E_POINTER;
    }
    *current = splitter_->CurrentPosition();
    return S_OK;
}

SplitterOutput::SplitterOutput(AvSplitter* splitter, CCritSec* lock, const std::wstring& name,
                               const CMediaType& type, int stream, LONG bufferSize, REFERENCE_TIME duration,
                               bool following)
    : CBaseOutputPin(L"Splitter output", splitter, lock, nullptr, name.c_str()),
      type_(type),
      stream_(stream),
      bufferSize_(bufferSize),
      seeking_(splitter, GetOwner(), duration, following) {}

SplitterInput::SplitterInput(AvSplitter* splitter, CCritSec* lock, LPCWSTR name)
    : CBaseInputPin(L"Splitter input", splitter, lock, nullptr, name), splitter_(splitter) {}

// A null subtype is let through, because upstream may not know what the file is; opening it in
// CompleteConnect then decides.
HRESULT SplitterInput::CheckMediaType(const CMediaType* mt) {
    return mt->majortype == MEDIATYPE_Stream &&
                   (splitter_->AcceptsSubtype(mt->subtype) || mt->subtype == GUID_NULL)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SplitterInput::CheckConnect(IPin* pin) {
    const HRESULT hr = CBaseInputPin::CheckConnect(pin);
    if (FAILED(hr)) {
        return hr;
    }
    // The reference is dropped on return. This only turns away peers that cannot be pulled from,
    // before a connection is made.
    com::ComPtr<IAsyncReader> reader;
    return SUCCEEDED(pin->QueryInterface(IID_IAsyncReader, reader.ReceiveVoid())) ? S_OK : E_NOINTERFACE;
}

// Opening the file here creates the output pins as part of the connection, and a file that cannot
// be split makes the connection fail with Open's error code.
HRESULT SplitterInput::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IAsyncReader> reader;
    hr = receivePin->QueryInterface(IID_IAsyncReader, reader.ReceiveVoid());
    return FAILED(hr) ? hr : splitter_->Open(reader.get(), receivePin);
}

HRESULT SplitterInput::BreakConnect() {
    // Closing first joins the worker, so that nothing reads through the upstream pin while the
    // base class takes the connection down.
    splitter_->Close();
    return CBaseInputPin::BreakConnect();
}

}  // namespace

// The factory that can pass a follow probe. The ones below leave it empty, so their splitters
// treat each file as complete. All of them return null if the allocation fails.
CUnknown* NewAvSplitter(SplitterKind kind, REFCLSID clsid, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr,
                        FollowProbe follow) {
    return new (std::nothrow) AvSplitter(kind, clsid, name, outer, phr, std::move(follow));
}

CUnknown* CreateAviSplitter(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) AvSplitter(SplitterKind::kAvi, CLSID_AviSplitter, L"AVI Splitter", outer, phr);
}

CUnknown* CreateMpeg1Splitter(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow)
        AvSplitter(SplitterKind::kMpeg1, CLSID_MPEG1Splitter, L"MPEG-I Stream Splitter", outer, phr);
}

CUnknown* CreateMpeg2Splitter(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow)
        AvSplitter(SplitterKind::kMpeg2, CLSID_MPEG2Splitter, L"MPEG-2 Splitter", outer, phr);
}

}  // namespace dshow::filters
