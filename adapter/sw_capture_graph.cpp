/*
 * Builds and removes the one recording branch that can hang off the live capture graph, keeping
 * preview and recorder on separate tee outputs. Each channel's build method reads its parameter
 * record and passes its own filter steps as a callback to BuildBranch, which runs CanBuild,
 * CommonHead, the callback and Finish in that order. The filters live in the member pointers,
 * while the flags in b_->builtSwEncoder say which channel is up; CommonTail sets a flag only after
 * the other steps have succeeded. A failure on the way ends in RemoveChannel, the same path as an
 * ordinary removal, so that path has to cope with half-built branches.
 */
#include "adapter/sw_capture_graph.h"

#include <cstring>

#include "adapter/graph_core.h"
#include "adapter/preview_graph.h"
#include "adapter/wm_profile_streams.h"
#include "platform/com/objbase.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

// These are the output pin names of the system's Smart Tee. It favours its Capture pin and may
// drop frames on Preview, so the recorder must be on Capture.
constexpr const wchar_t* kSmartTeePreview = L"Preview";
constexpr const wchar_t* kSmartTeeCapture = L"Capture";
// An infinite tee's outputs serve alike: the first feeds the preview, the next one the recorder.
constexpr const wchar_t* kInfiniteTeePreview = L"Output1";
// The Infinite Tee offers a further output only once the existing ones are connected. Output2
// therefore exists only after the preview has taken Output1, which is why CommonHead builds the
// preview before any recorder is connected.
constexpr const wchar_t* kInfiniteTeeCapture = L"Output2";
constexpr const wchar_t* kSmartTeeAudioName = L"Smart Tee (Audio)";
constexpr const wchar_t* kInfiniteTeeAudioName = L"Infinite Tee (Audio)";

// Copies a parameter slot, stored as plain 32-bit integers, into its typed record. The copy avoids
// reading the integers through a pointer of another type, and the assertion stops the build if
// record and slot ever differ in size. Record must be trivially copyable.
template <class Record, std::size_t N>
Record RecordOf(const std::int32_t (&slot)[N]) {
    static_assert(sizeof(Record) == sizeof(slot));
    Record record;
    std::memcpy(&record, slot, sizeof record);
    return record;
}

}  // namespace

CSwCaptureGraph::CSwCaptureGraph(AdapterPartA* a, AdapterPartB* b, CGraphCore& core)
    : CGraphBase(a, b), core_(core) {
    SelectPictureTarget(0);
}

// RemoveChannel asks core_ for its graph, so the core must outlive this object.
CSwCaptureGraph::~CSwCaptureGraph() {
    for (int channel = NUVRA_CH_SW_ASF; channel <= NUVRA_CH_SW_STREAM; ++channel) {
        if (b_->builtSwEncoder[Slot(channel)] != 0) {
            RemoveChannel(channel);
        }
    }
}

HRESULT CSwCaptureGraph::SetCaptureFormat(int, int, bool) {
    return S_OK;
}

// Answers the lowest built channel, or -1 for none. CanBuild refuses a second channel, so at most
// one flag is expected to be set.
int CSwCaptureGraph::BuiltChannel() const {
    for (int channel = NUVRA_CH_SW_ASF; channel <= NUVRA_CH_SW_STREAM; ++channel) {
        if (b_->builtSwEncoder[Slot(channel)] != 0) {
            return channel;
        }
    }
    return -1;
}

HRESULT CSwCaptureGraph::AddBranch(int channel) {
    switch (channel) {
        case NUVRA_CH_SW_ASF:
            return BuildAsfBranch();
        case NUVRA_CH_SW_AVI:
            return BuildAviBranch();
        case NUVRA_CH_SW_MPEG:
            return BuildSwMpegBranch();
        case NUVRA_CH_SW_STREAM:
            return BuildStreamerBranch();
        default:
            return E_FAIL;
    }
}

HRESULT CSwCaptureGraph::RemoveBranch() {
    const int channel = BuiltChannel();
    return channel < 0 ? S_OK : RemoveChannel(channel);
}

// Only the MPEG branch ends in the file writer that AddFileWriter sets up, so the other channels
// have nothing to finish here.
HRESULT CSwCaptureGraph::FinishRecord() {
    return BuiltChannel() == NUVRA_CH_SW_MPEG ? FinishWriter() : S_OK;
}

HRESULT CSwCaptureGraph::CanBuild(int channel, Streams streams) const {
    if (a_->availableSwEncoder[Slot(channel)] == 0) {
        return E_FAIL;
    }
    // This test comes before the one for a taken preview pin. The other way round, asking again
    // for the running channel would find its own preview and answer E_FAIL.
    if (b_->builtSwEncoder[Slot(channel)] != 0) {
        return S_FALSE;
    }
    if (!streams.video && !streams.audio) {
        return E_FAIL;
    }
    // The preview pin and the render paths in part B belong to whichever branch built them first.
    const bool taken = BuiltChannel() >= 0 || b_->builtPreview != 0 || b_->videoRenderer || b_->audioRenderer;
    if (taken || !core_.Graph() || !core_.CaptureFilter()) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSwCaptureGraph::BuildBranch(int channel, Streams streams, int captureSizeId, bool alwaysConverter,
                                     const std::function<HRESULT()>& addOwn) {
    const HRESULT can = CanBuild(channel, streams);
    // Compares with S_OK rather than using FAILED, because S_FALSE is a success code too. It means
    // built already: the caller gets S_OK and nothing is added a second time.
    if (can != S_OK) {
        return SUCCEEDED(can) ? S_OK : can;
    }
    HRESULT hr = CommonHead(captureSizeId, streams, alwaysConverter);
    // The callback runs before BuildBranch returns, so the callers' lambdas may capture their
    // local records and streams by reference.
    hr = SUCCEEDED(hr) ? addOwn() : hr;
    return Finish(channel, hr);
}

// ---- Tees, preview and converter

IBaseFilter* CSwCaptureGraph::VideoSource() const {
    // Without a tee the recorder connects straight to the capture filter's preview pin. This
    // happens when the stream is switched off for the preview, so nothing else uses that pin.
    return videoTee_ ? videoTee_.get() : core_.CaptureFilter();
}
const wchar_t* CSwCaptureGraph::VideoSourcePin() const {
    return !videoTee_ ? kPreviewVideoPin : videoSmartTee_ ? kSmartTeeCapture : kInfiniteTeeCapture;
}
IBaseFilter* CSwCaptureGraph::AudioSource() const {
    return audioTee_ ? audioTee_.get() : core_.CaptureFilter();
}
const wchar_t* CSwCaptureGraph::AudioSourcePin() const {
    return !audioTee_ ? kPreviewAudioPin : audioSmartTee_ ? kSmartTeeCapture : kInfiniteTeeCapture;
}

// A tee goes in only where the channel records a stream that the preview plays as well. With
// wantVideo true and videoOn false, for example, no video tee is added and VideoSource falls back
// to the capture filter. The smart-tee flags are set together with the tee, since the pin name
// lookups depend on both.
HRESULT CSwCaptureGraph::AddTees(bool wantVideo, bool wantAudio, bool videoOn, bool audioOn) {
    IBaseFilter* capture = core_.CaptureFilter();
    HRESULT hr = S_OK;
    if (wantVideo && videoOn) {
        videoSmartTee_ = a_->videoTeeKind != 0;
        hr = AddFilter(videoSmartTee_ ? CLSID_SmartTee : CLSID_InfTee,
                       videoSmartTee_ ? kSmartTeeVideoName : kInfiniteTeeVideoName, &videoTee_);
        hr = SUCCEEDED(hr) ? ConnectPins(Graph(), capture, kPreviewVideoPin, videoTee_.get(), L"Input", true)
                           : hr;
    }
    if (SUCCEEDED(hr) && wantAudio && audioOn) {
        audioSmartTee_ = a_->audioTeeKind != 0;
        hr = AddFilter(audioSmartTee_ ? CLSID_SmartTee : CLSID_InfTee,
                       audioSmartTee_ ? kSmartTeeAudioName : kInfiniteTeeAudioName, &audioTee_);
        hr = SUCCEEDED(hr) ? ConnectPins(Graph(), capture, kPreviewAudioPin, audioTee_.get(), L"Input", true)
                           : hr;
    }
    return hr;
}

HRESULT CSwCaptureGraph::BuildPreviewFromTees(bool videoOn, bool audioOn) {
    IBaseFilter* capture = core_.CaptureFilter();
    // A stream that is played but not recorded has no tee, so its preview comes directly from the
    // capture pin.
    IBaseFilter* video = videoTee_ ? videoTee_.get() : capture;
    const wchar_t* videoPin = !videoTee_       ? kPreviewVideoPin
                              : videoSmartTee_ ? kSmartTeePreview
                                               : kInfiniteTeePreview;
    IBaseFilter* audio = audioTee_ ? audioTee_.get() : capture;
    const wchar_t* audioPin = !audioTee_       ? kPreviewAudioPin
                              : audioSmartTee_ ? kSmartTeePreview
                                               : kInfiniteTeePreview;
    const HRESULT hr = AddRenderPaths(videoOn, audioOn, video, videoPin, audio, audioPin, true);
    // Clears its own render paths although Finish would do so as well, so that a direct call of
    // this public method leaves no half-built preview.
    if (FAILED(hr)) {
        RemoveRenderPaths();
    }
    return hr;
}

// Must follow AddTees, since AudioSource and AudioSourcePin depend on whether an audio tee exists.
// The recorder's audio later comes from the converter's output, not from the tee.
HRESULT CSwCaptureGraph::AddAudioConverter(bool wanted) {
    if (!wanted) {
        return S_OK;
    }
    HRESULT hr = AddFilter(CLSID_ACMWrapper, kAcmCaptureName, &converter_);
    return SUCCEEDED(hr)
               ? ConnectPins(Graph(), AudioSource(), AudioSourcePin(), converter_.get(), L"Input", true)
               : hr;
}

// ---- What every channel shares

HRESULT CSwCaptureGraph::CommonHead(int captureSizeId, Streams channel, bool alwaysConverter) {
    // The graph is fetched from the core at each build, so the base class works on the current
    // one. The two stream switches are copied here too, and CommonTail uses these copies rather
    // than reading the settings again.
    SetGraph(core_.Graph());
    b_->captureSizeId = captureSizeId;
    videoOn_ = a_->videoStreamOn != 0;
    audioOn_ = a_->audioStreamOn != 0;
    IBaseFilter* capture = core_.CaptureFilter();
    HRESULT hr = AddTees(channel.video, channel.audio, videoOn_, audioOn_);
    hr = SUCCEEDED(hr) ? BuildPreviewFromTees(videoOn_, audioOn_) : hr;
    // The formats are taken at the capture filter's own pins, whether or not a tee sits behind
    // them.
    hr = SUCCEEDED(hr)
             ? RecordStreamFormats(videoOn_, audioOn_, capture, kPreviewVideoPin, capture, kPreviewAudioPin)
             : hr;
    if (SUCCEEDED(hr) && videoOn_) {
        hr = ConnectCaptionDecoders();
    }
    return SUCCEEDED(hr) ? AddAudioConverter(channel.audio || alwaysConverter) : hr;
}

// The last step of a build. The flag is set after the window and the basic audio are in place, so
// a channel marked as built has its preview fully attached.
HRESULT CSwCaptureGraph::CommonTail(int channel) {
    HRESULT hr = videoOn_ ? AttachOwnerWindow(b_->ownerWindow) : S_OK;
    hr = SUCCEEDED(hr) && audioOn_ ? AcquireBasicAudio() : hr;
    if (SUCCEEDED(hr)) {
        b_->builtSwEncoder[Slot(channel)] = 1;
    }
    return hr;
}

HRESULT CSwCaptureGraph::AddRecorder(const CLSID& clsid, const wchar_t* name, Streams streams,
                                     const wchar_t* videoInput, const wchar_t* audioInput) {
    const HRESULT hr = AddFilter(clsid, name, &recorder_);
    return SUCCEEDED(hr) ? ConnectRecorder(streams, videoInput, audioInput) : hr;
}

// Connects the streams to a recorder that is already in recorder_. It is separate from AddRecorder
// because some recorders need configuring between being added and being connected.
HRESULT CSwCaptureGraph::ConnectRecorder(Streams streams, const wchar_t* videoInput,
                                         const wchar_t* audioInput) {
    HRESULT hr = S_OK;
    if (streams.video) {
        hr = ConnectPins(Graph(), VideoSource(), VideoSourcePin(), recorder_.get(), videoInput, true);
    }
    if (SUCCEEDED(hr) && streams.audio) {
        // Recorded audio has no route round the converter. CommonHead adds one whenever the
        // channel takes audio, so E_UNEXPECTED means this was called without that step.
        hr = converter_ ? ConnectPins(Graph(), converter_.get(), L"Output", recorder_.get(), audioInput, true)
                        : E_UNEXPECTED;
    }
    return hr;
}

// Takes the result of all earlier steps, so CommonTail runs only after success. The caller
// receives the error that stopped the build, not the S_OK of the removal.
HRESULT CSwCaptureGraph::Finish(int channel, HRESULT hr) {
    hr = SUCCEEDED(hr) ? CommonTail(channel) : hr;
    if (FAILED(hr)) {
        RemoveChannel(channel);
    }
    return hr;
}

// An empty pointer or a graph that is gone leaves only the reference to drop, so calling this for
// a filter that was never added does no harm.
void CSwCaptureGraph::TakeOut(com::ComPtr<IBaseFilter>* filter) {
    if (*filter && Graph()) {
        RemoveDownstream(Graph(), filter->get(), true);
    }
    filter->Reset();
}

HRESULT CSwCaptureGraph::RemoveChannel(int channel) {
    // The core may have released its graph (and with it every filter of the branch) already.
    SetGraph(core_.Graph());
    // The audio control and the owner window are let go before the render paths they belong to are
    // removed.
    ReleaseBasicAudio();
    DetachOwnerWindow();
    RemoveRenderPaths();
    // The AVI channel has a writer of its own in aviWriter_, so only the MPEG channel goes through
    // the base class's file writer.
    if (channel == NUVRA_CH_SW_MPEG) {
        RemoveFileWriter();
    }
    b_->asfWriter = nullptr;
    b_->aviFileWriter = nullptr;
    // Downstream of the tees lie the recorder and what the tees fed; a build that failed half way may have
    // left a recorder or a converter that no tee reaches.
    TakeOut(&videoTee_);
    // The members hold their own references. A recorder already taken out with the video tee is
    // thus still a valid object when its own turn comes below.
    TakeOut(&audioTee_);
    TakeOut(&converter_);
    TakeOut(&recorder_);
    TakeOut(&aviWriter_);
    b_->builtSwEncoder[Slot(channel)] = 0;
    return S_OK;
}

// ---- Channel 64: a Windows Media file

HRESULT CSwCaptureGraph::BuildAsfProfile(IWMProfile** out) {
    if (!out) {
        return E_POINTER;
    }
    const auto r = RecordOf<NuvraAsfParams>(b_->encAsf);
    if (!r.videoOn && !r.audioOn) {
        return E_FAIL;
    }
    const std::int32_t counts[] = {r.videoBitRate,    r.videoBufferWindowMs, r.width,       r.height,
                                   r.framesPerSecond, r.keyFrameSeconds,     r.videoQuality};
    // The values are cast to unsigned further down, where -1 would turn into 4294967295. They are
    // checked only when the profile has video, since otherwise they are not used.
    for (std::int32_t value : counts) {
        if (r.videoOn && value < 0) {
            return E_INVALIDARG;
        }
    }
    com::ComPtr<IWMProfileManager> manager;
    HRESULT hr = WMCreateProfileManager(manager.Receive());
    com::ComPtr<IWMCodecInfo3> info;
    hr = SUCCEEDED(hr) ? manager->QueryInterface(IID_IWMCodecInfo3, info.ReceiveVoid()) : hr;
    com::ComPtr<IWMProfile> profile;
    hr = SUCCEEDED(hr) ? manager->CreateEmptyProfile(WMT_VER_9_0, profile.Receive()) : hr;
    // Numbers and names a stream, then adds it to the profile. The name is copied into a string
    // because the setters take a pointer to writable characters.
    auto add = [&](IWMStreamConfig* stream, WORD number, const wchar_t* name) {
        std::wstring text(name);
        HRESULT added = stream->SetStreamNumber(number);
        added = SUCCEEDED(added) ? stream->SetConnectionName(text.data()) : added;
        added = SUCCEEDED(added) ? stream->SetStreamName(text.data()) : added;
        return SUCCEEDED(added) ? profile->AddStream(stream) : added;
    };
    if (SUCCEEDED(hr) && r.videoOn) {
        WmVideoStreamSpec spec;
        spec.codecIndex = static_cast<DWORD>(r.videoCodec);
        spec.bitRate = static_cast<DWORD>(r.videoBitRate);
        spec.bufferWindowMs = static_cast<DWORD>(r.videoBufferWindowMs);
        spec.quality = static_cast<DWORD>(r.videoQuality);
        spec.width = r.width;
        spec.height = r.height;
        spec.framesPerSecond = static_cast<DWORD>(r.framesPerSecond);
        spec.keyFrameSeconds = static_cast<DWORD>(r.keyFrameSeconds);
        spec.vbr = r.videoVbr != 0;
        spec.vbrMode = r.videoVbrMode;
        spec.vbrQuality = static_cast<DWORD>(r.vbrQuality);
        spec.peakBitRate = static_cast<DWORD>(r.vbrPeakBitRate);
        spec.peakBuffer = static_cast<DWORD>(r.vbrPeakBuffer);
        com::ComPtr<IWMStreamConfig> stream;
        hr = CreateVideoStream(stream.Receive(), info.get(), profile.get(), spec);
        hr = SUCCEEDED(hr) ? add(stream.get(), 1, L"Stream Video") : hr;
    }
    if (SUCCEEDED(hr) && r.audioOn) {
        WmAudioStreamSpec spec;
        // The audio buffer window is fixed at 3000 ms, while the video window comes from the
        // record.
        spec.bufferWindowMs = 3000;
        spec.codecIndex = static_cast<DWORD>(r.audioCodec);
        spec.formatIndex = static_cast<DWORD>(r.audioFormat);
        spec.vbr = r.audioVbr != 0;
        spec.passes = static_cast<DWORD>(r.audioPasses);
        com::ComPtr<IWMStreamConfig> stream;
        hr = CreateAudioStream(stream.Receive(), info.get(), profile.get(), spec);
        // Stream numbers run without a gap: audio is 2 behind video, but 1 in a profile with audio
        // alone.
        hr = SUCCEEDED(hr) ? add(stream.get(), r.videoOn ? 2 : 1, L"Stream Audio") : hr;
    }
    // The caller's pointer is written only on success. Detach passes the reference on, so the
    // caller has to release it.
    if (SUCCEEDED(hr)) {
        *out = profile.Detach();
    }
    return hr;
}

// Expects the writer in recorder_ and the target path in b_->wideRecordFile. The overwrite mode
// replaces an existing file of that name.
HRESULT CSwCaptureGraph::ConfigureAsfWriter() {
    com::ComPtr<IWMProfile> profile;
    HRESULT hr = BuildAsfProfile(profile.Receive());
    com::ComPtr<IConfigAsfWriter> config;
    hr = SUCCEEDED(hr) ? recorder_->QueryInterface(IID_IConfigAsfWriter, config.ReceiveVoid()) : hr;
    hr = SUCCEEDED(hr) ? config->ConfigureFilterUsingProfile(profile.get()) : hr;
    com::ComPtr<IFileSinkFilter2> sink;
    hr = SUCCEEDED(hr) ? recorder_->QueryInterface(IID_IFileSinkFilter2, sink.ReceiveVoid()) : hr;
    hr = SUCCEEDED(hr) ? sink->SetFileName(b_->wideRecordFile, nullptr) : hr;
    return SUCCEEDED(hr) ? sink->SetMode(AM_FILE_OVERWRITE) : hr;
}

// The writer's inputs follow its profile, so the profile comes before the connections; the streams taken
// are the ones the profile has.
HRESULT CSwCaptureGraph::BuildAsfBranch() {
    // The tees follow the live stream switches, while the recorder's connections follow the
    // record. The converter is requested even when the audio switch is off, so a profile with
    // audio finds its source in any case.
    const Streams on{a_->videoStreamOn != 0, a_->audioStreamOn != 0};
    const auto r = RecordOf<NuvraAsfParams>(b_->encAsf);
    return BuildBranch(NUVRA_CH_SW_ASF, on, r.captureSizeId, true, [&] {
        HRESULT hr = AddFilter(CLSID_WMAsfWriter, nullptr, &recorder_);
        hr = SUCCEEDED(hr) ? ConfigureAsfWriter() : hr;
        const Streams taken{r.videoOn != 0, r.audioOn != 0};
        hr = SUCCEEDED(hr) ? ConnectRecorder(taken, L"Video Input 01", L"Audio Input 01") : hr;
        if (SUCCEEDED(hr)) {
            // Published only when the whole callback has succeeded. RemoveChannel clears it before
            // the recorder is released.
            b_->asfWriter = recorder_.get();
        }
        return hr;
    });
}

// ---- Channel 65: an AVI file

HRESULT CSwCaptureGraph::AddAviFileWriter() {
    HRESULT hr = AddFilter(CLSID_FileWriter, kAviFileWriterName, &aviWriter_);
    com::ComPtr<IFileSinkFilter2> sink;
    hr = SUCCEEDED(hr) ? aviWriter_->QueryInterface(IID_IFileSinkFilter2, sink.ReceiveVoid()) : hr;
    hr = SUCCEEDED(hr) ? sink->SetFileName(b_->wideRecordFile, nullptr) : hr;
    hr = SUCCEEDED(hr) ? sink->SetMode(AM_FILE_OVERWRITE) : hr;
    return SUCCEEDED(hr) ? ConnectPins(Graph(), recorder_.get(), L"AVI Out", aviWriter_.get(), L"In", true)
                         : hr;
}

HRESULT CSwCaptureGraph::BuildAviBranch() {
    const auto r = RecordOf<NuvraAviParams>(b_->encAvi);
    const Streams streams{r.videoOn != 0, r.audioOn != 0};
    return BuildBranch(NUVRA_CH_SW_AVI, streams, r.captureSizeId, false, [&] {
        // The multiplexer adds an input each time one is connected, so audio becomes Input 02
        // behind video but Input 01 in a file with audio only.
        HRESULT hr = AddRecorder(CLSID_AviDest, kAviMuxName, streams, L"Input 01",
                                 streams.video ? L"Input 02" : L"Input 01");
        com::ComPtr<IConfigAviMux> mux;
        hr = SUCCEEDED(hr) ? recorder_->QueryInterface(IID_IConfigAviMux, mux.ReceiveVoid()) : hr;
        // Has the multiplexer write the old AVI 1.0 index as well, for players that do not read
        // the newer one.
        hr = SUCCEEDED(hr) ? mux->SetOutputCompatibilityIndex(TRUE) : hr;
        com::ComPtr<IConfigInterleaving> interleaving;
        hr = SUCCEEDED(hr) ? recorder_->QueryInterface(IID_IConfigInterleaving, interleaving.ReceiveVoid())
                           : hr;
        hr = SUCCEEDED(hr) ? interleaving->put_Mode(static_cast<InterleavingMode>(r.interleaving)) : hr;
        // The file writer comes last, once the multiplexer has its inputs and its interleaving
        // mode.
        hr = SUCCEEDED(hr) ? AddAviFileWriter() : hr;
        if (SUCCEEDED(hr)) {
            b_->aviFileWriter = aviWriter_.get();
        }
        return hr;
    });
}

}  // namespace nuvra
