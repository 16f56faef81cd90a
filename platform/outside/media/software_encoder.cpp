// The software MPEG encoder ("Video In", "Audio In" -> "MPEG Out"): raw video (YUY2, UYVY, RGB24, RGB32)
// and 16-bit PCM become MPEG-2 video and MPEG audio layer II in a program stream, delivered downstream as
// it is written. Picture size, frame rate, video bit rate and audio rate come from the settings block; the
// stream block says which streams are on. Both inputs encode under one lock on their own threads. An
// encode or delivery failure fails Receive with E_FAIL and aborts the graph once.

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/base/base_pin.h"
#include "platform/outside/media/encoder_settings.h"
#include "platform/outside/media/encoding_input.h"
#include "platform/outside/media/filters.h"

namespace outside {
namespace {

// Encodes raw pictures and PCM with FFmpeg and sends the resulting program stream downstream as
// chunks of bytes. Pause builds a Session from the current settings; Receive converts and encodes
// each sample, Send drains the encoder into the muxer, and the muxer's output returns through
// WritePacket, which fills delivery buffers of the output pin. When both streams have ended,
// Finish flushes the encoders and writes the trailer, and the end of stream follows. The session
// is guarded by encodeLock_, taken after lock_ where both are needed; while there is none, samples
// are consumed.
constexpr int kIoBuffer = 32 * 1024;
constexpr int64_t kAudioBitRate = 256'000;

// A rate given to two decimals (29.97, 59.94, 23.976) stands for the broadcast rate it names, which is the
// one an MPEG-2 stream can carry.
AVRational StreamRate(double framesPerSecond) {
    // The tolerance of 0.01 catches rounded values without touching their whole neighbours: 29.97
    // becomes 30000/1001, while 30 is about 0.03 away and 24 about 0.024 away from the nearest
    // entry, so both stay whole.
    static constexpr AVRational kBroadcast[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}};
    for (const AVRational rate : kBroadcast) {
        if (std::fabs(framesPerSecond - av_q2d(rate)) < 0.01) {
            return rate;
        }
    }
    return av_d2q(framesPerSecond, 1001000);
}

class SoftwareEncoder;

class EncoderInput final : public OwnedInput<SoftwareEncoder, EncoderInput> {
  public:
    EncoderInput(SoftwareEncoder* encoder, CCritSec* lock, LPCWSTR name, bool video);
    HRESULT CheckMediaType(const CMediaType* mt) override;
};

// Offers an MPEG-2 program stream and also accepts a stream type whose subtype is left open as
// GUID_NULL.
class EncoderOutput final : public CBaseOutputPin {
  public:
    EncoderOutput(CBaseFilter* encoder, CCritSec* lock)
        : CBaseOutputPin(L"Encoder output", encoder, lock, nullptr, L"MPEG Out") {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Stream &&
                       (mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM || mt->subtype == GUID_NULL)
                   ? S_OK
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
        mt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        // An empty request becomes eight buffers of 32768 bytes. Several buffers let downstream
        // hold some while the muxer goes on writing.
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 8);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, kIoBuffer);
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        // WritePacket puts one whole chunk of the I/O buffer into one sample, so an allocator that
        // grants smaller buffers is refused at connection and not in the middle of the stream.
        return FAILED(hr) ? hr : actual.cbBuffer < kIoBuffer ? E_FAIL : S_OK;
    }
};

// One encoding, from a start to its end: the encoders, the converters and the program-stream muxer.
struct Session {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // The lowest frame number the next picture may take, in ticks of the encoder's time base.
    int64_t nextVideo = 0;         // in frames
    int64_t nextAudio = 0;         // in samples
    // Interleaved values, not sample frames: one stereo instant takes two entries. It carries what
    // is left of one input sample over to the next.
    std::vector<int16_t> pending;  // converted audio waiting for a whole frame
    // An input that is switched off or unconnected keeps this default and so does not hold up the
    // end of the stream; OpenVideo and OpenAudio clear the flags once their stream exists.
    bool videoEnded = true;
    bool audioEnded = true;

    // Copes with a half-built session, since these free functions accept null. The I/O buffer is
    // freed through pb, where FFmpeg may have replaced it, and before the context that points to
    // it. Nothing is flushed, so destroying a session sends nothing downstream.
    ~Session() {
        sws_freeContext(scaler);
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            if (format->pb) {
                av_freep(&format->pb->buffer);
                avio_context_free(&format->pb);
            }
            avformat_free_context(format);
        }
    }
};

class SoftwareEncoder final : public CBaseFilter,
                              public IQnSoftwareEncoderSettings,
                              public IQnSoftwareEncoderScript {
  public:
    SoftwareEncoder(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"Quenlor Software MPEG Encoder", outer, &lock_, CLSID_QnSoftwareMpegEncoder, phr),
          videoIn_(this, &lock_, L"Video In", true),
          audioIn_(this, &lock_, L"Audio In", false),
          output_(this, &lock_) {}
    ~SoftwareEncoder() override { session_.reset(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IQnSoftwareEncoderSettings) {
            return GetInterface(static_cast<IQnSoftwareEncoderSettings*>(this), object);
        }
        if (iid == IID_IQnSoftwareEncoderScript) {
            return GetInterface(static_cast<IQnSoftwareEncoderScript*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override {
        return n == 0   ? static_cast<CBasePin*>(&videoIn_)
               : n == 1 ? static_cast<CBasePin*>(&audioIn_)
               : n == 2 ? static_cast<CBasePin*>(&output_)
                        : nullptr;
    }

    HRESULT Pause() override {
        CAutoLock lock(&lock_);
        const bool starting = m_State == State_Stopped;
        HRESULT hr = CBaseFilter::Pause();  // commits the output's allocator first
        // Going from running to paused keeps the current session. With the output unconnected no
        // session is made, and Receive then consumes its input.
        if (SUCCEEDED(hr) && starting && output_.IsConnected()) {
            CAutoLock encode(&encodeLock_);
            errorSent_ = false;
            hr = Start();
            if (FAILED(hr)) {
                // Start returns at its first error with the session partly filled; dropping it
                // here keeps Receive from using encoders that were not opened.
                session_.reset();
            }
        }
        return hr;
    }
    HRESULT Stop() override {
        CAutoLock lock(&lock_);
        {
            CAutoLock encode(&encodeLock_);
            session_.reset();  // downstream has stopped already: what is still buffered is dropped
        }
        return CBaseFilter::Stop();
    }

    // IQnSoftwareEncoderSettings
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    // Resets the settings to the defaults for the chosen video standard and stores the four
    // arguments unchanged for GetInitialize. A running session is not affected, because Start
    // takes its values once.
    HRESULT Initialize(LONG presetKind, LONG pal, LONG firstFamily, LONG preset) override {
        CAutoLock encode(&encodeLock_);
        settings_.Initialize(pal != 0);
        presetKind_ = presetKind;
        pal_ = pal;
        firstFamily_ = firstFamily;
        preset_ = preset;
        return S_OK;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    // The caller must provide room for four LONGs, which come back in the order of Initialize's
    // arguments. Before the first Initialize they are zero.
    HRESULT GetInitialize(LONG* values) override {
        if (!values) {
            return E_POINTER;
        }
        CAutoLock encode(&encodeLock_);
        values[0] = presetKind_;
        values[1] = pal_;
        values[2] = firstFamily_;
        values[3] = preset_;
        return S_OK;
    }
    HRESULT GetSettings(BYTE** block) override {
        if (!block) {
            return E_POINTER;
        }
        *block = settings_.Block();
        return S_OK;
    }
    HRESULT ApplySettings(BYTE* block) override {
        if (!block) {
            return E_POINTER;
        }
        // FirstProblem answers 0 for an acceptable block. The check comes before the change, so a
        // rejected block leaves the current settings as they were.
        if (EncoderSettings::FirstProblem(block) != 0) {
            return E_INVALIDARG;
        }
        CAutoLock encode(&encodeLock_);
        settings_.Apply(block);
        return S_OK;
    }
    HRESULT ValidateSettings(BYTE* block, LONG* problem) override {
        if (!block) {
            return E_POINTER;
        }
        const size_t first = EncoderSettings::FirstProblem(block);
        // The position of the first problem is optional and is also written on success, as 0.
        if (problem) {
            *problem = static_cast<LONG>(first);
        }
        return first == 0 ? S_OK : E_INVALIDARG;
    }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT GetStreamBlock(BYTE** block) override {
        if (!block) {
            return E_POINTER;
        }
        *block = settings_.StreamBlock();
        return S_OK;
    }
    HRESULT ApplyStreamBlock(BYTE* block) override {
        if (!block) {
            return E_POINTER;
        }
        CAutoLock encode(&encodeLock_);
        settings_.ApplyStream(block);
        return S_OK;
    }

    HRESULT Receive(EncoderInput* pin, IMediaSample* sample);
    void EndOfStream(EncoderInput* pin);

  private:
    static int WritePacket(void* opaque, uint8_t* data, int size);
    HRESULT Start();
    HRESULT OpenVideo(const EncoderValues& v);
    HRESULT OpenAudio(const EncoderValues& v);
    HRESULT EncodeVideo(IMediaSample* sample);
    HRESULT EncodeAudio(IMediaSample* sample);
    HRESULT Send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
    HRESULT Finish();
    HRESULT Fail() {
        // Both inputs can fail in the same session; the flag limits the graph to one abort event
        // per start, while each failing call still gets E_FAIL.
        if (!errorSent_) {
            errorSent_ = true;
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        }
        return E_FAIL;
    }

    CCritSec lock_;
    // Held through encoding and delivery, so the two streaming threads take turns in the muxer and
    // its chunks leave in the order they were written.
    CCritSec encodeLock_;  // the settings and the session, for both inputs
    EncoderInput videoIn_;
    EncoderInput audioIn_;
    EncoderOutput output_;
    EncoderSettings settings_;
    LONG presetKind_ = 0;
    LONG pal_ = 0;
    LONG firstFamily_ = 0;
    LONG preset_ = 0;
    std::unique_ptr<Session> session_;
    bool errorSent_ = false;
};

// Receives the muxer's bytes and sends them on as one sample. It runs inside calls to the muxer or
// its I/O context, with encodeLock_ already held by Pause, Receive or EndOfStream. Failures are
// reported as AVERROR(EIO), the form FFmpeg can pass back to the code that called it.
int SoftwareEncoder::WritePacket(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<SoftwareEncoder*>(opaque);
    IMediaSample* sample = nullptr;
    if (FAILED(self->output_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
        return AVERROR(EIO);
    }
    // Takes over the reference from GetDeliveryBuffer, so the buffer returns to the allocator on
    // each path out, early returns included.
    auto owned = com::ComPtr<IMediaSample>::Attach(sample);
    BYTE* to = nullptr;
    if (FAILED(sample->GetPointer(&to)) || sample->GetSize() < size) {
        return AVERROR(EIO);
    }
    std::memcpy(to, data, static_cast<size_t>(size));
    sample->SetActualDataLength(size);
    sample->SetSyncPoint(TRUE);
    const HRESULT hr = self->output_.Deliver(sample);
    return FAILED(hr) ? AVERROR(EIO) : size;
}

HRESULT SoftwareEncoder::OpenVideo(const EncoderValues& v) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    Session& s = *session_;
    s.video = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!s.video) {
        return E_FAIL;
    }
    const AVRational rate = StreamRate(v.frameRate);
    s.video->width = v.width;
    s.video->height = v.height;
    s.video->pix_fmt = AV_PIX_FMT_YUV420P;
    // The inverse of the rate makes one tick one frame: 30000/1001 frames a second give a time
    // base of 1001/30000, and timestamps become plain frame numbers.
    s.video->time_base = AVRational{rate.den, rate.num};
    s.video->framerate = rate;
    s.video->bit_rate = v.videoBitRate;
    s.video->gop_size = 15;
    s.video->max_b_frames = 2;
    if (avcodec_open2(s.video, codec, nullptr) < 0) {
        return VFW_E_UNSUPPORTED_VIDEO;
    }
    s.videoStream = avformat_new_stream(s.format, nullptr);
    // The parameters are copied after avcodec_open2 because opening the encoder fills in some of
    // them.
    if (!s.videoStream || avcodec_parameters_from_context(s.videoStream->codecpar, s.video) < 0) {
        return E_OUTOFMEMORY;
    }
    s.videoStream->time_base = s.video->time_base;
    s.videoEnded = false;
    return S_OK;
}

HRESULT SoftwareEncoder::OpenAudio(const EncoderValues& v) {
    const WAVEFORMATEX* wave = dshow::WaveFormat(audioIn_.CurrentMediaType());
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    Session& s = *session_;
    s.audio = codec && wave ? avcodec_alloc_context3(codec) : nullptr;
    if (!s.audio) {
        return E_FAIL;
    }
    s.audio->sample_fmt = AV_SAMPLE_FMT_S16;
    s.audio->sample_rate = v.audioRate;
    // Mono stays mono; other channel counts are encoded as stereo, with the resampler doing the
    // mixing.
    av_channel_layout_default(&s.audio->ch_layout, wave->nChannels == 1 ? 1 : 2);
    s.audio->bit_rate = kAudioBitRate;
    s.audio->time_base = AVRational{1, v.audioRate};
    if (avcodec_open2(s.audio, codec, nullptr) < 0) {
        return VFW_E_UNSUPPORTED_AUDIO;
    }
    AVChannelLayout in{};
    av_channel_layout_default(&in, wave->nChannels);
    // Converts rate and channel layout together, for example 44100 Hz mono to 48000 Hz mono. Input
    // and output are both interleaved 16-bit samples, which is why EncodeAudio passes a single
    // plane each way.
    if (swr_alloc_set_opts2(&s.resampler, &s.audio->ch_layout, AV_SAMPLE_FMT_S16, v.audioRate, &in,
                            AV_SAMPLE_FMT_S16, static_cast<int>(wave->nSamplesPerSec), 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0) {
        return E_FAIL;
    }
    s.audioStream = avformat_new_stream(s.format, nullptr);
    if (!s.audioStream || avcodec_parameters_from_context(s.audioStream->codecpar, s.audio) < 0) {
        return E_OUTOFMEMORY;
    }
    s.audioStream->time_base = s.audio->time_base;
    s.audioEnded = false;
    return S_OK;
}

// Builds the session in the order FFmpeg needs: muxer context, I/O context, encoders with their
// streams, then the header. It relies on Pause to hold encodeLock_ and to drop the session on
// failure.
HRESULT SoftwareEncoder::Start() {
    session_ = std::make_unique<Session>();
    Session& s = *session_;
    const EncoderValues v = settings_.Values();
    if (avformat_alloc_output_context2(&s.format, nullptr, "vob", nullptr) < 0 || !s.format) {
        return E_OUTOFMEMORY;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    s.format->pb = buffer ? avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr,
                                               &SoftwareEncoder::WritePacket, nullptr)
                          : nullptr;
    if (!s.format->pb) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.frame || !s.packet) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    if (v.video && videoIn_.IsConnected()) {
        hr = OpenVideo(v);
    }
    if (SUCCEEDED(hr) && v.audio && audioIn_.IsConnected()) {
        hr = OpenAudio(v);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // No stream exists when each input is either unconnected or switched off in the settings;
    // there would be nothing to encode.
    if (s.format->nb_streams == 0) {
        return VFW_E_NOT_CONNECTED;
    }
    // The header comes last because streams cannot be added after it. It may also change the
    // streams' time bases, so Send reads them afresh for each packet.
    return avformat_write_header(s.format, nullptr) < 0 ? E_FAIL : S_OK;
}

// Gives one frame to an encoder and moves the packets it has ready into the muxer. A null frame
// starts the final flush, after which that encoder takes no more frames. Draining completely on
// each call leaves the encoder ready to accept the next frame.
HRESULT SoftwareEncoder::Send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    Session& s = *session_;
    if (avcodec_send_frame(codec, frame) < 0) {
        return E_FAIL;
    }
    for (;;) {
        const int got = avcodec_receive_packet(codec, s.packet);
        // EAGAIN means the encoder wants another frame first, which is normal while B-frames are
        // held back; EOF ends the final flush.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return S_OK;
        }
        if (got < 0) {
            return E_FAIL;
        }
        s.packet->stream_index = stream->index;
        // Encoder ticks become stream ticks: at 25 frames a second, frame 10 turns into 36000 in a
        // 90 kHz time base. The muxer then takes over the packet's data and leaves the packet
        // blank for the next round.
        av_packet_rescale_ts(s.packet, codec->time_base, stream->time_base);
        if (av_interleaved_write_frame(s.format, s.packet) < 0) {
            return E_FAIL;
        }
    }
}

HRESULT SoftwareEncoder::EncodeVideo(IMediaSample* sample) {
    Session& s = *session_;
    const CMediaType& type = videoIn_.CurrentMediaType();
    const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(type);
    const AVPixelFormat pixels = PixelsOf(type.subtype);
    const int width = bitmap->biWidth;
    const int height = bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight;
    // Rows are padded to a multiple of four bytes: an RGB24 picture 322 pixels wide has 966 bytes
    // of pixels and a stride of 968.
    const int stride = ((width * bitmap->biBitCount / 8) + 3) & ~3;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetActualDataLength() < stride * height) {
        return S_OK;  // a short picture is dropped
    }
    s.scaler = sws_getCachedContext(s.scaler, width, height, pixels, s.video->width, s.video->height,
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // The encoder may still hold the previous picture for reordering, so its buffer is released
    // and a new one obtained instead of being overwritten.
    av_frame_unref(s.frame);
    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = s.video->width;
    s.frame->height = s.video->height;
    if (!s.scaler || av_frame_get_buffer(s.frame, 0) < 0) {
        return E_FAIL;
    }
    const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    // RGB is bottom-up unless its height is negative.
    if ((pixels == AV_PIX_FMT_BGR24 || pixels == AV_PIX_FMT_BGR0) && bitmap->biHeight > 0) {
        // Starts at the last row in memory and walks backwards. For 320x240 RGB24 the stride is
        // 960, so reading begins at byte 229440 with a stride of -960.
        planes[0] = data + static_cast<ptrdiff_t>(stride) * (height - 1);
        strides[0] = -stride;
    }
    sws_scale(s.scaler, planes, strides, 0, height, s.frame->data, s.frame->linesize);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    int64_t pts = s.nextVideo;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        // Frame numbers must rise for the encoder. At 25 frames a second, starts of 400'000 and
        // 410'000 both round to frame 1, so the second picture becomes frame 2. A later start
        // leaves a gap, and a sample without a time takes the next number.
        pts = std::max(s.nextVideo, av_rescale_q(start, AVRational{1, 10'000'000}, s.video->time_base));
    }
    s.frame->pts = pts;
    s.nextVideo = pts + 1;
    return Send(s.video, s.videoStream, s.frame);
}

HRESULT SoftwareEncoder::EncodeAudio(IMediaSample* sample) {
    Session& s = *session_;
    const WAVEFORMATEX* wave = dshow::WaveFormat(audioIn_.CurrentMediaType());
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || length <= 0) {
        return S_OK;
    }
    const int channels = s.audio->ch_layout.nb_channels;
    const int inSamples = length / wave->nBlockAlign;
    // An upper bound that includes samples the resampler still holds; pending is enlarged to it
    // first and cut to the number really made afterwards.
    const int room = swr_get_out_samples(s.resampler, inSamples);
    const size_t had = s.pending.size();
    s.pending.resize(had + static_cast<size_t>(room) * channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(s.pending.data() + had)};
    const uint8_t* in[1] = {data};
    const int made = swr_convert(s.resampler, out, room, in, inSamples);
    s.pending.resize(had + static_cast<size_t>(std::max(made, 0)) * channels);
    const size_t frameValues = static_cast<size_t>(s.audio->frame_size) * channels;
    size_t used = 0;
    HRESULT hr = S_OK;
    // The encoder takes frames of a fixed size, 1152 samples for layer II. With 5000 stereo values
    // pending, two frames use 4608 and 392 wait for the next sample.
    while (SUCCEEDED(hr) && s.pending.size() - used >= frameValues) {
        av_frame_unref(s.frame);
        s.frame->format = AV_SAMPLE_FMT_S16;
        s.frame->nb_samples = s.audio->frame_size;
        s.frame->sample_rate = s.audio->sample_rate;
        if (av_channel_layout_copy(&s.frame->ch_layout, &s.audio->ch_layout) < 0 ||
            av_frame_get_buffer(s.frame, 0) < 0) {
            return E_FAIL;
        }
        std::memcpy(s.frame->data[0], s.pending.data() + used, frameValues * sizeof(int16_t));
        // Audio time is a running sample count from zero, so at 48000 Hz each frame of 1152
        // advances it by 24 ms; the times on the media sample are not used.
        s.frame->pts = s.nextAudio;
        s.nextAudio += s.audio->frame_size;
        used += frameValues;
        hr = Send(s.audio, s.audioStream, s.frame);
    }
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<ptrdiff_t>(used));
    return hr;
}

HRESULT SoftwareEncoder::Receive(EncoderInput* pin, IMediaSample* sample) {
    CAutoLock encode(&encodeLock_);
    // The session is also absent after Stop, after a failed start and once both streams have
    // ended.
    if (!session_) {
        return S_OK;  // no output: consumed
    }
    Session& s = *session_;
    HRESULT hr = S_OK;
    if (pin->Video()) {
        hr = s.video && !s.videoEnded ? EncodeVideo(sample) : S_OK;
    } else {
        hr = s.audio && !s.audioEnded ? EncodeAudio(sample) : S_OK;
    }
    if (FAILED(hr)) {
        pin->RaiseRunTimeError();
        return Fail();
    }
    return S_OK;
}

// Flushes both encoders before the trailer, because delayed packets must reach the muxer while it
// can still take them. The steps stop at the first failure.
HRESULT SoftwareEncoder::Finish() {
    Session& s = *session_;
    HRESULT hr = S_OK;
    if (s.video) {
        hr = Send(s.video, s.videoStream, nullptr);
    }
    if (SUCCEEDED(hr) && s.audio) {
        hr = Send(s.audio, s.audioStream, nullptr);
    }
    if (SUCCEEDED(hr) &&
        (av_write_trailer(s.format) < 0 || (avio_flush(s.format->pb), s.format->pb->error < 0))) {
        hr = E_FAIL;
    }
    return hr;
}

void SoftwareEncoder::EndOfStream(EncoderInput* pin) {
    bool finished = false;
    {
        CAutoLock encode(&encodeLock_);
        // Without a session there is nothing to finish, so a repeated end of stream is not passed
        // on twice.
        if (!session_) {
            return;
        }
        Session& s = *session_;
        (pin->Video() ? s.videoEnded : s.audioEnded) = true;
        if (s.videoEnded && s.audioEnded) {
            if (FAILED(Finish())) {
                Fail();
            }
            // Dropped even if finishing failed; later samples are then consumed, and downstream
            // still gets its end of stream.
            session_.reset();
            finished = true;
        }
    }
    // Delivered after encodeLock_ is released, so the downstream call does not block the settings
    // methods or the other input.
    if (finished) {
        output_.DeliverEndOfStream();
    }
}

EncoderInput::EncoderInput(SoftwareEncoder* encoder, CCritSec* lock, LPCWSTR name, bool video)
    : OwnedInput(L"Encoder input", encoder, lock, name, video) {}

HRESULT EncoderInput::CheckMediaType(const CMediaType* mt) {
    const bool accepted = Video() ? IsRawVideoWithin(*mt, 4096) : IsPcm16Sound(*mt);
    return accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

CUnknown* CreateSoftwareEncoder(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) SoftwareEncoder(outer, phr);
}

}  // namespace outside
