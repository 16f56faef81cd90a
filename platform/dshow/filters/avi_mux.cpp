// The AVI Mux: inputs "Input 01", "Input 02", ... (a new free one whenever the last connects) and "AVI Out",
// which carries the file FFmpeg's AVI muxer writes: each piece is a sample whose start time is its byte
// offset, so the muxer's seeks (to finish its headers and the idx1 index) move the writer's offset. The
// file is finished when every connected input has ended its stream. Interleaving mode NONE writes packets
// as they come; the other modes let the muxer interleave them.

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/filters/pixel_convert.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

// Size of the buffer FFmpeg fills before it calls WritePacket, and the least sample size
// DecideBufferSize asks for, so that one full buffer fits in one sample.
constexpr int kIoBuffer = 64 * 1024;

class AviMux;

// An input that holds no muxing state of its own: it passes samples and the end of its stream to
// the owning AviMux, which finds the matching MuxStream by this pin's address. The index starts at
// 1, as in the pin's name.
class MuxInput final : public CBaseInputPin {
  public:
    MuxInput(AviMux* mux, CCritSec* lock, int index);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    int Index() const { return index_; }

  private:
    AviMux* mux_;
    int index_;
};

class MuxOutput final : public CBaseOutputPin {
  public:
    MuxOutput(CBaseFilter* mux, CCritSec* lock)
        : CBaseOutputPin(L"AVI output", mux, lock, nullptr, L"AVI Out") {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Stream && mt->subtype == MEDIASUBTYPE_Avi ? S_OK
                                                                                    : VFW_E_TYPE_NOT_ACCEPTED;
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
        mt->SetSubtype(&MEDIASUBTYPE_Avi);
        return S_OK;
    }
    // Raises the downstream request where it is too small and never lowers it. A request for 1
    // buffer of 4096 bytes with alignment 0 becomes 4 buffers of 65536 bytes with alignment 1.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 4);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, kIoBuffer);
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }
};

// One connected input during a run. Start builds these and Finish clears them; `stream` belongs to
// the format context, so it must not be used after that context is freed.
struct MuxStream {
    MuxInput* pin = nullptr;
    AVStream* stream = nullptr;
    int64_t next = 0;  // the next packet's time in the stream's time base
    bool audio = false;
    int blockAlign = 1;
    bool ended = false;
};

// Two locks divide the state. lock_ guards the pin list and the filter state; muxLock_ guards
// format_, io_, streams_, position_ and deliveryError_ while streaming threads are running. Where
// both are held, lock_ is taken first, and code that holds muxLock_ must not ask for lock_.
class AviMux final : public CBaseFilter, public IConfigAviMux, public IConfigInterleaving {
  public:
    AviMux(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"AVI Mux", outer, &lock_, CLSID_AviDest, phr), output_(this, &lock_) {
        inputs_.push_back(std::make_unique<MuxInput>(this, &lock_, 1));
    }
    ~AviMux() override { Finish(false); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IConfigAviMux) {
            return GetInterface(static_cast<IConfigAviMux*>(this), object);
        }
        if (iid == IID_IConfigInterleaving) {
            return GetInterface(static_cast<IConfigInterleaving*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override {
        CAutoLock lock(&lock_);
        return static_cast<int>(inputs_.size()) + 1;
    }
    // The inputs come first and the output last, so the output's number grows with each input
    // added: 1 while there is one input, 2 once there are two.
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&lock_);
        const int inputs = static_cast<int>(inputs_.size());
        if (n >= 0 && n < inputs) {
            return inputs_[n].get();
        }
        return n == inputs ? &output_ : nullptr;
    }
    // Adds an input only when the pin that connected is the last one. With two inputs, connecting
    // index 2 creates index 3; reconnecting index 1 afterwards adds nothing. The new pin version
    // tells enumerators that their list is out of date.
    void InputConnected(int index) {
        CAutoLock lock(&lock_);
        if (index == static_cast<int>(inputs_.size())) {
            inputs_.push_back(std::make_unique<MuxInput>(this, &lock_, index + 1));
            IncrementPinVersion();
        }
    }

    HRESULT Pause() override {
        CAutoLock lock(&lock_);
        // Read before the base class changes m_State. Only the step from stopped opens a new file;
        // pausing a running graph must leave the current one alone.
        const bool starting = m_State == State_Stopped;
        HRESULT hr = CBaseFilter::Pause();
        if (SUCCEEDED(hr) && starting && output_.IsConnected()) {
            // Start runs after the base class has paused because it writes the AVI header at once,
            // and that already needs buffers from the output pin. If it fails halfway, Finish
            // frees whatever it had allocated.
            CAutoLock mux(&muxLock_);
            hr = Start();
            if (FAILED(hr)) {
                Finish(false);
            }
        }
        return hr;
    }
    HRESULT Stop() override {
        CAutoLock lock(&lock_);
        {
            CAutoLock mux(&muxLock_);
            // Drops the muxer without a trailer. If all inputs had already ended, EndOfStream has
            // finished the file and this finds nothing to do; otherwise a later Write sees a null
            // format_ and is refused.
            Finish(false);
        }
        return CBaseFilter::Stop();
    }

    // Copies one sample into a packet and hands it to the muxer. Times are counted from what has
    // arrived on this input, not read from the sample. Refused before Start, after Finish, and
    // once this input has ended.
    HRESULT Write(MuxInput* pin, IMediaSample* sample) {
        CAutoLock mux(&muxLock_);
        MuxStream* s = StreamOf(pin);
        if (!format_ || !s || s->ended) {
            return VFW_E_WRONG_STATE;
        }
        BYTE* data = nullptr;
        const LONG length = sample->GetActualDataLength();
        if (FAILED(sample->GetPointer(&data)) || length < 0) {
            return E_POINTER;
        }
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, length) < 0) {
            av_packet_free(&packet);
            return E_OUTOFMEMORY;
        }
        std::memcpy(packet->data, data, static_cast<size_t>(length));
        packet->stream_index = s->stream->index;
        packet->pts = packet->dts = s->next;
        // A video packet advances one frame. Audio advances by whole sample blocks, since its time
        // base is one over the sample rate: 17640 bytes at a block alignment of 4 move `next` by
        // 4410, a tenth of a second at 44100 Hz.
        s->next += s->audio ? length / std::max(1, s->blockAlign) : 1;
        // IsSyncPoint answers S_FALSE for a non-key sample, which is also a success code, so it is
        // compared with S_OK exactly. PCM can be decoded from any packet, so audio is marked as
        // key regardless.
        if (sample->IsSyncPoint() == S_OK || s->audio) {
            packet->flags |= AV_PKT_FLAG_KEY;
        }
        // av_write_frame leaves the packet's data with the caller, while
        // av_interleaved_write_frame takes it over and leaves the packet blank. av_packet_free is
        // right after both.
        const int rc = mode_ == INTERLEAVE_NONE ? av_write_frame(format_, packet)
                                                : av_interleaved_write_frame(format_, packet);
        av_packet_free(&packet);
        // deliveryError_ is checked as well as rc because FFmpeg buffers its output: a failed
        // delivery may belong to earlier data and need not show in this call's result.
        return rc < 0 || FAILED(deliveryError_) ? E_FAIL : S_OK;
    }
    void EndOfStream(MuxInput* pin) {
        bool finished = false;
        {
            CAutoLock mux(&muxLock_);
            if (MuxStream* s = StreamOf(pin)) {
                s->ended = true;
            }
            // The last input to end closes the file. With two inputs, the first call only marks
            // its stream. Finish then clears format_, so a repeated end of stream cannot write a
            // second trailer.
            if (format_ &&
                std::all_of(streams_.begin(), streams_.end(), [](const MuxStream& m) { return m.ended; })) {
                finished = Finish(true);
            }
        }
        // Sent after muxLock_ is released, so the downstream filter is not called with the muxer
        // locked, and after the trailer, whose bytes must arrive before the end of the stream.
        if (finished) {
            output_.DeliverEndOfStream();
        }
    }

    HRESULT SetMasterStream(LONG stream) override {
        master_ = stream;
        return S_OK;
    }
    HRESULT GetMasterStream(LONG* stream) override {
        if (!stream) {
            return E_POINTER;
        }
        *stream = master_;
        return S_OK;
    }
    HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) override {
        oldIndex_ = oldIndex;
        return S_OK;
    }
    HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) override {
        if (!oldIndex) {
            return E_POINTER;
        }
        *oldIndex = oldIndex_;
        return S_OK;
    }
    HRESULT put_Mode(InterleavingMode mode) override {
        // The range test relies on the four modes being consecutive values, with INTERLEAVE_NONE
        // the lowest and INTERLEAVE_NONE_BUFFERED the highest.
        if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) {
            return E_INVALIDARG;
        }
        mode_ = mode;
        return S_OK;
    }
    HRESULT get_Mode(InterleavingMode* mode) override {
        if (!mode) {
            return E_POINTER;
        }
        *mode = mode_;
        return S_OK;
    }
    // Either pointer may be null, which leaves that value as it was; get_Interleaving, by
    // contrast, needs both.
    HRESULT put_Interleaving(const REFERENCE_TIME* leaving, const REFERENCE_TIME* preroll) override {
        if (leaving) {
            interleave_ = *leaving;
        }
        if (preroll) {
            preroll_ = *preroll;
        }
        return S_OK;
    }
    HRESULT get_Interleaving(REFERENCE_TIME* leaving, REFERENCE_TIME* preroll) override {
        if (!leaving || !preroll) {
            return E_POINTER;
        }
        *leaving = interleave_;
        *preroll = preroll_;
        return S_OK;
    }

  private:
    MuxStream* StreamOf(MuxInput* pin) {
        for (MuxStream& s : streams_) {
            if (s.pin == pin) {
                return &s;
            }
        }
        return nullptr;
    }

    // Translates a pin's media type into FFmpeg's stream parameters and sets the time base in
    // which Write counts. Returns false for a type it cannot describe, which makes Start fail.
    static bool Describe(const CMediaType& mt, AVStream* st, MuxStream* s) {
        AVCodecParameters* p = st->codecpar;
        if (mt.majortype == MEDIATYPE_Video) {
            const VIDEOINFOHEADER* vih = dshow::VideoInfo(mt);
            if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0) {
                return false;
            }
            p->codec_type = AVMEDIA_TYPE_VIDEO;
            p->width = vih->bmiHeader.biWidth;
            p->height = std::abs(vih->bmiHeader.biHeight);
            p->bits_per_coded_sample = vih->bmiHeader.biBitCount;
            if (mt.subtype == MEDIASUBTYPE_RGB24 || mt.subtype == MEDIASUBTYPE_RGB32) {
                p->codec_id = AV_CODEC_ID_RAWVIDEO;
                p->codec_tag = 0;
                // DirectShow's RGB types hold their bytes in the order blue, green, red, hence
                // FFmpeg's BGR names.
                p->format = mt.subtype == MEDIASUBTYPE_RGB24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
            } else if (mt.subtype == MEDIASUBTYPE_YUY2 || mt.subtype == MEDIASUBTYPE_UYVY) {
                p->codec_id = AV_CODEC_ID_RAWVIDEO;
                // The packed YUV types carry their FOURCC in biCompression; passing it on as the
                // tag records the byte layout in the file.
                p->codec_tag = vih->bmiHeader.biCompression;
                p->format = mt.subtype == MEDIASUBTYPE_YUY2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422;
            } else {
                return false;
            }
            const REFERENCE_TIME frame =
                vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : kUnitsPerSecond / 25;
            // One tick lasts one frame, so Write can add 1 per picture. An AvgTimePerFrame of
            // 400000 gives 400000/10000000 of a second, and its inverse is 25 frames per second. A
            // missing frame time falls back to that same rate.
            st->time_base = av_make_q(static_cast<int>(frame), static_cast<int>(kUnitsPerSecond));
            st->avg_frame_rate = av_inv_q(st->time_base);
            return true;
        }
        if (mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM) {
            const WAVEFORMATEX* wave = dshow::WaveFormat(mt);
            if (!wave || wave->nBlockAlign == 0 || wave->nSamplesPerSec == 0 || wave->nChannels == 0) {
                return false;
            }
            p->codec_type = AVMEDIA_TYPE_AUDIO;
            p->codec_id = wave->wBitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
            p->sample_rate = static_cast<int>(wave->nSamplesPerSec);
            av_channel_layout_default(&p->ch_layout, wave->nChannels);
            p->block_align = wave->nBlockAlign;
            p->bits_per_coded_sample = wave->wBitsPerSample;
            p->bit_rate = static_cast<int64_t>(wave->nAvgBytesPerSec) * 8;
            st->time_base = av_make_q(1, p->sample_rate);
            s->audio = true;
            s->blockAlign = wave->nBlockAlign;
            return true;
        }
        return false;
    }

    // Opens the muxer over this object's own output callbacks, adds a stream for each connected
    // input and writes the header. Needs muxLock_ held and no muxer open. Error returns leave
    // partial state behind, which the caller must clear with Finish(false).
    HRESULT Start() {
        if (avformat_alloc_output_context2(&format_, nullptr, "avi", nullptr) < 0 || !format_) {
            return E_OUTOFMEMORY;
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        io_ = buffer ? avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &AviMux::WritePacket,
                                          &AviMux::Seek)
                     : nullptr;
        if (!io_) {
            // On this path no context has taken the buffer over, so it is freed here; av_free
            // accepts null. Once io_ exists, Finish frees the buffer through it.
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        position_ = 0;
        deliveryError_ = S_OK;
        streams_.clear();
        for (auto& input : inputs_) {
            // The spare input at the end of the list is normally unconnected and gets no stream,
            // so stream numbers in the file can differ from pin numbers.
            if (!input->IsConnected()) {
                continue;
            }
            MuxStream s;
            s.pin = input.get();
            s.stream = avformat_new_stream(format_, nullptr);
            if (!s.stream || !Describe(input->CurrentMediaType(), s.stream, &s)) {
                return VFW_E_TYPE_NOT_ACCEPTED;
            }
            streams_.push_back(s);
        }
        if (streams_.empty()) {
            return VFW_E_NOT_CONNECTED;
        }
        if (avformat_write_header(format_, nullptr) < 0 || FAILED(deliveryError_)) {
            return E_FAIL;
        }
        return S_OK;
    }

    // Ends the file (with its trailer when asked) and frees the muxer; true when a trailer was written.
    bool Finish(bool writeTrailer) {
        bool written = false;
        if (format_) {
            if (writeTrailer) {
                // The trailer must come before any freeing: it writes the index and goes back to
                // complete the headers through io_ and the Seek callback.
                written = av_write_trailer(format_) >= 0 && SUCCEEDED(deliveryError_);
            }
            avformat_free_context(format_);
            format_ = nullptr;
        }
        if (io_) {
            // avio_context_free does not free the buffer, and FFmpeg may have replaced the one
            // Start allocated, so the current pointer is taken from the context. Both pointers end
            // up null, which makes a second Finish harmless.
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        streams_.clear();
        return written;
    }

    // FFmpeg's write callback, run on whichever thread is inside the muxer, with muxLock_ held by
    // Pause, Write or EndOfStream. It sends the bytes downstream as one sample and keeps the cause
    // of a failure in deliveryError_, since FFmpeg is only given EIO.
    static int WritePacket(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<AviMux*>(opaque);
        IMediaSample* sample = nullptr;
        HRESULT hr = self->output_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            self->deliveryError_ = hr;
            return AVERROR(EIO);
        }
        auto owned = com::ComPtr<IMediaSample>::Attach(sample);
        // The allocator may have settled on smaller buffers than DecideBufferSize asked for, so
        // the size is checked before the copy.
        if (size > sample->GetSize()) {
            self->deliveryError_ = VFW_E_BUFFER_OVERFLOW;
            return AVERROR(EIO);
        }
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        std::memcpy(buffer, data, static_cast<size_t>(size));
        sample->SetActualDataLength(size);
        // The times are byte offsets, not clock times: 65536 bytes written at offset 131072 are
        // stamped 131072 to 196608.
        REFERENCE_TIME start = self->position_;
        REFERENCE_TIME stop = self->position_ + size;
        sample->SetTime(&start, &stop);
        hr = self->output_.Deliver(sample);
        // Deliver can return S_FALSE when downstream wants no more data. That counts as a failure
        // here and is stored as E_FAIL, because the FAILED tests elsewhere would miss S_FALSE.
        if (hr != S_OK) {
            self->deliveryError_ = FAILED(hr) ? hr : E_FAIL;
            return AVERROR(EIO);
        }
        self->position_ += size;
        return size;
    }
    // Only moves position_; nothing is delivered until the next write, whose sample then carries
    // the new offset. From position 65536, SEEK_CUR with -4 gives 65532. A negative result is
    // refused and leaves the position unchanged.
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<AviMux*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                offset += self->position_;
                break;
            default:
                return AVERROR(EINVAL);  // the size of what is written is not known here
        }
        if (offset < 0) {
            return AVERROR(EINVAL);
        }
        self->position_ = offset;
        return offset;
    }

    // The locks are declared before the pins that use them, so they are destroyed after them.
    CCritSec lock_;
    CCritSec muxLock_;  // the muxer, used by every input's streaming thread
    // Held by pointer so that a pin's address survives growth of the vector; GetPin and MuxStream
    // both hand out or keep raw pointers to these pins.
    std::vector<std::unique_ptr<MuxInput>> inputs_;
    MuxOutput output_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    int64_t position_ = 0;
    // The first failure stays visible to later writes and to the trailer, as no successful
    // delivery resets it; only Start does.
    HRESULT deliveryError_ = S_OK;
    std::vector<MuxStream> streams_;
    std::atomic<LONG> master_{-1};
    std::atomic<BOOL> oldIndex_{FALSE};
    // Atomic because put_Mode sets it without a lock while Write reads it on streaming threads.
    std::atomic<InterleavingMode> mode_{INTERLEAVE_CAPTURE};
    REFERENCE_TIME interleave_ = kUnitsPerSecond;
    REFERENCE_TIME preroll_ = 0;
};

MuxInput::MuxInput(AviMux* mux, CCritSec* lock, int index)
    : CBaseInputPin(L"AVI input", mux, lock, nullptr,
                    (std::wstring(index < 10 ? L"Input 0" : L"Input ") + std::to_wstring(index)).c_str()),
      mux_(mux),
      index_(index) {}

HRESULT MuxInput::CheckMediaType(const CMediaType* mt) {
    if (mt->majortype == MEDIATYPE_Audio) {
        return mt->subtype == MEDIASUBTYPE_PCM && dshow::WaveFormat(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Describe checks the type again when the file is opened, against its own list of subtypes. A
    // picture type accepted here but unknown there connects and then fails in Start, so the two
    // must be kept in step.
    return PictureFormatOf(*mt) && dshow::VideoInfo(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MuxInput::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (SUCCEEDED(hr)) {
        // Only after the base class has succeeded, so a failed connection does not add a spare
        // input.
        mux_->InputConnected(index_);
    }
    return hr;
}

HRESULT MuxInput::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE from the base class also stops here, so a sample the pin turns away is never written
    // or counted in the stream's time.
    if (hr != S_OK) {
        return hr;
    }
    return mux_->Write(this, sample);
}

HRESULT MuxInput::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    mux_->EndOfStream(this);
    return S_OK;
}

}  // namespace

CUnknown* CreateAviMux(LPUNKNOWN outer, HRESULT* phr) {
    // A failed allocation yields null instead of an exception; errors from construction are
    // reported through phr.
    return new (std::nothrow) AviMux(outer, phr);
}

}  // namespace dshow::filters
