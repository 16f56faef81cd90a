// The ASF writer: its inputs follow the streams of its profile ("Video Input 01", "Audio Input 01", ...),
// take raw video and 16-bit PCM, and encode them at the profile's sizes, rates and bit rates (WMV1/WMV2
// video, WMA 1/2 audio) into the ASF file named through IFileSinkFilter, written by FFmpeg's muxer through
// the Win32 layer's files. The file is finished at the end of every input or at Stop. The writer time, the
// stream time written so far, is served as IWMWriterAdvanced2 through IServiceProvider. Both inputs encode
// under one lock on their own threads; an encode or write failure fails Receive with E_FAIL and aborts the
// graph once.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/com/object_base.h"
#include "platform/com/property_page.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/outside/media/encoding_input.h"
#include "platform/outside/media/filters.h"
#include "platform/outside/media/wm_codecs.h"
#include "platform/outside/media/wm_profile.h"

namespace outside {
namespace {

constexpr int kIoBuffer = 64 * 1024;
// This bound holds for the profile's encoded size in PlanVideo and for the incoming picture in
// AsfInput::CheckMediaType.
constexpr LONG kLargestSide = 4096;
// REFERENCE_TIME counts 100 ns units, so 1/kUnitsPerSecond is the time base used wherever sample
// times meet codec times.
constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;

// What one profile stream asks of the encoder.
struct StreamPlan {
    bool video = false;
    std::wstring pinName;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int64_t bitRate = 0;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    int keyInterval = 0;  // pictures
    int sampleRate = 0;
    int channels = 0;
};

// Numbers are padded to two digits, so 1 gives "01" and 12 stays "12". Configure matches existing
// inputs to a new profile by this name, so a change of its form would make connected inputs look
// new.
std::wstring PinName(bool video, int number) {
    std::wstring n = std::to_wstring(number);
    return std::wstring(video ? L"Video Input " : L"Audio Input ") + (n.size() < 2 ? L"0" + n : n);
}

HRESULT PlanVideo(IWMStreamConfig* stream, const WM_MEDIA_TYPE& type, StreamPlan& plan) {
    // The size is checked before the cast, because every later read goes through the
    // VIDEOINFOHEADER at pbFormat.
    if (type.formattype != WMFORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER) || !type.pbFormat) {
        return E_INVALIDARG;
    }
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    const DWORD code = type.subtype.Data1;
    // Only Data1 of the subtype is looked at here; the comparison with FourccSubtype(code) below
    // makes sure the rest of the GUID fits too.
    plan.codec = code == wm::kWmv2                 ? AV_CODEC_ID_WMV2
                 : code == 0x31564D57 /* 'WMV1' */ ? AV_CODEC_ID_WMV1
                                                   : AV_CODEC_ID_NONE;
    plan.width = info->bmiHeader.biWidth;
    // A negative biHeight marks top-down rows, so only its magnitude is a size.
    plan.height = std::abs(info->bmiHeader.biHeight);
    // Odd sides are refused because the encoder works in YUV420P, where one chroma sample covers
    // two pixels each way. The time per picture must lie between one unit and one second, which
    // also keeps the divisions below away from zero.
    if (plan.codec == AV_CODEC_ID_NONE || type.subtype != FourccSubtype(code) || plan.width < 16 ||
        plan.height < 16 || plan.width > kLargestSide || plan.height > kLargestSide || plan.width % 2 ||
        plan.height % 2 || info->AvgTimePerFrame <= 0 || info->AvgTimePerFrame > kUnitsPerSecond) {
        return E_INVALIDARG;
    }
    // A time per picture of 400,000 units gives 10,000,000 / 400,000 = 25, stored as 25/1.
    plan.frameRate =
        av_d2q(static_cast<double>(kUnitsPerSecond) / static_cast<double>(info->AvgTimePerFrame), 1001000);
    DWORD bitRate = 0;
    stream->GetBitrate(&bitRate);
    // The stream's own bit rate wins; the format header's is used when GetBitrate leaves zero. If
    // both are zero the plan is refused at the end.
    plan.bitRate = bitRate ? bitRate : info->dwBitRate;
    LONGLONG spacing = 0;
    com::ComPtr<IWMVideoMediaProps> props;
    if (SUCCEEDED(stream->QueryInterface(IID_IWMVideoMediaProps, props.ReceiveVoid()))) {
        props->GetMaxKeyFrameSpacing(&spacing);
    }
    // The profile states key frame spacing as time, the encoder wants pictures: 80,000,000 units
    // at 400,000 per picture make 200. The result is held to 1 to 3000, and a profile without a
    // spacing gets 300.
    const double pictures = static_cast<double>(spacing) / static_cast<double>(info->AvgTimePerFrame);
    plan.keyInterval = spacing > 0 ? std::clamp(static_cast<int>(pictures), 1, 3000) : 300;
    return plan.bitRate > 0 ? S_OK : E_INVALIDARG;
}

HRESULT PlanAudio(IWMStreamConfig* stream, const WM_MEDIA_TYPE& type, StreamPlan& plan) {
    if (type.formattype != WMFORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX) || !type.pbFormat) {
        return E_INVALIDARG;
    }
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    plan.codec = wave->wFormatTag == wm::kWmaV2 ? AV_CODEC_ID_WMAV2
                 : wave->wFormatTag == 0x160    ? AV_CODEC_ID_WMAV1
                                                : AV_CODEC_ID_NONE;
    plan.sampleRate = static_cast<int>(wave->nSamplesPerSec);
    plan.channels = wave->nChannels;
    DWORD bitRate = 0;
    stream->GetBitrate(&bitRate);
    // The wave header counts bytes, the encoder bits: 8,000 bytes a second become 64,000 bits a
    // second.
    plan.bitRate = bitRate ? bitRate : wave->nAvgBytesPerSec * 8;
    return plan.codec != AV_CODEC_ID_NONE && plan.sampleRate >= 8000 && plan.sampleRate <= 48000 &&
                   (plan.channels == 1 || plan.channels == 2) && plan.bitRate > 0
               ? S_OK
               : E_INVALIDARG;
}

// The profile's streams in order, each with its input's name; refused when one cannot be encoded.
HRESULT PlanProfile(IWMProfile* profile, std::vector<StreamPlan>& plans) {
    DWORD count = 0;
    HRESULT hr = profile->GetStreamCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    // Refusing an empty profile means a successful Configure leaves at least one input.
    if (count == 0) {
        return E_INVALIDARG;
    }
    int videos = 0;
    int audios = 0;
    for (DWORD i = 0; i < count; ++i) {
        com::ComPtr<IWMStreamConfig> stream;
        com::ComPtr<IWMMediaProps> props;
        DWORD size = 0;
        hr = profile->GetStream(i, stream.Receive());
        if (SUCCEEDED(hr)) {
            hr = stream->QueryInterface(IID_IWMMediaProps, props.ReceiveVoid());
        }
        if (SUCCEEDED(hr)) {
            // The first call, with a null type, only asks for the size; the second fills a buffer
            // of that size.
            hr = props->GetMediaType(nullptr, &size);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The format block that pbFormat points to lies in this same buffer, so the buffer must
        // outlive the call to PlanVideo or PlanAudio. Those copy plain values into the plan and
        // keep no pointer.
        std::vector<BYTE> bytes(size);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
        hr = props->GetMediaType(type, &size);
        if (FAILED(hr)) {
            return hr;
        }
        StreamPlan plan;
        plan.video = type->majortype == WMMEDIATYPE_Video;
        if (!plan.video && type->majortype != WMMEDIATYPE_Audio) {
            return E_INVALIDARG;
        }
        hr = plan.video ? PlanVideo(stream.get(), *type, plan) : PlanAudio(stream.get(), *type, plan);
        if (FAILED(hr)) {
            return hr;
        }
        // Video and audio are counted apart: streams in the order audio, video, audio become
        // "Audio Input 01", "Video Input 01" and "Audio Input 02".
        plan.pinName = PinName(plan.video, plan.video ? ++videos : ++audios);
        plans.push_back(plan);
    }
    return S_OK;
}

// The writer's profile before a program gives its own: one audio and one video stream.
com::ComPtr<IWMProfile> DefaultProfile() {
    auto profile = wm::NewProfile(WMT_VER_9_0);
    const auto addFormat = [&](const GUID& type, const AM_MEDIA_TYPE* mt, DWORD bitRate, WORD number) {
        auto stream = wm::NewStreamConfig(type);
        stream.As<IWMMediaProps>()->SetMediaType(const_cast<AM_MEDIA_TYPE*>(mt));
        stream->SetBitrate(bitRate);
        stream->SetStreamNumber(number);
        profile->AddStream(stream.get());
    };
    // The fixed indexes below need at least one codec of each kind, three audio formats and one
    // video format in the codec tables.
    const wm::Codec& audio = wm::CodecsOf(WMMEDIATYPE_Audio)[0];
    const wm::Codec& video = wm::CodecsOf(WMMEDIATYPE_Video)[0];
    const wm::AudioFormat& sound = audio.audioFormats[2];
    const wm::VideoFormat& picture = video.videoFormats[0];
    AM_MEDIA_TYPE* a = wm::AudioMediaType(audio, sound);
    AM_MEDIA_TYPE* v = wm::VideoMediaType(video, picture);
    // Unless both types were made, neither stream is added. PlanProfile refuses a profile without
    // streams, and the constructor reports any refusal as E_OUTOFMEMORY.
    if (a && v) {
        addFormat(WMMEDIATYPE_Audio, a, sound.bitRate, 1);
        addFormat(WMMEDIATYPE_Video, v, picture.bitRate, 2);
    }
    DeleteMediaType(a);
    DeleteMediaType(v);
    return profile;
}

// One stream of an encoding.
struct StreamSession {
    StreamPlan plan;
    // Stays null for an input that was not connected at the start; Finish skips such streams by
    // it.
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    // The position after the last encoded picture or frame, in the codec's time base. Video can
    // jump ahead over a gap, audio grows by whole frames, and neither goes back.
    int64_t next = 0;  // pictures or samples
    // Also set at the start for unconnected inputs, so that completion does not wait for an end of
    // stream that cannot come.
    bool ended = false;

    StreamSession() = default;
    // The raw pointers are owned and freed by the destructor, so a copy would free them twice.
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;
    ~StreamSession() {
        sws_freeContext(scaler);
        swr_free(&resampler);
        if (fifo) {
            av_audio_fifo_free(fifo);
        }
        avcodec_free_context(&codec);
    }
};

// One encoding, from a start to its end: the muxer, its file and the streams.
struct Session {
    HANDLE file = INVALID_HANDLE_VALUE;
    AVFormatContext* format = nullptr;
    // Has an entry for each input, connected or not, so that one index serves active_, plans_ and
    // this list.
    std::vector<std::unique_ptr<StreamSession>> streams;  // by input
    // The frame and the packet are shared by all streams, one reason why only one input may encode
    // at a time.
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Only frees: no trailer is written and nothing buffered is flushed, so Finish must have run
    // before for a complete file. The file handle goes last, after the I/O context that writes to
    // it.
    ~Session() {
        streams.clear();
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (format) {
            if (format->pb) {
                // The buffer is freed through the context rather than through the pointer first
                // allocated, because FFmpeg may have replaced it. With custom I/O,
                // avformat_free_context does not free pb itself.
                av_freep(&format->pb->buffer);
                avio_context_free(&format->pb);
            }
            avformat_free_context(format);
        }
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
};

class AsfWriter;

// The input keeps no encoding state. The writer finds the pin's stream by its place in active_, so
// a pin outside the current profile has none.
class AsfInput final : public OwnedInput<AsfWriter, AsfInput> {
  public:
    AsfInput(AsfWriter* writer, CCritSec* lock, const std::wstring& name, bool video);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    std::wstring_view PinName() const { return Name(); }
};

// Lock order is lock_ before encodeLock_, as Pause and Stop take them. Receive takes only
// encodeLock_, and EndOfStream lets go of it before taking lock_; nesting them the other way round
// could deadlock against Stop.
class AsfWriter final : public CBaseFilter,
                        public IConfigAsfWriter,
                        public IFileSinkFilter2,
                        public IServiceProvider {
  public:
    AsfWriter(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"WM ASF Writer", outer, &lock_, CLSID_WMAsfWriter, phr) {
        // Whatever the reason Configure gives for failing, the creator sees E_OUTOFMEMORY.
        if (com::Guard([&] { return Configure(DefaultProfile().get()); }) != S_OK && phr) {
            *phr = E_OUTOFMEMORY;
        }
    }
    // Finish is not called here, so a session still open at this point is closed without a
    // trailer.
    ~AsfWriter() override { session_.reset(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IConfigAsfWriter) {
            return GetInterface(static_cast<IConfigAsfWriter*>(this), object);
        }
        // IFileSinkFilter2 derives from IFileSinkFilter, so one pointer answers for both.
        if (iid == IID_IFileSinkFilter || iid == IID_IFileSinkFilter2) {
            return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
        }
        if (iid == IID_IServiceProvider) {
            return GetInterface(static_cast<IServiceProvider*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override {
        CAutoLock lock(&lock_);
        return static_cast<int>(active_.size());
    }
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&lock_);
        // Positions count the current profile's inputs only; retired ones live on in pins_ but are
        // not listed.
        return n >= 0 && n < static_cast<int>(active_.size()) ? active_[n] : nullptr;
    }

    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override {
        CAutoLock lock(&lock_);
        const HRESULT hr = CBaseFilter::Run(start);
        // EC_COMPLETE belongs to the running state. Inputs that all ended while the filter was
        // paused left this flag, and the event goes out now, once.
        if (SUCCEEDED(hr) && completePending_) {
            completePending_ = false;
            NotifyEvent(EC_COMPLETE, S_OK, 0);
        }
        return hr;
    }
    HRESULT Stop() override {
        CAutoLock lock(&lock_);
        const HRESULT hr = CBaseFilter::Stop();  // the inputs refuse samples from here on
        // Taken only after the base class has stopped the inputs, so it waits for a sample still
        // being encoded before the file is finished.
        CAutoLock encode(&encodeLock_);
        // After a regular end of every input, EndOfStream has already finished the file and
        // session_ is null, so the trailer is not written twice.
        if (session_ && FAILED(Finish())) {
            Fail();
        }
        session_.reset();
        // A completion that never reached Run is dropped, so it cannot show up in the next run.
        completePending_ = false;
        return hr;
    }

    // IConfigAsfWriter
    HRESULT ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
    // Configuring by id is not implemented, so the answer is 0 whatever profile is set; the GUID
    // getter answers GUID_NULL in the same way.
    HRESULT GetCurrentProfileId(DWORD* id) override {
        if (!id) {
            return E_POINTER;
        }
        *id = 0;
        return S_OK;
    }
    HRESULT ConfigureFilterUsingProfileGuid(REFGUID) override { return E_NOTIMPL; }
    HRESULT GetCurrentProfileGuid(GUID* profile) override {
        if (!profile) {
            return E_POINTER;
        }
        *profile = GUID_NULL;
        return S_OK;
    }
    HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override {
        if (!profile) {
            return E_POINTER;
        }
        return com::Guard([&] { return Configure(profile); });
    }
    HRESULT GetCurrentProfile(IWMProfile** profile) override {
        if (!profile) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        *profile = profile_.get();
        (*profile)->AddRef();
        return S_OK;
    }
    HRESULT SetIndexMode(BOOL index) override {
        index_ = index != FALSE;
        return S_OK;
    }
    HRESULT GetIndexMode(BOOL* index) override {
        if (!index) {
            return E_POINTER;
        }
        *index = index_ ? TRUE : FALSE;
        return S_OK;
    }

    // IFileSinkFilter2
    HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
        if (!file) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        if (m_State != State_Stopped) {
            return VFW_E_NOT_STOPPED;
        }
        return com::Guard([&] {
            fileName_ = file;
            return S_OK;
        });
    }
    HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;
    HRESULT SetMode(DWORD flags) override {
        // Zero and AM_FILE_OVERWRITE pass; any other bit is refused and the earlier mode stays.
        if (flags & ~AM_FILE_OVERWRITE) {
            return E_INVALIDARG;
        }
        mode_ = flags;
        return S_OK;
    }
    HRESULT GetMode(DWORD* flags) override {
        if (!flags) {
            return E_POINTER;
        }
        *flags = mode_;
        return S_OK;
    }

    // IServiceProvider
    HRESULT QueryService(REFGUID service, REFIID iid, void** object) override;

    HRESULT Receive(AsfInput* pin, IMediaSample* sample);
    void EndOfStream(AsfInput* pin);
    LONGLONG WriterTime() const { return writerTime_; }

  private:
    static int WritePacket(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    HRESULT Configure(IWMProfile* profile);
    HRESULT Start();
    HRESULT OpenStream(AsfInput& pin, StreamSession& s);
    HRESULT EncodeVideo(AsfInput& pin, StreamSession& s, IMediaSample* sample);
    HRESULT EncodeAudio(AsfInput& pin, StreamSession& s, IMediaSample* sample);
    HRESULT DrainAudio(StreamSession& s, bool all);
    HRESULT Send(StreamSession& s, const AVFrame* frame);
    HRESULT Finish();
    // The index returned also fits plans_ and the session's streams. It is -1 for an input that
    // has left the current profile.
    int IndexOf(const AsfInput* pin) const {
        const auto at = std::find(active_.begin(), active_.end(), pin);
        return at == active_.end() ? -1 : static_cast<int>(at - active_.begin());
    }
    // Sends the abort at most once between two starts, since Pause clears errorSent_ when it
    // starts from stopped. It returns E_FAIL each time, so callers can hand its result straight
    // on.
    HRESULT Fail() {
        if (!errorSent_) {
            errorSent_ = true;
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        }
        return E_FAIL;
    }

    // Guards the filter state, the list of inputs, the profile and the file name; the base filter
    // and every input share it.
    CCritSec lock_;
    CCritSec encodeLock_;                          // the session, for every input
    std::vector<std::unique_ptr<AsfInput>> pins_;  // every input ever made: the graph may hold old ones
    std::vector<AsfInput*> active_;                // the current profile's, in its order
    std::vector<StreamPlan> plans_;                // by active input
    com::ComPtr<IWMProfile> profile_;
    std::wstring fileName_;
    DWORD mode_ = 0;
    bool index_ = true;
    // Null while stopped, when no file name is set, and once every input has ended, so each user
    // checks it first.
    std::unique_ptr<Session> session_;
    // In 100 ns units. It is atomic because WriterTime reads it without a lock while an input may
    // be encoding.
    std::atomic<LONGLONG> writerTime_{0};
    bool errorSent_ = false;
    bool completePending_ = false;
};

// The writer's advanced interface as its service provider hands it out: the writer time, the rest fixed.
class WriterServices final : public com::ObjectBase<WriterServices, IWMWriterAdvanced2> {
  public:
    // The writer passes its controlling unknown as owner, which is the outer object when
    // aggregated. The reference on it is what keeps the plain writer_ pointer valid.
    WriterServices(AsfWriter* writer, IUnknown* owner) : writer_(writer), owner_(owner) {}

    HRESULT GetSinkCount(DWORD* sinks) override { return Zero(sinks); }
    HRESULT GetSink(DWORD, IWMWriterSink**) override { return E_INVALIDARG; }
    HRESULT AddSink(IWMWriterSink*) override { return E_NOTIMPL; }
    HRESULT RemoveSink(IWMWriterSink*) override { return E_NOTIMPL; }
    HRESULT RemoveAllSinks() override { return E_NOTIMPL; }
    // Live source and sync tolerance are accepted but not stored, and the matching getters always
    // answer zero.
    HRESULT SetLiveSource(BOOL) override { return S_OK; }
    HRESULT IsRealTime(BOOL* realTime) override { return Zero(realTime); }
    HRESULT GetWriterTime(QWORD* time) override {
        if (!time) {
            return E_POINTER;
        }
        *time = static_cast<QWORD>(writer_->WriterTime());
        return S_OK;
    }
    HRESULT GetStatistics(WORD, WM_WRITER_STATISTICS*) override { return E_NOTIMPL; }
    HRESULT SetSyncTolerance(DWORD) override { return S_OK; }
    HRESULT GetSyncTolerance(DWORD* milliseconds) override { return Zero(milliseconds); }
    HRESULT GetInputSetting(DWORD, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override {
        return NS_E_UNSUPPORTED_PROPERTY;
    }
    HRESULT SetInputSetting(DWORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD) override {
        return NS_E_UNSUPPORTED_PROPERTY;
    }

  private:
    template <typename T>
    static HRESULT Zero(T* out) {
        if (!out) {
            return E_POINTER;
        }
        *out = 0;
        return S_OK;
    }
    AsfWriter* writer_;
    com::ComPtr<IUnknown> owner_;  // keeps the writer alive
};

// The service GUID is not looked at; the interface asked for decides. Each successful call makes a
// fresh object, with no state of its own beyond the link to the writer.
HRESULT AsfWriter::QueryService(REFGUID, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (iid != IID_IWMWriterAdvanced && iid != IID_IWMWriterAdvanced2) {
        return E_NOINTERFACE;
    }
    return com::Guard([&] {
        auto services = com::MakeObject<WriterServices>(this, GetOwner());
        return services->QueryInterface(iid, object);
    });
}

HRESULT AsfWriter::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
    if (!file) {
        return E_POINTER;
    }
    CAutoLock lock(&lock_);
    *file = nullptr;
    // No media type is kept with the name, so the caller gets a blank one.
    if (mt) {
        *mt = AM_MEDIA_TYPE{};
    }
    if (fileName_.empty()) {
        return E_FAIL;
    }
    // Counts the terminating zero: "a.asf" takes (5 + 1) * 2 = 12 bytes. The caller frees the
    // string with CoTaskMemFree.
    const size_t bytes = (fileName_.size() + 1) * sizeof(OLECHAR);
    *file = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*file) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*file, fileName_.c_str(), bytes);
    return S_OK;
}

// The inputs become the profile's: inputs of the same name stay (and stay connected), others are made,
// and the inputs the profile no longer has are disconnected and leave the filter.
HRESULT AsfWriter::Configure(IWMProfile* profile) {
    std::vector<StreamPlan> plans;
    // Planning comes before any change, so a refused profile leaves inputs, connections and the
    // old profile as they were.
    HRESULT hr = PlanProfile(profile, plans);
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<AsfInput*> dropped;
    {
        CAutoLock lock(&lock_);
        if (m_State != State_Stopped) {
            return VFW_E_NOT_STOPPED;
        }
        std::vector<AsfInput*> active;
        for (const StreamPlan& plan : plans) {
            // The search covers every input ever made, not just the active ones. If a profile
            // drops "Video Input 02" and a later one brings it back, the same pin object returns.
            auto kept = std::find_if(pins_.begin(), pins_.end(),
                                     [&](const auto& p) { return p->PinName() == plan.pinName; });
            if (kept == pins_.end()) {
                pins_.push_back(std::make_unique<AsfInput>(this, &lock_, plan.pinName, plan.video));
                kept = pins_.end() - 1;
            }
            active.push_back(kept->get());
        }
        for (AsfInput* old : active_) {
            if (std::find(active.begin(), active.end(), old) == active.end() && old->IsConnected()) {
                dropped.push_back(old);
            }
        }
        // The new lists are swapped in only after every pin has been made, so an exception in the
        // loop leaves active_ and plans_ matching each other.
        active_ = std::move(active);
        plans_ = std::move(plans);
        profile_ = com::ComPtr<IWMProfile>(profile);
        // Tells pin enumerators already handed out that their list is out of date.
        IncrementPinVersion();
    }
    // Runs after lock_ is released, because disconnecting calls into the graph and the
    // neighbouring filter, which take locks of their own.
    for (AsfInput* pin : dropped) {
        if (IFilterGraph* graph = GetFilterGraph()) {
            // The graph's Disconnect breaks one end only, so both are called. The peer goes first,
            // while this pin still knows it.
            if (IPin* peer = pin->GetConnected()) {
                graph->Disconnect(peer);
            }
            graph->Disconnect(pin);
        } else {
            pin->Disconnect();
        }
    }
    return S_OK;
}

// FFmpeg calls this when its buffer is to be written out. A short write counts as a failure; the
// I/O context remembers the error, and Finish looks at it after the last flush.
int AsfWriter::WritePacket(void* opaque, uint8_t* data, int size) {
    auto* session = static_cast<Session*>(opaque);
    DWORD written = 0;
    if (!WriteFile(session->file, data, static_cast<DWORD>(size), &written, nullptr) ||
        written != static_cast<DWORD>(size)) {
        return AVERROR(EIO);
    }
    return size;
}

// Returns the new absolute position. The ASF muxer needs to seek because it goes back to the
// header at the end to fill in the final sizes and duration.
int64_t AsfWriter::Seek(void* opaque, int64_t offset, int whence) {
    auto* session = static_cast<Session*>(opaque);
    DWORD method = FILE_BEGIN;
    // AVSEEK_FORCE is a flag added to the origin, so it is masked off before the comparison.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            method = FILE_CURRENT;
            break;
        case SEEK_END:
            method = FILE_END;
            break;
        default:
            return -1;  // AVSEEK_SIZE and others: not told
    }
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    LARGE_INTEGER at{};
    return SetFilePointerEx(session->file, to, &at, method) ? at.QuadPart : AVERROR(EIO);
}

HRESULT AsfWriter::Pause() {
    CAutoLock lock(&lock_);
    // Read before the base class changes the state. A pause from running must go on with the same
    // file, not start a new one.
    const bool starting = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && starting) {
        CAutoLock encode(&encodeLock_);
        errorSent_ = false;
        completePending_ = false;
        writerTime_ = 0;
        hr = com::Guard([&] { return Start(); });
        // Start can leave a half-built session behind; it is dropped, which closes the file, and
        // the filter goes back to stopped.
        if (FAILED(hr)) {
            session_.reset();
            CBaseFilter::Stop();
        }
    }
    return hr;
}

// The order matters: options are set before avcodec_open2, and the frame size and codec headers
// that the FIFO and the muxer's stream need exist only after it. It needs session_ in place, and
// the pin must be connected, since the sound format is read from it.
HRESULT AsfWriter::OpenStream(AsfInput& pin, StreamSession& s) {
    Session& session = *session_;
    const AVCodec* codec = avcodec_find_encoder(s.plan.codec);
    s.codec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!s.codec) {
        return E_FAIL;
    }
    AVCodecContext& c = *s.codec;
    c.bit_rate = s.plan.bitRate;
    if (s.plan.video) {
        c.width = s.plan.width;
        c.height = s.plan.height;
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one picture: 25/1 pictures a second give a time base of 1/25, and timestamps
        // then simply count pictures.
        c.time_base = AVRational{s.plan.frameRate.den, s.plan.frameRate.num};
        c.framerate = s.plan.frameRate;
        c.gop_size = s.plan.keyInterval;
    } else {
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        c.sample_rate = s.plan.sampleRate;
        av_channel_layout_default(&c.ch_layout, s.plan.channels);
        // One tick is one sample, so audio timestamps count samples per channel.
        c.time_base = AVRational{1, s.plan.sampleRate};
    }
    // Such a container keeps the codec headers in its own header, and the encoder must know this
    // before it is opened.
    if (session.format->oformat->flags & AVFMT_GLOBALHEADER) {
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(&c, codec, nullptr) < 0) {
        return s.plan.video ? VFW_E_UNSUPPORTED_VIDEO : VFW_E_UNSUPPORTED_AUDIO;
    }
    if (!s.plan.video) {
        const WAVEFORMATEX* wave = dshow::WaveFormat(pin.CurrentMediaType());
        AVChannelLayout in{};
        av_channel_layout_default(&in, wave->nChannels);
        // Two frames is only the starting size; av_audio_fifo_write enlarges the FIFO when more
        // arrives.
        s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, s.plan.channels, c.frame_size * 2);
        if (!s.fifo ||
            swr_alloc_set_opts2(&s.resampler, &c.ch_layout, AV_SAMPLE_FMT_FLTP, c.sample_rate, &in,
                                AV_SAMPLE_FMT_S16, static_cast<int>(wave->nSamplesPerSec), 0, nullptr) < 0 ||
            swr_init(s.resampler) < 0) {
            return E_FAIL;
        }
    }
    s.stream = avformat_new_stream(session.format, nullptr);
    if (!s.stream || avcodec_parameters_from_context(s.stream->codecpar, &c) < 0) {
        return E_OUTOFMEMORY;
    }
    // This is only a wish: avformat_write_header may choose another time base, which is why Send
    // rescales each packet.
    s.stream->time_base = c.time_base;
    return S_OK;
}

// Pause calls this with both locks held. Until session_ is set, a failing step frees everything
// through the local session.
HRESULT AsfWriter::Start() {
    session_.reset();
    if (fileName_.empty()) {
        return S_OK;  // nowhere to write: the inputs consume
    }
    auto session = std::make_unique<Session>();
    // An existing file is emptied. Other programs may read the file while it is written, but not
    // write to it.
    session->file = CreateFileW(fileName_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (session->file == INVALID_HANDLE_VALUE) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    if (avformat_alloc_output_context2(&session->format, nullptr, "asf", nullptr) < 0 || !session->format) {
        return E_OUTOFMEMORY;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    // The callbacks get the raw Session pointer. Moving the unique_ptr into session_ later does
    // not move the object, so the pointer stays good.
    session->format->pb = buffer ? avio_alloc_context(buffer, kIoBuffer, 1, session.get(), nullptr,
                                                      &AsfWriter::WritePacket, &AsfWriter::Seek)
                                 : nullptr;
    if (!session->format->pb) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    session->frame = av_frame_alloc();
    session->packet = av_packet_alloc();
    if (!session->frame || !session->packet) {
        return E_OUTOFMEMORY;
    }
    // OpenStream works through session_, so it has to be set before the streams are opened; Pause
    // resets it if one of them fails.
    session_ = std::move(session);
    for (size_t i = 0; i < active_.size(); ++i) {
        auto s = std::make_unique<StreamSession>();
        s->plan = plans_[i];
        s->ended = !active_[i]->IsConnected();
        if (!s->ended) {
            if (const HRESULT hr = OpenStream(*active_[i], *s); FAILED(hr)) {
                return hr;
            }
        }
        // Unconnected inputs are added too, or the later ones would slip out of step with active_.
        session_->streams.push_back(std::move(s));
    }
    if (session_->format->nb_streams == 0) {
        return VFW_E_NOT_CONNECTED;
    }
    // The header comes after all streams are added, because the muxer cannot take new ones once it
    // is written.
    return avformat_write_header(session_->format, nullptr) < 0 ? E_FAIL : S_OK;
}

// A null frame tells the encoder that the input is over and draws out what it still holds; after
// that it takes no more frames.
HRESULT AsfWriter::Send(StreamSession& s, const AVFrame* frame) {
    Session& session = *session_;
    if (avcodec_send_frame(s.codec, frame) < 0) {
        return E_FAIL;
    }
    for (;;) {
        const int got = avcodec_receive_packet(s.codec, session.packet);
        // One frame may yield no packet or several. EAGAIN means the encoder wants more input, EOF
        // that it has been emptied; both are normal ends of the loop.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return S_OK;
        }
        if (got < 0) {
            return E_FAIL;
        }
        // The muxer's index counts connected inputs only. With input 0 unconnected, input 1 writes
        // to muxer stream 0.
        session.packet->stream_index = s.stream->index;
        // With a codec base of 1/25 and a stream base of 1/1000, picture 50 becomes 2000.
        av_packet_rescale_ts(session.packet, s.codec->time_base, s.stream->time_base);
        // The muxer takes over the packet's data and leaves the packet blank, so it can be filled
        // again on the next turn.
        if (av_interleaved_write_frame(session.format, session.packet) < 0) {
            return E_FAIL;
        }
    }
}

HRESULT AsfWriter::EncodeVideo(AsfInput& pin, StreamSession& s, IMediaSample* sample) {
    Session& session = *session_;
    const CMediaType& type = pin.CurrentMediaType();
    const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(type);
    const AVPixelFormat pixels = PixelsOf(type.subtype);
    const int width = bitmap->biWidth;
    const int height = std::abs(bitmap->biHeight);
    // Rows are padded to four bytes: 322 pixels of 24 bits take 966 bytes, rounded up to 968.
    const int stride = ((width * bitmap->biBitCount / 8) + 3) & ~3;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetActualDataLength() < stride * height) {
        return S_OK;  // a short picture is dropped
    }
    // Returns the same scaler while the sizes and format stay the same, otherwise frees it and
    // makes another, so the old pointer must be replaced by the result.
    s.scaler = sws_getCachedContext(s.scaler, width, height, pixels, s.codec->width, s.codec->height,
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* frame = session.frame;
    // The encoder may still refer to the last picture's buffer. Each picture therefore gets a new
    // buffer instead of being written over the old one.
    av_frame_unref(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = s.codec->width;
    frame->height = s.codec->height;
    if (!s.scaler || av_frame_get_buffer(frame, 0) < 0) {
        return E_FAIL;
    }
    const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    // RGB with a positive height stores the bottom row first, so reading starts at the last row
    // and steps backwards. With a stride of 968 and 240 rows the start lies 968 * 239 = 231,352
    // bytes in.
    if ((pixels == AV_PIX_FMT_BGR24 || pixels == AV_PIX_FMT_BGR0) && bitmap->biHeight > 0) {
        planes[0] = data + static_cast<ptrdiff_t>(stride) * (height - 1);  // bottom-up rows
        strides[0] = -stride;
    }
    sws_scale(s.scaler, planes, strides, 0, height, frame->data, frame->linesize);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    int64_t pts = s.next;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        // At 25 pictures a second a start of 1,200,000 units is picture 3. If 3 is already used
        // the picture takes the next free number, as the encoder needs rising timestamps; a later
        // start leaves a gap. A sample without a time just follows the last one.
        pts = std::max(s.next, av_rescale_q(start, AVRational{1, kUnitsPerSecond}, s.codec->time_base));
    }
    frame->pts = pts;
    s.next = pts + 1;
    const HRESULT hr = Send(s, frame);
    if (SUCCEEDED(hr)) {
        // s.next marks the end of this picture: after picture 3 it is 4, or 1,600,000 units at 25
        // a second.
        const LONGLONG written = av_rescale_q(s.next, s.codec->time_base, AVRational{1, kUnitsPerSecond});
        // The inputs advance at their own pace, so the furthest one sets the time and it never
        // runs back.
        writerTime_ = std::max<LONGLONG>(writerTime_, written);
    }
    return hr;
}

// The encoder is fed exactly frame_size samples at a time. What is left over waits in the FIFO for
// the next sample, unless all is set, which sends the rest as a last, padded frame.
HRESULT AsfWriter::DrainAudio(StreamSession& s, bool all) {
    Session& session = *session_;
    const int frameSize = s.codec->frame_size;
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) &&
           (av_audio_fifo_size(s.fifo) >= frameSize || (all && av_audio_fifo_size(s.fifo) > 0))) {
        AVFrame* frame = session.frame;
        av_frame_unref(frame);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = frameSize;
        frame->sample_rate = s.codec->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &s.codec->ch_layout) < 0 ||
            av_frame_get_buffer(frame, 0) < 0) {
            return E_FAIL;
        }
        const int got = av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(frame->data), frameSize);
        // With frames of 2048 and 5000 samples queued, two full frames leave 904, and the last
        // frame gets 1144 zeros. The format is planar, so each channel is padded in its own plane.
        for (int ch = 0; got < frameSize && ch < s.plan.channels;
             ++ch) {  // the last frame padded with silence
            std::fill_n(reinterpret_cast<float*>(frame->data[ch]) + std::max(got, 0),
                        frameSize - std::max(got, 0), 0.0f);
        }
        // Timestamps count samples from the start of the encoding, so the sound is laid end to
        // end.
        frame->pts = s.next;
        s.next += frameSize;
        hr = Send(s, frame);
    }
    return hr;
}

HRESULT AsfWriter::EncodeAudio(AsfInput& pin, StreamSession& s, IMediaSample* sample) {
    const WAVEFORMATEX* wave = dshow::WaveFormat(pin.CurrentMediaType());
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || length <= 0) {
        return S_OK;
    }
    // An incomplete block at the end is left out: 4410 bytes at 4 bytes a block are 1102 samples.
    const int inSamples = length / wave->nBlockAlign;
    // An upper bound for the output that includes samples the resampler still holds from earlier
    // calls. The planes get at least one element, so their pointers stay usable when it is zero.
    const int room = swr_get_out_samples(s.resampler, inSamples);
    std::vector<std::vector<float>> planes(s.plan.channels, std::vector<float>(std::max(room, 1)));
    std::vector<uint8_t*> out;
    for (auto& p : planes) {
        out.push_back(reinterpret_cast<uint8_t*>(p.data()));
    }
    const uint8_t* in[1] = {data};
    const int made = swr_convert(s.resampler, out.data(), room, in, inSamples);
    if (made < 0 || av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(out.data()), made) < made) {
        return E_FAIL;
    }
    const HRESULT hr = DrainAudio(s, false);
    if (SUCCEEDED(hr)) {
        // Counts frames handed to the encoder, not samples waiting in the FIFO: one frame of 2048
        // samples at 32,000 Hz gives 640,000 units.
        const LONGLONG written = av_rescale_q(s.next, s.codec->time_base, AVRational{1, kUnitsPerSecond});
        writerTime_ = std::max<LONGLONG>(writerTime_, written);
    }
    return hr;
}

HRESULT AsfWriter::Receive(AsfInput* pin, IMediaSample* sample) {
    // Held for the whole encode, so the other input's thread waits here.
    CAutoLock encode(&encodeLock_);
    const int index = IndexOf(pin);
    if (!session_ || index < 0) {
        return S_OK;  // no file: consumed
    }
    StreamSession& s = *session_->streams[index];
    if (s.ended) {
        return VFW_E_WRONG_STATE;
    }
    const HRESULT hr = s.plan.video ? EncodeVideo(*pin, s, sample) : EncodeAudio(*pin, s, sample);
    // Every kind of failure leaves as E_FAIL. The session is kept, so Stop will still try to
    // finish the file.
    if (FAILED(hr)) {
        pin->RaiseRunTimeError();
        return Fail();
    }
    return S_OK;
}

// Runs once per session, with encodeLock_ held; the caller drops the session afterwards. The first
// failure skips the remaining streams and the trailer.
HRESULT AsfWriter::Finish() {
    Session& session = *session_;
    HRESULT hr = S_OK;
    for (auto& s : session.streams) {
        if (s->codec && SUCCEEDED(hr)) {
            // The FIFO is emptied before the encoder is, because the encoder takes no frames after
            // the null one.
            if (s->fifo) {
                hr = DrainAudio(*s, true);
            }
            if (SUCCEEDED(hr)) {
                hr = Send(*s, nullptr);
            }
        }
    }
    // The trailer may still sit in the I/O buffer, so it is flushed before the error is read; a
    // disk that fills up at the last moment is noticed this way.
    if (SUCCEEDED(hr) && (av_write_trailer(session.format) < 0 ||
                          (avio_flush(session.format->pb), session.format->pb->error < 0))) {
        hr = E_FAIL;
    }
    return hr;
}

void AsfWriter::EndOfStream(AsfInput* pin) {
    bool complete = false;
    {
        CAutoLock encode(&encodeLock_);
        const int index = IndexOf(pin);
        if (!session_) {
            complete = index >= 0;
        } else if (index >= 0) {
            session_->streams[index]->ended = true;
            complete = std::all_of(session_->streams.begin(), session_->streams.end(),
                                   [](const auto& s) { return s->ended; });
            if (complete) {
                if (FAILED(Finish())) {
                    Fail();
                }
                // Closes the file before EC_COMPLETE is sent, so a program that waits for the
                // event can open it.
                session_.reset();
            }
        }
    }
    if (complete) {
        CAutoLock lock(&lock_);
        // While paused the event is kept for Run to send.
        if (m_State == State_Running) {
            NotifyEvent(EC_COMPLETE, S_OK, 0);
        } else {
            completePending_ = true;
        }
    }
}

AsfInput::AsfInput(AsfWriter* writer, CCritSec* lock, const std::wstring& name, bool video)
    : OwnedInput(L"ASF writer input", writer, lock, name.c_str(), video) {}

HRESULT AsfInput::CheckMediaType(const CMediaType* mt) {
    if (!Video()) {
        return IsPcm16Sound(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Unlike the MPEG encoder's, this input also holds the header's depth to its format's.
    const AVPixelFormat pixels = PixelsOf(mt->subtype);
    const WORD depth = pixels == AV_PIX_FMT_BGR0 ? 32 : pixels == AV_PIX_FMT_BGR24 ? 24 : 16;
    // The picture check goes first, so the bitmap header is read only for a type that passed it.
    // The depth must agree with the pixel format because EncodeVideo computes its stride from
    // biBitCount.
    return IsRawVideoWithin(*mt, kLargestSide) && dshow::BitmapHeader(*mt)->biBitCount == depth
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

// The input proposes no types of its own; the list is empty from position 0, and the connecting
// output has to offer one.
HRESULT AsfInput::GetMediaType(int position, CMediaType*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

}  // namespace

// Returns null when memory runs out. A failure inside the constructor is told only through phr,
// with the object still returned.
CUnknown* CreateAsfWriter(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) AsfWriter(outer, phr);
}

}  // namespace outside
