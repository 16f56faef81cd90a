// The Windows Media decoder objects the DMO Wrapper hosts ("in0" -> "out0"). The video decoder (WMV1, WMV2,
// WMV3 to YUY2) and the audio decoder (WMA 1 and 2 to 16-bit PCM) decode through libavcodec; the advanced
// video, screen and speech decoders refuse every type. Each input buffer is decoded as it arrives and its
// pictures or sound wait in a queue until the wrapper asks for them.

#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/base/media_type.h"
#include "platform/dshow/base/unknown.h"
#include "platform/dshow/dmo.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"
#include "platform/outside/media/one_stream_object.h"

namespace outside {
namespace {

// Bounds both sides of a picture, which keeps the byte count of a YUY2 picture within a LONG: 4096
// * 4096 * 2 is 33,554,432.
constexpr LONG kLargestSide = 4096;

// Fixed at construction. With kRefuses no input type is ever accepted, so the code behind the
// inputSet_ checks only has to tell video from audio.
enum class WmKind { kVideo, kAudio, kRefuses };

// One finished picture or run of PCM samples. Times are in 100 ns units, and a length of 0 means
// the duration is unknown, in which case ProcessOutput leaves it out.
struct Decoded {
    std::vector<BYTE> bytes;
    REFERENCE_TIME start;
    REFERENCE_TIME length;
};

AVCodecID VideoCodec(DWORD fourcc) {
    switch (fourcc) {
        case MAKEFOURCC('W', 'M', 'V', '1'):
            return AV_CODEC_ID_WMV1;
        case MAKEFOURCC('W', 'M', 'V', '2'):
            return AV_CODEC_ID_WMV2;
        case MAKEFOURCC('W', 'M', 'V', '3'):
            return AV_CODEC_ID_WMV3;
        default:
            return AV_CODEC_ID_NONE;
    }
}

// Audio is recognised by the wave-format tag, where video goes by the first field of the subtype.
AVCodecID AudioCodec(WORD tag) {
    return tag == 0x160 ? AV_CODEC_ID_WMAV1 : tag == 0x161 ? AV_CODEC_ID_WMAV2 : AV_CODEC_ID_NONE;
}

// The input type drives everything: the output type is computed from it on demand, and the codec
// is opened from it. Public methods that touch this state take lock_, while the private helpers
// expect it to be held already, since std::mutex can't be locked twice by one thread. Once
// inputSet_ is true, input_ has passed Accepts, so the helpers use its format header without
// checking for null.
class WmDecoder final : public CUnknown, public OneStreamMediaObject {
  public:
    WmDecoder(WmKind kind, LPUNKNOWN outer) : CUnknown(L"WM decoder", outer), kind_(kind) {}
    ~WmDecoder() override { Close(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMediaObject) {
            return GetInterface(static_cast<IMediaObject*>(this), object);
        }
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    // There is one output type, at index 0, and it exists only once the input type is known. A
    // null type merely asks whether the index is valid.
    HRESULT GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        std::lock_guard guard(lock_);
        if (!inputSet_) {
            return DMO_E_TYPE_NOT_SET;
        }
        if (index > 0) {
            return DMO_E_NO_MORE_ITEMS;
        }
        const CMediaType out = OutputType();
        return type ? CopyMediaType(type, &out) : S_OK;
    }
    // A test-only call stops after the check and leaves the current type and codec untouched.
    HRESULT SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        std::lock_guard guard(lock_);
        if (flags & DMO_SET_TYPEF_CLEAR) {
            inputSet_ = false;
            Close();
            return S_OK;
        }
        if (!type || !Accepts(*type)) {
            return DMO_E_TYPE_NOT_ACCEPTED;
        }
        if (!(flags & DMO_SET_TYPEF_TEST_ONLY)) {
            // The old codec has to go before the type changes: ProcessInput opens one only when
            // codec_ is null, so a leftover would go on decoding with the previous format's
            // settings.
            Close();
            input_ = *type;
            inputSet_ = true;
        }
        return S_OK;
    }
    // Nothing is stored, since the output follows from the input. The call only confirms that the
    // caller's type equals the computed one, so clearing has nothing to undo and a test-only call
    // needs no special case.
    HRESULT SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (flags & DMO_SET_TYPEF_CLEAR) {
            return S_OK;
        }
        std::lock_guard guard(lock_);
        return inputSet_ && type && CMediaType(*type) == OutputType() ? S_OK : DMO_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        std::lock_guard guard(lock_);
        return !type ? E_POINTER : inputSet_ ? CopyMediaType(type, &input_) : DMO_E_TYPE_NOT_SET;
    }
    // The only type offered is also the current one. lock_ is not taken here because GetOutputType
    // takes it.
    HRESULT GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override {
        return GetOutputType(stream, 0, type);
    }
    HRESULT GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override {
        if (lookahead) {
            *lookahead = 0;
        }
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (!size || !alignment) {
            return E_POINTER;
        }
        *size = 0;
        *alignment = 1;
        return S_OK;
    }
    HRESULT GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (!size || !alignment) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        if (!inputSet_) {
            return DMO_E_TYPE_NOT_SET;
        }
        // Video needs room for one whole picture. Audio asks for one second of PCM, for example
        // 44,100 * 2 channels * 2 bytes = 176,400 bytes, though ProcessOutput can also fill
        // smaller audio buffers piece by piece.
        const CMediaType out = OutputType();
        *size = kind_ == WmKind::kVideo ? out.GetSampleSize() : dshow::WaveFormat(out)->nAvgBytesPerSec;
        *alignment = 1;
        return S_OK;
    }
    HRESULT Flush() override {
        std::lock_guard guard(lock_);
        queue_.clear();
        // The codec stays open but forgets the frames it was holding, so data from before a seek
        // doesn't mix with what follows. It is null until streaming has started.
        if (codec_) {
            avcodec_flush_buffers(codec_);
        }
        return S_OK;
    }
    // Opening here is optional, because ProcessInput does it on the first buffer. Calling it while
    // a codec is open starts afresh and drops queued output.
    HRESULT AllocateStreamingResources() override {
        std::lock_guard guard(lock_);
        return inputSet_ ? Open() : DMO_E_TYPE_NOT_SET;
    }
    HRESULT FreeStreamingResources() override {
        std::lock_guard guard(lock_);
        Close();
        return S_OK;
    }
    HRESULT GetInputStatus(DWORD stream, DWORD* flags) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (!flags) {
            return E_POINTER;
        }
        *flags = 1;  // every buffer is decoded as it arrives
        return S_OK;
    }
    HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME timestamp,
                         REFERENCE_TIME) override;
    HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;

  private:
    bool Accepts(const DMO_MEDIA_TYPE& type) const;
    CMediaType OutputType() const;
    HRESULT Open();
    // Also cleans up after an Open that failed halfway, as the FFmpeg free functions accept null.
    // Those taking a pointer's address reset it to null as well; sws_freeContext takes the pointer
    // by value, so scaler_ is cleared by hand.
    void Close() {
        avcodec_free_context(&codec_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        swr_free(&resampler_);
        queue_.clear();
    }
    void Queue(const AVFrame& frame);

    WmKind kind_;
    std::mutex lock_;
    CMediaType input_;
    bool inputSet_ = false;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    // The converters are created by the first frame that needs them, not by Open, since the
    // decoder's output format is known only then.
    SwsContext* scaler_ = nullptr;
    SwrContext* resampler_ = nullptr;
    std::deque<Decoded> queue_;
    size_t queueOffset_ = 0;  // bytes of the front entry already handed out
};

// The gate for every input type. It checks what OutputType and Open later rely on: a header that
// is present, a codec that is known, and sizes, channels and rates that are in range.
bool WmDecoder::Accepts(const DMO_MEDIA_TYPE& type) const {
    if (kind_ == WmKind::kVideo) {
        // A negative height marks a top-down bitmap, so the limit applies to the magnitude and
        // only zero is ruled out.
        const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(type);
        return type.majortype == MEDIATYPE_Video && VideoCodec(type.subtype.Data1) != AV_CODEC_ID_NONE &&
               bitmap && bitmap->biWidth > 0 && bitmap->biWidth <= kLargestSide && bitmap->biHeight != 0 &&
               std::abs(bitmap->biHeight) <= kLargestSide;
    }
    if (kind_ == WmKind::kAudio) {
        const WAVEFORMATEX* wave = dshow::WaveFormat(type);
        // The block size must be given because a WMA stream doesn't state it itself; Open hands it
        // to the decoder.
        return type.majortype == MEDIATYPE_Audio && wave &&
               AudioCodec(wave->wFormatTag) != AV_CODEC_ID_NONE && wave->nChannels >= 1 &&
               wave->nChannels <= 2 && wave->nSamplesPerSec > 0 && wave->nSamplesPerSec <= 96000 &&
               wave->nBlockAlign > 0;
    }
    return false;
}

// Requires inputSet_. It builds a new type on each call, so the result always matches the current
// input.
CMediaType WmDecoder::OutputType() const {
    CMediaType mt;
    mt.InitMediaType();
    if (kind_ == WmKind::kVideo) {
        const BITMAPINFOHEADER* in = dshow::BitmapHeader(input_);
        const LONG height = std::abs(in->biHeight);
        mt.SetType(&MEDIATYPE_Video);
        mt.SetSubtype(&MEDIASUBTYPE_YUY2);
        mt.SetFormatType(&FORMAT_VideoInfo);
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        *info = VIDEOINFOHEADER{};
        // The frame duration is carried over when the input has a video info header; otherwise it
        // stays 0, and Queue then gives pictures no length.
        if (const VIDEOINFOHEADER* source = dshow::VideoInfo(input_)) {
            info->AvgTimePerFrame = source->AvgTimePerFrame;
        }
        // The height is written as positive whatever the input's sign. YUY2 packs a pixel into 2
        // bytes, so 320 x 240 gives an image size of 153,600.
        info->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER),
                                           in->biWidth,
                                           height,
                                           1,
                                           16,
                                           MAKEFOURCC('Y', 'U', 'Y', '2'),
                                           static_cast<DWORD>(in->biWidth * height * 2),
                                           0,
                                           0,
                                           0,
                                           0};
        mt.SetSampleSize(info->bmiHeader.biSizeImage);
    } else {
        // Channels and rate are kept and only the sample format changes. Stereo at 44,100 Hz
        // becomes 4-byte blocks and 176,400 bytes per second.
        const WAVEFORMATEX* in = dshow::WaveFormat(input_);
        mt.SetType(&MEDIATYPE_Audio);
        mt.SetSubtype(&MEDIASUBTYPE_PCM);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        auto* wave = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        *wave = WAVEFORMATEX{WAVE_FORMAT_PCM,
                             in->nChannels,
                             in->nSamplesPerSec,
                             in->nSamplesPerSec * in->nChannels * 2u,
                             static_cast<WORD>(in->nChannels * 2),
                             16,
                             0};
        mt.SetSampleSize(wave->nBlockAlign);
    }
    return mt;
}

// Requires inputSet_. It starts from a closed state and, on failure, closes again, so codec_ is
// non-null only when it is ready to decode.
HRESULT WmDecoder::Open() {
    Close();
    AVCodecID id = AV_CODEC_ID_NONE;
    const BYTE* extra = nullptr;
    size_t extraSize = 0;
    if (kind_ == WmKind::kVideo) {
        id = VideoCodec(input_.subtype.Data1);
        const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(input_);
        if (bitmap->biSize > sizeof(BITMAPINFOHEADER)) {
            extra = reinterpret_cast<const BYTE*>(bitmap) + sizeof(BITMAPINFOHEADER);
            extraSize = bitmap->biSize - sizeof(BITMAPINFOHEADER);
        }
    } else {
        const WAVEFORMATEX* wave = dshow::WaveFormat(input_);
        id = AudioCodec(wave->wFormatTag);
        extra = reinterpret_cast<const BYTE*>(wave) + sizeof(WAVEFORMATEX);
        extraSize = wave->cbSize;
    }
    const AVCodec* decoder = avcodec_find_decoder(id);
    codec_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !frame_ || !packet_) {
        Close();
        return E_OUTOFMEMORY;
    }
    // Packet times are passed on unscaled in 100 ns units, and this tells libavcodec so.
    codec_->pkt_timebase = AVRational{1, 10'000'000};
    if (kind_ == WmKind::kVideo) {
        const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(input_);
        codec_->width = bitmap->biWidth;
        codec_->height = std::abs(bitmap->biHeight);
        codec_->codec_tag = input_.subtype.Data1;
    } else {
        // WMA packets carry none of these values, so the decoder must get them from the wave
        // format before it is opened. The format counts bytes per second and libavcodec bits,
        // hence the factor of 8.
        const WAVEFORMATEX* wave = dshow::WaveFormat(input_);
        codec_->sample_rate = static_cast<int>(wave->nSamplesPerSec);
        av_channel_layout_default(&codec_->ch_layout, wave->nChannels);
        codec_->block_align = wave->nBlockAlign;
        codec_->bit_rate = static_cast<int64_t>(wave->nAvgBytesPerSec) * 8;
    }
    if (extraSize > 0) {
        // libavcodec may read past the end of the extradata, so zeroed padding follows it. It must
        // come from FFmpeg's allocator because the codec context owns it and frees it in Close.
        codec_->extradata = static_cast<uint8_t*>(av_mallocz(extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!codec_->extradata) {
            Close();
            return E_OUTOFMEMORY;
        }
        std::memcpy(codec_->extradata, extra, extraSize);
        codec_->extradata_size = static_cast<int>(extraSize);
    }
    if (avcodec_open2(codec_, decoder, nullptr) < 0) {
        Close();
        return DMO_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

// Converts one decoded frame to the output format and appends it. A frame that can't be converted
// is dropped without an error, and decoding goes on with the next.
void WmDecoder::Queue(const AVFrame& frame) {
    const REFERENCE_TIME start =
        frame.best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame.best_effort_timestamp;
    const CMediaType out = OutputType();
    if (kind_ == WmKind::kVideo) {
        const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(out);
        const int width = bitmap->biWidth;
        const int height = bitmap->biHeight;
        // The context is reused while sizes and pixel format stay the same and rebuilt when they
        // change. With equal sizes only the pixel format is converted, so the cheap point filter
        // is enough; bilinear is used when the picture has to be scaled to the announced size.
        scaler_ = sws_getCachedContext(
            scaler_, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
            AV_PIX_FMT_YUYV422, frame.width == width && frame.height == height ? SWS_POINT : SWS_BILINEAR,
            nullptr, nullptr, nullptr);
        if (!scaler_) {
            return;
        }
        Decoded picture{std::vector<BYTE>(static_cast<size_t>(width) * height * 2), start, 0};
        // YUY2 keeps brightness and colour interleaved in a single plane, so the other three
        // entries stay empty and a row takes width * 2 bytes.
        uint8_t* planes[4] = {picture.bytes.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 2, 0, 0, 0};
        sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides);
        if (const VIDEOINFOHEADER* info = dshow::VideoInfo(out)) {
            picture.length = info->AvgTimePerFrame;
        }
        queue_.push_back(std::move(picture));
        return;
    }
    const WAVEFORMATEX* wave = dshow::WaveFormat(out);
    // Built from the first frame's layout, sample format and rate, then kept until Close, so
    // samples it holds back carry over to the next frame.
    if (!resampler_) {
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, wave->nChannels);
        AVChannelLayout inLayout{};
        av_channel_layout_copy(&inLayout, &frame.ch_layout);
        const int made = swr_alloc_set_opts2(
            &resampler_, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(wave->nSamplesPerSec), &inLayout,
            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        // The resampler has its own copy of the layout, so this one is released whether or not
        // setup succeeded.
        av_channel_layout_uninit(&inLayout);
        if (made < 0 || swr_init(resampler_) < 0) {
            swr_free(&resampler_);
            return;
        }
    }
    // This is an upper limit that includes samples the resampler still holds. The buffer is sized
    // for it, then cut down to the number of samples really made.
    const int room = swr_get_out_samples(resampler_, frame.nb_samples);
    Decoded sound{std::vector<BYTE>(static_cast<size_t>(room) * wave->nBlockAlign), start, 0};
    uint8_t* planes[1] = {sound.bytes.data()};
    const int made = swr_convert(resampler_, planes, room, const_cast<const uint8_t**>(frame.extended_data),
                                 frame.nb_samples);
    if (made <= 0) {
        return;
    }
    sound.bytes.resize(static_cast<size_t>(made) * wave->nBlockAlign);
    // Duration from the sample count in 64-bit arithmetic: 2048 samples at 44,100 Hz give 464,399
    // units of 100 ns, about 46 ms.
    sound.length = static_cast<REFERENCE_TIME>(made) * 10'000'000 / wave->nSamplesPerSec;
    queue_.push_back(std::move(sound));
}

HRESULT WmDecoder::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME timestamp,
                                REFERENCE_TIME) {
    if (stream != 0) {
        return DMO_E_INVALIDSTREAMINDEX;
    }
    if (!buffer) {
        return E_POINTER;
    }
    std::lock_guard guard(lock_);
    if (!inputSet_) {
        return DMO_E_TYPE_NOT_SET;
    }
    // Covers callers that never asked for streaming resources, and the first buffer after they
    // were freed or the input type changed.
    if (!codec_) {
        if (const HRESULT hr = Open(); FAILED(hr)) {
            return hr;
        }
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->GetBufferAndLength(&data, &length)) || length == 0) {
        return S_FALSE;
    }
    // The input is copied, so the caller's buffer isn't needed after this call returns.
    // av_new_packet also adds the padding that libavcodec expects behind the data.
    if (av_new_packet(packet_, static_cast<int>(length)) < 0) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(packet_->data, data, length);
    // The timestamp argument means something only when its flag is set; without it the decoder is
    // told that the time is unknown.
    packet_->pts = (flags & DMO_INPUT_DATA_BUFFERF_TIME) ? timestamp : AV_NOPTS_VALUE;
    const int sent = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) {
        return S_FALSE;  // a damaged buffer is passed over
    }
    // One packet can yield no frame, one or several. Taking them all now leaves the decoder ready
    // for the next packet, which is why GetInputStatus can report that input is accepted at any
    // time.
    while (avcodec_receive_frame(codec_, frame_) == 0) {
        Queue(*frame_);
        av_frame_unref(frame_);
    }
    return S_OK;
}

// Hands out at most one queue entry per call, and S_FALSE when nothing is waiting. Video entries
// go out whole, while sound may be split over several calls through queueOffset_.
HRESULT WmDecoder::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    if (!buffers || !status || count != 1) {
        return E_INVALIDARG;
    }
    *status = 0;
    buffers[0].dwStatus = 0;
    std::lock_guard guard(lock_);
    if (queue_.empty()) {
        return S_FALSE;
    }
    BYTE* to = nullptr;
    DWORD used = 0;
    DWORD room = 0;
    // The length already in the buffer is ignored: output is written from the start and SetLength
    // then replaces it.
    if (!buffers[0].pBuffer || FAILED(buffers[0].pBuffer->GetBufferAndLength(&to, &used)) ||
        FAILED(buffers[0].pBuffer->GetMaxLength(&room))) {
        return E_FAIL;
    }
    Decoded& front = queue_.front();
    const size_t left = front.bytes.size() - queueOffset_;
    if (kind_ == WmKind::kVideo && room < left) {
        return E_FAIL;  // a picture never goes out in pieces
    }
    // With 8192 bytes of sound waiting and room for 5000, this call delivers 5000 and the next one
    // the remaining 3192.
    const size_t take = std::min<size_t>(left, room);
    std::memcpy(to, front.bytes.data() + queueOffset_, take);
    buffers[0].pBuffer->SetLength(static_cast<DWORD>(take));
    // Only the first piece of an entry carries the time, since the stored start belongs to its
    // first byte.
    if (queueOffset_ == 0) {
        buffers[0].dwStatus = DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT | DMO_OUTPUT_DATA_BUFFERF_TIME;
        buffers[0].rtTimestamp = front.start;
        if (front.length > 0) {
            buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
            buffers[0].rtTimelength = front.length;
        }
    }
    queueOffset_ += take;
    // The entry is removed only after its last byte has gone out; the reference to it must not be
    // used after that.
    if (queueOffset_ >= front.bytes.size()) {
        queue_.pop_front();
        queueOffset_ = 0;
    }
    // Tells the wrapper to call again before sending more input, because the rest of this entry or
    // further entries are still waiting.
    if (!queue_.empty()) {
        buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    }
    return S_OK;
}

}  // namespace

// Creation only records the kind; no codec is opened yet. Like the two functions below, it returns
// null when memory runs out instead of throwing.
CUnknown* CreateWmVideoDecoder(LPUNKNOWN outer, HRESULT*) {
    return new (std::nothrow) WmDecoder(WmKind::kVideo, outer);
}

CUnknown* CreateWmAudioDecoder(LPUNKNOWN outer, HRESULT*) {
    return new (std::nothrow) WmDecoder(WmKind::kAudio, outer);
}

// The object can be created and queried as usual, but SetInputType turns down every type, so it
// never reaches decoding.
CUnknown* CreateWmRefusingDecoder(LPUNKNOWN outer, HRESULT*) {
    return new (std::nothrow) WmDecoder(WmKind::kRefuses, outer);
}

}  // namespace outside
