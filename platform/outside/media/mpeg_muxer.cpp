// The MPEG multiplexer ("Input Video", "Input Audio" -> "Output"): remultiplexes MPEG video and MPEG, AC-3
// or linear PCM audio into a DVD-style program stream file named through IFileSinkFilter, written by
// FFmpeg's muxer through the Win32 layer's files. Without a file name it consumes its input. "Output"
// carries no data, only the end of the stream once the file is finished. Both inputs write under one lock.

#include <cstring>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/dshow/base/base_pin.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/encoding_input.h"
#include "platform/outside/media/filters.h"

namespace outside {
namespace {

// Feeds compressed samples from two input pins to an FFmpeg "vob" muxer, whose output goes through
// WritePacket into a Win32 file. Leaving the stopped state runs Start, which opens the file, adds
// a stream for each connected input and writes the header. Receive then stamps and writes samples
// until both streams end or Stop is called, and Finish closes the file. The muxer context, the
// file handle and the two stream records are shared by both inputs under muxLock_, which is taken
// after lock_ where both are needed. While format_ is null there is nothing to write to.
constexpr int kIoBuffer = 64 * 1024;
// Packets carry presentation times only; a decoding time this far before each picture's (and never
// before the previous one's) is valid for any reordering of up to several pictures.
constexpr REFERENCE_TIME kVideoDelay = 2'000'000;

class MpegMuxer;

class MuxerInput final : public OwnedInput<MpegMuxer, MuxerInput> {
  public:
    MuxerInput(MpegMuxer* muxer, CCritSec* lock, LPCWSTR name, bool video);
    HRESULT CheckMediaType(const CMediaType* mt) override;
};

// Offers one type, an MPEG-2 program stream, but accepts a stream of whatever subtype. Its use to
// a downstream filter is the end of stream that EndOfStream sends once the file is closed.
class MuxerOutput final : public CBaseOutputPin {
  public:
    MuxerOutput(CBaseFilter* muxer, CCritSec* lock)
        : CBaseOutputPin(L"Muxer output", muxer, lock, nullptr, L"Output") {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // As no samples are sent, the request is just raised to a usable minimum: all zeros become
        // one buffer of one byte with alignment 1. The actual properties are not examined for the
        // same reason.
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 1);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, 1);
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }
};

// One input's progress within one recording, reset by AddStream at each start. The default ended =
// true lets an unconnected input count as finished, so a graph with video alone closes its file
// when the video ends.
struct MuxerStream {
    // Owned by format_ and freed with it, so the pointer is stale after Finish; Receive checks
    // format_ before using it.
    AVStream* stream = nullptr;
    bool ended = true;
    REFERENCE_TIME lastPts = AV_NOPTS_VALUE;
    REFERENCE_TIME step = 0;                // between the last two times, for a sample without one
    std::int64_t lastDts = AV_NOPTS_VALUE;  // in the stream's time base
};

// Whatever is neither AC-3 nor linear PCM is taken as MP2, which covers the two MPEG audio
// subtypes the audio input accepts. A new subtype in CheckMediaType needs its own case here.
AVCodecID AudioCodec(const CMediaType& type) {
    if (type.subtype == MEDIASUBTYPE_DOLBY_AC3) {
        return AV_CODEC_ID_AC3;
    }
    if (type.subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) {
        return AV_CODEC_ID_PCM_S16BE;  // the samples without their headers; the muxer writes new ones
    }
    return AV_CODEC_ID_MP2;
}

class MpegMuxer final : public CBaseFilter, public IFileSinkFilter {
  public:
    MpegMuxer(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"Ulead MPEG Muxer", outer, &lock_, CLSID_UleadMpegMuxer, phr),
          video_(this, &lock_, L"Input Video", true),
          audio_(this, &lock_, L"Input Audio", false),
          output_(this, &lock_) {}
    ~MpegMuxer() override { Finish(false); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IFileSinkFilter) {
            return GetInterface(static_cast<IFileSinkFilter*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override {
        switch (n) {
            case 0:
                return &video_;
            case 1:
                return &audio_;
            case 2:
                return &output_;
            default:
                return nullptr;
        }
    }

    HRESULT Pause() override {
        CAutoLock lock(&lock_);
        // Read before CBaseFilter::Pause changes m_State. Pausing from the running state must not
        // call Start, which would create the file again and lose what was recorded.
        const bool starting = m_State == State_Stopped;
        HRESULT hr = CBaseFilter::Pause();
        if (SUCCEEDED(hr) && starting) {
            CAutoLock mux(&muxLock_);
            hr = Start();
            if (FAILED(hr)) {
                // Start returns at its first error and leaves open what it had opened so far; this
                // releases it.
                Finish(false);
            }
        }
        return hr;
    }
    HRESULT Stop() override {
        CAutoLock lock(&lock_);
        {
            CAutoLock mux(&muxLock_);
            // Ends a recording that was cut short. If both inputs have ended already, EndOfStream
            // has closed the file and nothing is open here.
            Finish(true);
        }
        return CBaseFilter::Stop();
    }

    HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
        if (!file) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        // Start reads the name when the filter leaves the stopped state, so a new name could not
        // affect a recording already under way.
        if (m_State != State_Stopped) {
            return VFW_E_NOT_STOPPED;
        }
        fileName_ = file;
        return S_OK;
    }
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
        // The caller receives its own copy, terminator included, to free with CoTaskMemFree; a
        // four-character name takes five OLECHARs.
        const size_t bytes = (fileName_.size() + 1) * sizeof(OLECHAR);
        *file = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*file) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*file, fileName_.c_str(), bytes);
        return S_OK;
    }

    HRESULT Receive(MuxerInput* pin, IMediaSample* sample);
    void EndOfStream(MuxerInput* pin);

  private:
    // FFmpeg calls this with the filter as opaque whenever its I/O buffer is written out. A
    // partial write counts as a failure, since the muxer would otherwise carry on behind a gap in
    // the file.
    static int WritePacket(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<MpegMuxer*>(opaque);
        DWORD done = 0;
        if (!WriteFile(self->file_, data, static_cast<DWORD>(size), &done, nullptr) ||
            done != static_cast<DWORD>(size)) {
            return AVERROR(EIO);
        }
        return size;
    }
    MuxerStream& StreamOf(const MuxerInput* pin) { return pin->Video() ? videoStream_ : audioStream_; }
    HRESULT AddStream(MuxerInput& pin, MuxerStream& s);
    HRESULT Start();
    // Ends the file (with its trailer when asked); true when a file was open.
    bool Finish(bool complete);
    HRESULT Fail(HRESULT hr) {
        if (!errorSent_) {
            errorSent_ = true;
            NotifyEvent(EC_ERRORABORT, hr, 0);
        }
        return hr;
    }

    // Guards the filter state and the file name. Receive and EndOfStream take muxLock_ alone;
    // taking lock_ while holding it would reverse the order used by Pause and Stop and could
    // deadlock.
    CCritSec lock_;
    CCritSec muxLock_;  // the muxer and the file, taken by both inputs' streaming threads
    MuxerInput video_;
    MuxerInput audio_;
    MuxerOutput output_;
    std::wstring fileName_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    AVFormatContext* format_ = nullptr;
    bool headerWritten_ = false;
    bool errorSent_ = false;
    MuxerStream videoStream_;
    MuxerStream audioStream_;
};

HRESULT MpegMuxer::AddStream(MuxerInput& pin, MuxerStream& s) {
    // Clears the times of an earlier recording; a leftover lastDts would push the new file's
    // decoding times past the end of the old one.
    s = MuxerStream{};
    if (!pin.IsConnected()) {
        return S_OK;
    }
    s.ended = false;
    if (!format_) {
        return S_OK;  // consuming only
    }
    s.stream = avformat_new_stream(format_, nullptr);
    if (!s.stream) {
        return E_OUTOFMEMORY;
    }
    const CMediaType& type = pin.CurrentMediaType();
    AVCodecParameters& p = *s.stream->codecpar;
    if (pin.Video()) {
        p.codec_type = AVMEDIA_TYPE_VIDEO;
        p.codec_id =
            type.subtype == MEDIASUBTYPE_MPEG2_VIDEO ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO;
        if (const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(type)) {
            p.width = bitmap->biWidth;
            // A negative height marks a top-down picture. The stream needs only the size, so -576
            // becomes 576.
            p.height = bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight;
        }
    } else {
        p.codec_type = AVMEDIA_TYPE_AUDIO;
        p.codec_id = AudioCodec(type);
        const WAVEFORMATEX* wave = dshow::WaveFormat(type);
        const int channels = wave && wave->nChannels > 0 ? wave->nChannels : 2;
        av_channel_layout_default(&p.ch_layout, channels);
        p.sample_rate = wave && wave->nSamplesPerSec > 0 ? static_cast<int>(wave->nSamplesPerSec) : 48000;
        p.bits_per_coded_sample = wave ? wave->wBitsPerSample : 16;
        // The id from AudioCodec serves here as a mark for linear PCM: the stream is declared as
        // DVD PCM with 16 bits, whatever depth the wave format gives.
        if (p.codec_id == AV_CODEC_ID_PCM_S16BE) {
            p.codec_id = AV_CODEC_ID_PCM_DVD;
            p.bits_per_coded_sample = 16;
        }
    }
    return S_OK;
}

HRESULT MpegMuxer::Start() {
    errorSent_ = false;
    headerWritten_ = false;
    if (!fileName_.empty()) {
        // CREATE_ALWAYS empties an existing file, so each start replaces the previous recording of
        // that name. Other programs may read the file while it grows.
        file_ = CreateFileW(fileName_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        if (avformat_alloc_output_context2(&format_, nullptr, "vob", nullptr) < 0 || !format_) {
            return E_OUTOFMEMORY;
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        // There is no seek callback, so the muxer can write only front to back. The filter itself
        // is passed as the opaque pointer that WritePacket casts back.
        format_->pb =
            buffer ? avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &MpegMuxer::WritePacket, nullptr)
                   : nullptr;
        if (!format_->pb) {
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
    }
    if (const HRESULT hr = AddStream(video_, videoStream_); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = AddStream(audio_, audioStream_); FAILED(hr)) {
        return hr;
    }
    if (format_) {
        if (format_->nb_streams == 0 || avformat_write_header(format_, nullptr) < 0) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        // Permits the trailer in Finish: av_write_trailer may be called only after
        // avformat_write_header has succeeded.
        headerWritten_ = true;
    }
    return S_OK;
}

bool MpegMuxer::Finish(bool complete) {
    const bool open = format_ != nullptr;
    if (format_) {
        if (headerWritten_ && complete) {
            av_write_trailer(format_);
        }
        if (format_->pb) {
            // Bytes still buffered go to WritePacket here, so the file handle has to stay open
            // until this block is done. The buffer is freed through pb because FFmpeg may have
            // replaced the one Start allocated, and avformat_free_context does not free a pb
            // supplied by the caller.
            avio_flush(format_->pb);
            av_freep(&format_->pb->buffer);
            avio_context_free(&format_->pb);
        }
        avformat_free_context(format_);
        format_ = nullptr;
    }
    headerWritten_ = false;
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
    return open;
}

HRESULT MpegMuxer::Receive(MuxerInput* pin, IMediaSample* sample) {
    CAutoLock mux(&muxLock_);
    MuxerStream& s = StreamOf(pin);
    // Refuses an input that has already ended, or that was not connected at the start.
    if (s.ended) {
        return VFW_E_WRONG_STATE;
    }
    if (!format_) {
        return S_OK;  // no file: consumed
    }
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || length <= 0) {
        return S_OK;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    REFERENCE_TIME pts = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        if (s.lastPts != AV_NOPTS_VALUE && start != s.lastPts) {
            // The step follows forward moves only. Pictures arrive in decoding order, so a B
            // picture's time may lie before the last one, and the previous step is kept then.
            s.step = start > s.lastPts ? start - s.lastPts : s.step;
        }
        pts = start;
    } else {
        // With a last time of 800'000 and a step of 400'000, a sample without a time gets
        // 1'200'000; as the first sample it gets 0.
        pts = s.lastPts == AV_NOPTS_VALUE ? 0 : s.lastPts + std::max<REFERENCE_TIME>(s.step, 1);
    }
    s.lastPts = pts;
    // Times start after the muxer's own preload, never below zero. Decoding times rise strictly in the
    // stream's own units (two samples a few 100-ns units apart share a 90 kHz tick), and a presentation
    // time is never before its decoding time.
    const AVRational units{1, 10'000'000};
    // For video the delay subtracted here cancels the one added below: a picture at 400'000 (40
    // ms) gets decoding tick 3600 and presentation tick 21600 at 90 kHz. Audio at the same time
    // gets 21600 for both.
    const REFERENCE_TIME dts = pin->Video() ? pts - kVideoDelay : pts;
    std::int64_t packetDts = av_rescale_q(dts + kVideoDelay, units, s.stream->time_base);
    if (s.lastDts != AV_NOPTS_VALUE) {
        // Pictures arriving with times 0, 120, 40 and 80 ms get decoding ticks 0, 10800, 10801 and
        // 10802. Their presentation ticks are 18000, 28800, 21600 and 25200, so each still follows
        // its decoding tick.
        packetDts = std::max(packetDts, s.lastDts + 1);
    }
    const std::int64_t packetPts =
        std::max(packetDts, av_rescale_q(pts + kVideoDelay, units, s.stream->time_base));
    s.lastDts = packetDts;
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, length) < 0) {
        av_packet_free(&packet);
        return E_OUTOFMEMORY;
    }
    std::memcpy(packet->data, data, static_cast<size_t>(length));
    packet->stream_index = s.stream->index;
    packet->pts = packetPts;
    packet->dts = packetDts;
    if (sample->IsSyncPoint() == S_OK) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    // The muxer holds packets back to interleave the streams by decoding time, so a write error
    // may surface on a later sample than the one it concerns, even on the other input.
    const int rc = av_interleaved_write_frame(format_, packet);
    av_packet_free(&packet);
    if (rc < 0) {
        pin->RaiseRunTimeError();
        return Fail(E_FAIL);
    }
    return S_OK;
}

void MpegMuxer::EndOfStream(MuxerInput* pin) {
    bool finished = false;
    {
        CAutoLock mux(&muxLock_);
        StreamOf(pin).ended = true;
        if (videoStream_.ended && audioStream_.ended) {
            Finish(true);
            finished = true;
        }
    }
    // Sent after muxLock_ is released, so downstream code does not run while the muxer is held,
    // and after the file is closed, so a receiver of the end finds it complete on our side.
    if (finished && output_.IsConnected()) {
        output_.DeliverEndOfStream();
    }
}

MuxerInput::MuxerInput(MpegMuxer* muxer, CCritSec* lock, LPCWSTR name, bool video)
    : OwnedInput(L"Muxer input", muxer, lock, name, video) {}

HRESULT MuxerInput::CheckMediaType(const CMediaType* mt) {
    if (Video()) {
        // AddStream treats whatever is not MPEG-2 video as MPEG-1, so a further subtype accepted
        // here would be mislabelled unless it is added there too.
        return mt->majortype == MEDIATYPE_Video &&
                       (mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO || mt->subtype == MEDIASUBTYPE_MPEG1Payload)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return mt->majortype == MEDIATYPE_Audio &&
                   (mt->subtype == MEDIASUBTYPE_MPEG1AudioPayload ||
                    mt->subtype == MEDIASUBTYPE_MPEG2_AUDIO || mt->subtype == MEDIASUBTYPE_DOLBY_AC3 ||
                    mt->subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

CUnknown* CreateMpegMuxer(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) MpegMuxer(outer, phr);
}

}  // namespace outside
