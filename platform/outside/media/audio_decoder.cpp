// The MPEG audio decoder ("Audio In" -> "Audio Out": MPEG audio layers 1 to 3 and 16-bit DVD linear PCM)
// and the AC-3 decoder ("In" -> "Out"), both to 16-bit PCM at the stream's rate, mono or stereo (more
// channels are mixed down to two).

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/outside/interfaces.h"
#include "platform/outside/media/av_decoder.h"
#include "platform/outside/media/filters.h"

namespace outside {
namespace {

enum class AudioKind { kMpeg, kAc3 };

constexpr DWORD kDefaultRate = 48000;
// Keeps the byte rate small: at most 192000 * 2 channels * 2 bytes = 768000 a second, which is
// also the least size DecideBufferSize asks for each buffer at that rate.
constexpr DWORD kLargestRate = 192000;

class AudioDecoder final : public AvDecoderFilter {
  public:
    AudioDecoder(AudioKind kind, LPUNKNOWN outer)
        : AvDecoderFilter(
              kind == AudioKind::kAc3 ? L"ffdshow Audio Decoder" : L"MainConcept MPEG Audio Decoder", outer,
              kind == AudioKind::kAc3 ? CLSID_FfdshowAudioDecoder : CLSID_McMpegAudioDecoder,
              kind == AudioKind::kAc3 ? L"In" : L"Audio In", kind == AudioKind::kAc3 ? L"Out" : L"Audio Out"),
          kind_(kind) {}
    // The base destructor can no longer reach this class's ResetConversion through the virtual
    // call in StopStreaming, so the resampler is freed here.
    ~AudioDecoder() override { ResetConversion(); }

    HRESULT CheckInputType(const CMediaType* in) override {
        if (in->majortype != MEDIATYPE_Audio) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        // A type without a wave format passes these limits; the MPEG and AC-3 branches accept it,
        // and GetMediaType then falls back to stereo at kDefaultRate.
        const WAVEFORMATEX* wave = dshow::WaveFormat(*in);
        if (wave && (wave->nChannels > 8 || wave->nSamplesPerSec > kLargestRate)) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        if (kind_ == AudioKind::kAc3) {
            return in->subtype == MEDIASUBTYPE_DOLBY_AC3 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        if (in->subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) {
            // The samples arrive without their headers: the format block is all there is to know.
            return wave && wave->nChannels > 0 && wave->nSamplesPerSec > 0 && wave->wBitsPerSample == 16
                       ? S_OK
                       : VFW_E_TYPE_NOT_ACCEPTED;
        }
        return in->subtype == MEDIASUBTYPE_MPEG1AudioPayload || in->subtype == MEDIASUBTYPE_MPEG2_AUDIO ||
                       in->subtype == MEDIASUBTYPE_MPEG1Packet
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The output must equal the one type GetMediaType builds from the connected input, so nothing
    // is accepted before the input pin is connected.
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        CMediaType wanted;
        if (FAILED(GetMediaType(0, &wanted))) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return *out == wanted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (!InputPin()->IsConnected()) {
            return E_UNEXPECTED;
        }
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        const WAVEFORMATEX* in = dshow::WaveFormat(InputPin()->MediaType());
        // One channel stays one; two, six or an unknown count become two. At 44100 Hz stereo this
        // gives a block of 4 bytes and 176400 bytes a second.
        const WORD channels = in && in->nChannels == 1 ? 1 : 2;
        const DWORD rate = in && in->nSamplesPerSec > 0 ? in->nSamplesPerSec : kDefaultRate;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Audio);
        mt->SetSubtype(&MEDIASUBTYPE_PCM);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        auto* wave = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        if (!wave) {
            return E_OUTOFMEMORY;
        }
        *wave = WAVEFORMATEX{
            WAVE_FORMAT_PCM, channels, rate, rate * channels * 2u, static_cast<WORD>(channels * 2), 16, 0};
        mt->SetSampleSize(wave->nBlockAlign);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        const WAVEFORMATEX* wave = dshow::WaveFormat(OutputPin()->MediaType());
        if (!wave) {
            return VFW_E_NOT_CONNECTED;
        }
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 8);
        // One second: more than any packet of these streams decodes to.
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, static_cast<LONG>(wave->nAvgBytesPerSec));
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        // SetProperties can succeed with less than was asked; smaller buffers are refused because
        // DeliverFrame puts a whole frame into one.
        return FAILED(hr) ? hr : actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
    }

  protected:
    // StartStreaming calls this on a freshly allocated context before it opens the decoder, so
    // parameters set here take effect. Layer 2 is the default, also for an MPEG type without an
    // MPEG-1 format block.
    HRESULT ConfigureCodec(const CMediaType& input, AVCodecContext* codec, const AVCodec** decoder) override {
        AVCodecID id = AV_CODEC_ID_MP2;
        const WAVEFORMATEX* wave = dshow::WaveFormat(input);
        if (kind_ == AudioKind::kAc3) {
            id = AV_CODEC_ID_AC3;
        } else if (input.subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) {
            id = AV_CODEC_ID_PCM_S16BE;
            // CheckInputType lets this subtype through only with a wave format, so wave is not
            // null here. Both values must be set before the decoder is opened.
            codec->sample_rate = static_cast<int>(wave->nSamplesPerSec);
            av_channel_layout_default(&codec->ch_layout, wave->nChannels);
        } else if (const MPEG1WAVEFORMAT* mpeg = dshow::Mpeg1WaveFormat(input)) {
            id = mpeg->fwHeadLayer == ACM_MPEG_LAYER1   ? AV_CODEC_ID_MP1
                 : mpeg->fwHeadLayer == ACM_MPEG_LAYER3 ? AV_CODEC_ID_MP3
                                                        : AV_CODEC_ID_MP2;
        }
        *decoder = avcodec_find_decoder(id);
        // Each start of streaming begins the running time anew for frames that come without a
        // stamp.
        next_ = 0;
        return *decoder ? S_OK : VFW_E_UNSUPPORTED_AUDIO;
    }
    HRESULT DeliverFrame(const AVFrame& frame) override;
    void ResetConversion() override {
        // swr_free accepts null and sets the pointer to null, so repeated calls do no harm.
        swr_free(&resampler_);
        resamplerFormat_ = -1;
    }

  private:
    HRESULT PrepareResampler(const AVFrame& frame, const WAVEFORMATEX& out);

    AudioKind kind_;
    SwrContext* resampler_ = nullptr;
    int resamplerFormat_ = -1;
    int resamplerRate_ = 0;
    int resamplerChannels_ = 0;
    // Where the last delivered frame ended, in 100 ns units; the next frame starts here if it has
    // no stamp of its own.
    REFERENCE_TIME next_ = 0;
};

// Keeps the resampler while the frames' sample format, rate and channel count stay the same and
// builds a new one when one of them changes in mid-stream. The output side is not compared,
// because each start of streaming resets the conversion first.
HRESULT AudioDecoder::PrepareResampler(const AVFrame& frame, const WAVEFORMATEX& out) {
    if (resampler_ && resamplerFormat_ == frame.format && resamplerRate_ == frame.sample_rate &&
        resamplerChannels_ == frame.ch_layout.nb_channels) {
        return S_OK;
    }
    ResetConversion();
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, out.nChannels);
    AVChannelLayout inLayout{};
    if (av_channel_layout_copy(&inLayout, &frame.ch_layout) < 0) {
        return E_OUTOFMEMORY;
    }
    const int made = swr_alloc_set_opts2(
        &resampler_, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(out.nSamplesPerSec), &inLayout,
        static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    // The resampler has its own copy of the layout by now; this one is freed on success and
    // failure alike.
    av_channel_layout_uninit(&inLayout);
    if (made < 0 || swr_init(resampler_) < 0) {
        ResetConversion();
        return E_FAIL;
    }
    // Recorded only once the resampler works, so after a failure the next frame tries again.
    resamplerFormat_ = frame.format;
    resamplerRate_ = frame.sample_rate;
    resamplerChannels_ = frame.ch_layout.nb_channels;
    return S_OK;
}

HRESULT AudioDecoder::DeliverFrame(const AVFrame& frame) {
    const WAVEFORMATEX* out = dshow::WaveFormat(OutputPin()->MediaType());
    if (!out) {
        return VFW_E_NOT_CONNECTED;
    }
    if (FAILED(PrepareResampler(frame, *out))) {
        return S_OK;  // a frame the converter cannot take is dropped like a bad packet
    }
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE && frame.best_effort_timestamp < 0) {
        return S_OK;  // preroll before a seek's position
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = OutputPin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    auto owned = com::ComPtr<IMediaSample>::Attach(sample);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const int capacity = sample->GetSize() / out->nBlockAlign;
    // The count is an upper bound that includes samples still inside the resampler. Checking it
    // before the conversion means that no output is left behind for lack of room. A 192000-byte
    // buffer of stereo holds 192000 / 4 = 48000 samples.
    if (swr_get_out_samples(resampler_, frame.nb_samples) > capacity) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    uint8_t* planes[1] = {data};
    const int samples = swr_convert(resampler_, planes, capacity,
                                    const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (samples <= 0) {
        return S_OK;
    }
    sample->SetActualDataLength(samples * out->nBlockAlign);
    REFERENCE_TIME start =
        frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : next_;
    // 1152 samples at 48000 Hz last 1152 * 10000000 / 48000 = 240000 units, or 24 ms. The product
    // needs 64 bits, hence the cast before multiplying.
    REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(samples) * 10'000'000 / out->nSamplesPerSec;
    next_ = stop;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    hr = OutputPin()->Deliver(sample);
    // Decode leaves its loop on anything but S_OK; turning S_FALSE into S_OK lets it take the
    // packet's remaining frames out of the decoder.
    return hr == S_FALSE ? S_OK : hr;
}

}  // namespace

CUnknown* CreateMpegAudioDecoder(LPUNKNOWN outer, HRESULT*) {
    return new (std::nothrow) AudioDecoder(AudioKind::kMpeg, outer);
}

CUnknown* CreateAc3Decoder(LPUNKNOWN outer, HRESULT*) {
    return new (std::nothrow) AudioDecoder(AudioKind::kAc3, outer);
}

}  // namespace outside
